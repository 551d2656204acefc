/*
 * Keeps one tare file per mat in step with the tare in effect. restore loads a mat's file at most
 * once per name; sync, run from both observer callbacks, writes or removes the file when the mat's
 * tare version differs from the one in seen_. restore has to come before the first sync of a mat:
 * sync marks the name as seen, which makes restore return at once, and it deletes the file if the
 * mat has no tare. When the directory is not usable, both do nothing.
 */
#include "tare_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "iso_time.h"
#include "log.h"
#include "tare_file.h"

namespace matd {

namespace {

bool make_dir(const std::string &d) {
    return mkdir(d.c_str(), 0755) == 0 || errno == EEXIST;
}

// Reads a small file whole; false when it cannot be opened or is larger than limit.
bool read_small(const std::string &path, std::string &out, size_t limit) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    ssize_t n;
    out.clear();
    while ((n = read(fd, buf, sizeof buf)) > 0 && out.size() <= limit)
        out.append(buf, static_cast<size_t>(n));
    // close may change errno, and restore tells a missing file from other failures by it.
    int err = errno;
    close(fd);
    errno = err;
    return n == 0 && out.size() <= limit;
}

bool write_whole(const std::string &path, const std::string &text) {
    std::string tmp = path + ".new";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // The data goes to disk before the rename, so path does not come to name a file with its
    // contents still unwritten.
    bool ok = done == text.size() && fsync(fd) == 0;
    int err = errno;
    if (close(fd) != 0 && ok) ok = false, err = errno;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
    if (ok) err = errno;
    unlink(tmp.c_str());
    errno = err;
    return false;
}

}  // namespace

TareStore::TareStore(const std::string &state_dir, Board &board) : dir_(state_dir + "/tares") {
    usable_ = make_dir(state_dir) && make_dir(dir_) && access(dir_.c_str(), W_OK | X_OK) == 0;
    if (!usable_)
        log_line("tares are not kept across restarts: cannot write in %s: %s", dir_.c_str(),
                 strerror(errno));
    board.add_observer(this);
}

void TareStore::restore(Mat &m) {
    const std::string &name = m.info().name;
    if (!usable_ || seen_.count(name)) return;
    // Marked before the read, so a missing or damaged file is not tried again, and sync leaves it
    // alone while the version stays the same.
    seen_[name] = m.tare_version();
    std::string text;
    if (!read_small(path(name), text, 16384)) {
        if (errno != ENOENT)
            log_line("%s: cannot read the kept tare %s: %s", name.c_str(), path(name).c_str(),
                     strerror(errno));
        return;
    }
    auto t = parse_tare_file(text);
    if (!t)
        return log_line("%s: the kept tare %s is damaged; not used", name.c_str(),
                        path(name).c_str());
    m.restore_tare(*t);
    // Taken again because restoring may move the version; the next sync then does not write the
    // same tare back.
    seen_[name] = m.tare_version();
    log_line("%s: tare over %zu images restored (taken %s)", name.c_str(), t->frames,
             iso_utc(t->taken_us).c_str());
}

void TareStore::sync(const Mat &m) {
    const std::string &name = m.info().name;
    auto it = seen_.find(name);
    if (!usable_ || (it != seen_.end() && it->second == m.tare_version())) return;
    // Set before the write, so a failure is logged once per version and not again with each image;
    // the next change of the tare tries anew.
    seen_[name] = m.tare_version();
    const TareBaseline *t = m.tare();
    if (t) {
        if (!write_whole(path(name), tare_file_text(*t)))
            log_line("%s: cannot keep the tare in %s: %s", name.c_str(), path(name).c_str(),
                     strerror(errno));
    } else if (unlink(path(name).c_str()) != 0 && errno != ENOENT) {
        log_line("%s: cannot remove the kept tare %s: %s", name.c_str(), path(name).c_str(),
                 strerror(errno));
    }
}

}  // namespace matd
