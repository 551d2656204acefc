// What the API may have done to a mat's reader: a console line sent to its padstream, a device
// probed again at once. The supervisor is the one that does it; tests put a fake in its place.
#ifndef MATD_MAT_CONTROL_H
#define MATD_MAT_CONTROL_H

#include <string>
#include <string_view>

namespace matd {

class MatControl {
  public:
    virtual ~MatControl() = default;
    // A command line (without its line feed) to the mat's padstream; false with why set when
    // nobody reads the mat or its reader takes no command now.
    virtual bool send_line(const std::string &mat, std::string_view line, std::string &why) = 0;
    // The device probed again now (or soon: probes wait for a free place); false with why set
    // when a padstream reads it or it is not plugged.
    virtual bool probe(const std::string &, std::string &why) {
        why = "probing is not available";
        return false;
    }
};

}  // namespace matd

#endif
