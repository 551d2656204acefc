// End-to-end throughput of padstream: matsim --fast feeds a pty; padstream reads it (stdout on a
// pipe that this driver drains), side by side with two minimal readers of the same kind of line
// that parse nothing (one byte per read call; up to 4096 bytes per read call). For each reader:
// MB/s (1 MB = 10^6 bytes of the mat's stream) and CPU seconds per MB, medians over several runs,
// and the ratios, the CPU split into user and system time. Resident memory and the reader's
// read and write calls are sampled from /proc every 0.1 s (ru_maxrss would count the driver's own
// pages that the child had before exec); calls per MB tell where the system time goes. A long
// padstream run shows the memory flat.
// The one-byte reader takes about 100 times as long as the others, so it runs in the first
// --byte-runs runs only (default 1).
//   padstream_e2e [--images N] [--runs R] [--byte-runs B] [--rss-images M]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string bin_dir;

double now_s() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Child {
    pid_t pid = -1;
    int in = -1;   // its stdin (write end), or -1
    int out = -1;  // its stdout (read end), or -1
};

Child spawn(const std::vector<std::string> &argv, bool stdin_pipe, bool stdout_pipe) {
    int pin[2] = {-1, -1}, pout[2] = {-1, -1};
    if (stdin_pipe && pipe2(pin, O_CLOEXEC) != 0) std::exit(1);
    if (stdout_pipe && pipe2(pout, O_CLOEXEC) != 0) std::exit(1);
    Child c;
    c.pid = fork();
    if (c.pid < 0) std::exit(1);
    if (c.pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(stdin_pipe ? pin[0] : null, 0);
        dup2(stdout_pipe ? pout[1] : null, 1);
        dup2(null, 2);
        std::vector<char *> args;
        for (const auto &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    if (stdin_pipe) {
        close(pin[0]);
        c.in = pin[1];
    }
    if (stdout_pipe) {
        close(pout[1]);
        c.out = pout[0];
    }
    return c;
}

// The read and write calls pid has made so far (/proc/PID/io), or -1 each.
void syscalls(pid_t pid, long *reads, long *writes) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    *reads = *writes = -1;
    long v = 0;
    while (in >> key >> v) {
        if (key == "syscr:") *reads = v;
        if (key == "syscw:") *writes = v;
    }
}

long rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long v = 0;
            in >> v;
            return v;
        }
    }
    return -1;
}

enum Kind { PADSTREAM, FLOOR_1, FLOOR_4096 };
const char *const KIND_NAMES[] = {"padstream", "reader 1 byte/read", "reader 4096/read"};

struct Result {
    double wall = 0, cpu = 0, user = 0, sys = 0;
    long reads = -1, writes = -1;
    double mb = 0;  // of the mat's stream, read by the reader
    long images_printed = -1;
    long rss_first = -1, rss_last = -1, rss_max = -1;
    bool ok = true;
};

// Lines of a stream that are not status lines ("# ...").
struct LineCount {
    bool at_start = true, status = false;
    long lines = 0;
    void feed(const char *p, size_t n) {
        for (size_t i = 0; i < n; i++) {
            if (at_start) status = p[i] == '#';
            at_start = p[i] == '\n';
            if (at_start && !status) lines++;
        }
    }
};

// Reads what is waiting on fd into acc (only its tail is kept); false at end of file.
bool drain(int fd, std::string &acc, LineCount &count) {
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
        count.feed(buf, static_cast<size_t>(n));
        acc.append(buf, static_cast<size_t>(n));
        if (acc.size() > (1 << 20)) acc.erase(0, acc.size() - 4096);
        return true;
    }
    return !(n == 0 || (errno != EINTR && errno != EAGAIN));
}

Result run_one(Kind kind, long images) {
    Result res;
    const std::string n = std::to_string(images);
    // A status record behind the last image ends its check field, so every image is printed.
    Child mat =
        spawn({bin_dir + "/matsim", "--fast", "--count", n, "--status-every", n}, false, true);
    std::string mat_out;
    LineCount mat_lines;
    while (mat_lines.lines == 0 && drain(mat.out, mat_out, mat_lines)) {
    }
    const std::string dev = mat_out.substr(0, mat_out.find('\n'));
    const std::string status_text = "Bild " + n + " OK";
    const double bytes = 912.0 * static_cast<double>(images) + 17.0 + status_text.size();

    const double t0 = now_s();
    Child reader;
    if (kind == PADSTREAM) {
        reader = spawn({bin_dir + "/padstream", dev}, true, true);
    } else {
        reader = spawn({bin_dir + "/padstream_floor_reader", kind == FLOOR_1 ? "1" : "4096", dev},
                       false, true);
    }
    std::string out;
    LineCount out_lines;
    double t_done = 0, next_sample = t0 + 0.1;
    bool reader_open = true, quit_sent = false, mat_killed = false;
    while (reader_open) {
        pollfd p[2] = {{reader.out, POLLIN, 0}, {mat.out, POLLIN, 0}};
        int r = poll(p, mat.out >= 0 ? 2 : 1, 100);
        if (r < 0 && errno != EINTR) break;
        if (p[0].revents) reader_open = drain(reader.out, out, out_lines);
        if (mat.out >= 0 && p[1].revents) {
            if (!drain(mat.out, mat_out, mat_lines)) {
                close(mat.out);
                mat.out = -1;
            }
            if (t_done == 0 && mat_out.find("done\n") != std::string::npos) t_done = now_s();
        }
        const double t = now_s();
        if (t >= next_sample) {
            long kb = rss_kb(reader.pid);
            if (kb > 0) {
                if (res.rss_first < 0) res.rss_first = kb;
                res.rss_last = kb;
                res.rss_max = std::max(res.rss_max, kb);
            }
            long reads = 0, writes = 0;
            syscalls(reader.pid, &reads, &writes);
            if (reads >= 0) {
                res.reads = reads;
                res.writes = writes;
            }
            next_sample = t + 0.1;
        }
        if (t_done == 0) continue;
        // matsim has written everything; the reader holds at most what the line buffers.
        if (kind == PADSTREAM && !quit_sent && (out_lines.lines >= images - 8 || t > t_done + 30)) {
            usleep(300000);
            if (write(reader.in, "quit\n", 5) != 5) break;
            quit_sent = true;
        }
        if (kind != PADSTREAM && !mat_killed && t > t_done + 0.3) {
            kill(mat.pid, SIGTERM);  // hang-up: the floor reader sees the end of its input
            mat_killed = true;
        }
    }
    int st = 0;
    rusage ru{};
    wait4(reader.pid, &st, 0, &ru);
    if (!mat_killed) kill(mat.pid, SIGTERM);
    waitpid(mat.pid, nullptr, 0);
    if (mat.out >= 0) close(mat.out);
    if (reader.in >= 0) close(reader.in);
    close(reader.out);

    res.wall = t_done - t0;
    res.user =
        static_cast<double>(ru.ru_utime.tv_sec) + static_cast<double>(ru.ru_utime.tv_usec) * 1e-6;
    res.sys =
        static_cast<double>(ru.ru_stime.tv_sec) + static_cast<double>(ru.ru_stime.tv_usec) * 1e-6;
    res.cpu = res.user + res.sys;
    if (kind == PADSTREAM) {
        res.mb = bytes / 1e6;
        res.images_printed = out_lines.lines;
        res.ok = out_lines.lines == images;
    } else {
        res.mb = std::strtod(out.c_str(), nullptr) / 1e6;
        res.ok = res.mb > 0.99 * bytes / 1e6;
    }
    return res;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char **argv) {
    long images = 20000, runs = 5, byte_runs = 1, rss_images = 100000;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string o = argv[i];
        long v = std::strtol(argv[i + 1], nullptr, 10);
        if (o == "--images")
            images = v;
        else if (o == "--runs")
            runs = v;
        else if (o == "--byte-runs")
            byte_runs = v;
        else if (o == "--rss-images")
            rss_images = v;
    }
    std::string self = argv[0];
    bin_dir = self.substr(0, self.rfind('/'));
    signal(SIGPIPE, SIG_IGN);

    std::printf("%ld images per run (%.1f MB of stream), %ld runs each\n\n", images,
                912.0 * images / 1e6, runs);
    std::printf("%-20s %4s %9s %9s %10s %10s %10s %9s %9s %10s %s\n", "reader", "run", "MB/s",
                "CPU s", "CPU ms/MB", "user ms/MB", "sys ms/MB", "reads/MB", "writes/MB",
                "RSS max kB", "");
    std::vector<double> mbps[3], cpu_per_mb[3], user_per_mb[3], sys_per_mb[3], reads_per_mb[3],
        writes_per_mb[3];
    long max_rss[3] = {0, 0, 0};
    bool all_ok = true;
    for (long r = 0; r < runs; r++) {
        for (Kind k : {PADSTREAM, FLOOR_1, FLOOR_4096}) {
            if (k == FLOOR_1 && r >= byte_runs) continue;
            Result res = run_one(k, images);
            mbps[k].push_back(res.mb / res.wall);
            cpu_per_mb[k].push_back(res.cpu / res.mb);
            user_per_mb[k].push_back(res.user / res.mb);
            sys_per_mb[k].push_back(res.sys / res.mb);
            reads_per_mb[k].push_back(static_cast<double>(res.reads) / res.mb);
            writes_per_mb[k].push_back(static_cast<double>(res.writes) / res.mb);
            max_rss[k] = std::max(max_rss[k], res.rss_max);
            all_ok = all_ok && res.ok;
            std::string note;
            if (k == PADSTREAM) {
                note = res.ok
                           ? "every image printed"
                           : "IMAGES MISSING: " + std::to_string(res.images_printed) + " printed";
            } else if (!res.ok) {
                note = "SHORT READ";
            }
            std::printf("%-20s %4ld %9.2f %9.3f %10.3f %10.3f %10.3f %9.0f %9.0f %10ld %s\n",
                        KIND_NAMES[k], r + 1, res.mb / res.wall, res.cpu, 1000 * res.cpu / res.mb,
                        1000 * res.user / res.mb, 1000 * res.sys / res.mb,
                        static_cast<double>(res.reads) / res.mb,
                        static_cast<double>(res.writes) / res.mb, res.rss_max, note.c_str());
            std::fflush(stdout);
        }
    }
    std::printf("\nmedians:\n");
    for (int k = 0; k < 3; k++) {
        std::printf(
            "%-20s %9.2f MB/s %9.3f CPU ms/MB (user %.3f, sys %.3f)  %.0f reads/MB  %.0f "
            "writes/MB  max RSS %ld kB\n",
            KIND_NAMES[k], median(mbps[k]), 1000 * median(cpu_per_mb[k]),
            1000 * median(user_per_mb[k]), 1000 * median(sys_per_mb[k]), median(reads_per_mb[k]),
            median(writes_per_mb[k]), max_rss[k]);
    }
    const double p = median(cpu_per_mb[PADSTREAM]);
    std::printf("padstream CPU/MB vs 4096-byte reader: %.2fx (target at most 2x)\n",
                p / median(cpu_per_mb[FLOOR_4096]));
    std::printf("1-byte reader CPU/MB vs padstream:    %.2fx (target at least 10x)\n",
                median(cpu_per_mb[FLOOR_1]) / p);

    if (rss_images > 0) {
        Result res = run_one(PADSTREAM, rss_images);
        std::printf(
            "\npadstream over %ld images: %.2f MB/s, RSS first %ld kB, last %ld kB, max %ld "
            "kB, %s\n",
            rss_images, res.mb / res.wall, res.rss_first, res.rss_last, res.rss_max,
            res.ok ? "every image printed" : "IMAGES MISSING");
        all_ok = all_ok && res.ok;
    }
    return all_ok ? 0 : 1;
}
