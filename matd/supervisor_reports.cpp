// What portscout reports, turned into padstreams started and stopped.
#include <unistd.h>

#include "log.h"
#include "pad_output.h"
#include "report_line.h"
#include "supervisor.h"

namespace matd {

void Supervisor::on_report(std::string_view line) {
    Report r = parse_report_line(line);
    if (r.kind == ReportKind::PLUGGED) {
        Mat *m = board_.add(MatInfo{r.name, r.type, r.speed, r.binary});
        if (!m) return log_line("too many mats: %s left out", r.name.c_str());
        if (tares_) tares_->restore(*m);
        Run &run = runs_[r.name];
        run.present = true;
        log_line("%s: %s at %ld baud, %s protocol", r.name.c_str(), r.type.c_str(), r.speed,
                 r.binary ? "binary" : "ASCII");
        if (run.child) return;  // already read (portscout restarted and listed it again)
        if (run.restart) run.restart->cancel();
        run.backoff.reset();
        if (!r.binary) {
            m->set_phase(Phase::FAILED, "ASCII protocol: matd reads the binary protocol only");
            return;
        }
        start_padstream(r.name);
    } else if (r.kind == ReportKind::UNPLUGGED) {
        log_line("%s: unplugged", r.name.c_str());
        auto it = runs_.find(r.name);
        if (it == runs_.end()) return;
        it->second.present = false;
        if (it->second.restart) it->second.restart->cancel();
        if (it->second.child) stop_child(it->second.child);
        if (Mat *m = board_.find(r.name)) m->set_phase(Phase::GONE, "unplugged");
    } else {
        log_line("portscout: %s", escape_text(line).c_str());
    }
}

}  // namespace matd
