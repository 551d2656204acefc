// Small file helpers for tests: a private temporary folder, whole-file read and write.
#ifndef MAT_TEST_FILES_H
#define MAT_TEST_FILES_H

#include <string>

namespace testsupport {

class TempDir {
  public:
    TempDir();   // a fresh folder under $TMPDIR (or /tmp)
    ~TempDir();  // removed with everything in it
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::string read_file(const std::string &path);  // empty when it cannot be read
bool write_file(const std::string &path, const std::string &content);
bool file_exists(const std::string &path);

}  // namespace testsupport

#endif
