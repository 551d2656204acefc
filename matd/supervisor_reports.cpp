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
        mat_found(r);
    } else if (r.kind == ReportKind::UNPLUGGED) {
        device_unplugged(r.name);
    } else {
        log_line("portscout: %s", escape_text(line).c_str());
        // The monitoring portscout's word on a device no probe of ours is looking at. Its "in
        // use" means nothing here: the holder is most likely one of our own probes or readers.
        auto f = r.kind == ReportKind::ERROR ? parse_probe_failure(line) : std::nullopt;
        if (f && !f->in_use && !f->name.empty()) unrecognised(f->name, f->reason, false);
    }
}

void Supervisor::mat_found(const Report &r) {
    // A report that comes late (portscout probes one device at a time) may name a device that
    // has gone since.
    if (!device_present(r.name)) return;
    Mat *m = board_.add(MatInfo{r.name, r.type, r.speed, r.binary});
    if (!m) return log_line("too many mats: %s left out", r.name.c_str());
    if (tares_) tares_->restore(*m);
    Run &run = runs_[r.name];
    run.present = true;
    run.gone_noted = false;
    log_line("%s: %s at %ld baud, %s protocol", r.name.c_str(), r.type.c_str(), r.speed,
             r.binary ? "binary" : "ASCII");
    if (run.reprobe) run.reprobe->cancel();
    run.reprobe_due = false;
    run.reprobe_pause.reset();
    if (run.child) return;  // already read (portscout restarted and listed it again)
    if (run.restart) run.restart->cancel();
    run.backoff.reset();
    if (!r.binary) {
        m->set_phase(Phase::FAILED, "ASCII protocol: matd reads the binary protocol only");
        return;
    }
    start_padstream(r.name);
}

void Supervisor::device_unplugged(const std::string &name) {
    auto it = runs_.find(name);
    // Both matd's own watch and portscout report a removal; portscout's may come late, when
    // the name is back already.
    if (it == runs_.end() || it->second.gone_noted || device_present(name)) return;
    Run &run = it->second;
    log_line("%s: unplugged", name.c_str());
    run.gone_noted = true;
    run.present = false;
    if (run.restart) run.restart->cancel();
    if (run.reprobe) run.reprobe->cancel();
    run.reprobe_due = false;
    if (run.child) stop_child(run.child);
    if (Mat *m = board_.find(name)) m->set_phase(Phase::GONE, "unplugged");
}

}  // namespace matd
