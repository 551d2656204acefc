// Driver: replays a long recording through the real padview (as fast as it goes, plain mode,
// with a record file and a GIF being written) and samples its resident memory from /proc while
// it runs. Memory must stay flat: the first and the last samples are printed with the rate.
//
//   padview_rss [FRAMES] [RUNS]     (defaults 100000 and 3)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Looks for the line that starts with "VmRSS:"; atol skips the blanks and stops at the unit, so
// "VmRSS:   5120 kB" gives 5120. The result is -1 if the file cannot be read or has no such line,
// as for a process that has ended but is not yet reaped.
long rss_kb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// The monotonic clock does not jump when the system time is set, so differences are true
// durations.
double now_s() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

bool write_recording(const std::string &path, int frames) {
    FILE *f = fopen(path.c_str(), "w");
    if (!f) return false;
    fprintf(f, "#padview-record=1\n#rows=28\n#columns=16\n#layout=A\n");
    for (int k = 0; k < frames; ++k) {
        fprintf(f, "%d,%d", k + 1, k * 40000);
        double sway = 2.0 * std::sin(k / 7.0);
        for (int i = 0; i < 448; ++i) {
            int r = i / 16, c = i % 16;
            // One peak, centred between columns 7 and 8 and swaying around row 16. In the first
            // image, row 16, column 7 has d = 0.25 / 6, so 1000 * exp(-d) gives 959; the small
            // term (263 % 5 = 3) makes it 962.
            double d = (r - 16 - sway) * (r - 16 - sway) / 20.0 + (c - 7.5) * (c - 7.5) / 6.0;
            fprintf(f, ",%d", static_cast<int>(1000 * std::exp(-d)) + (i + k) % 5);
        }
        fputc('\n', f);
    }
    return fclose(f) == 0;
}

}  // namespace

int main(int argc, char **argv) {
    int frames = argc > 1 ? std::atoi(argv[1]) : 100000;
    int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    std::string bin = std::string(MAT_BIN_DIR) + "/padview";
    // A writable array, because mkdtemp puts the real name in place of the X characters.
    char tmpl[] = "/tmp/padview_rss.XXXXXX";
    if (!mkdtemp(tmpl)) return perror("mkdtemp"), 1;
    std::string dir = tmpl, rec = dir + "/in.csv";
    if (!write_recording(rec, frames)) return perror("write"), 1;
    printf("frames %d, runs %d\n", frames, runs);
    std::vector<double> rates;
    for (int run = 0; run < runs; ++run) {
        std::string out_rec = dir + "/out.csv", gif = dir + "/out.gif";
        double t0 = now_s();
        pid_t pid = fork();
        if (pid < 0) return perror("fork"), 1;
        if (pid == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1), dup2(null, 2);
            execl(bin.c_str(), bin.c_str(), "--no-tty", "--replay", rec.c_str(), "--speed", "0",
                  "--record", out_rec.c_str(), "--gif", gif.c_str(), "--cell", "4",
                  static_cast<char *>(nullptr));
            // Reached only if exec failed; the parent then sees exit status 127 and stops. _exit
            // leaves out the stdio flush, which could print the parent's buffered text a second
            // time.
            _exit(127);
        }
        std::vector<long> samples;
        int status = 0;
        for (;;) {
            // WNOHANG returns at once while the child runs, so the loop can take a sample about
            // every 10 ms. The child may end between this call and the reading of /proc; rss_kb
            // then gives -1 and the sample is dropped.
            pid_t w = waitpid(pid, &status, WNOHANG);
            if (w == pid) break;
            long kb = rss_kb(pid);
            if (kb > 0) samples.push_back(kb);
            usleep(10000);
        }
        double secs = now_s() - t0;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            fprintf(stderr, "padview failed (status %d)\n", status);
            return 1;
        }
        // Skip the first 10 % of the samples: start-up (libraries, first buffers).
        size_t skip = samples.size() / 10;
        // With 250 samples this is samples[25]; with fewer than 10 nothing is skipped. No samples
        // at all give -1.
        long start = samples.size() > skip ? samples[skip] : -1;
        long end = samples.empty() ? -1 : samples.back();
        // Taken over all the samples, the start-up ones included, so it can lie above both other
        // figures.
        long peak = samples.empty() ? -1 : *std::max_element(samples.begin(), samples.end());
        rates.push_back(frames / secs);
        printf(
            "run %d: %.2f s, %.0f frames/s, RSS kB at 10%% %ld, at end %ld, max %ld (%zu "
            "samples)\n",
            run + 1, secs, frames / secs, start, end, peak, samples.size());
    }
    std::sort(rates.begin(), rates.end());
    // With 3 runs this is the middle rate, index 1; with an even number it is the upper of the two
    // middle ones.
    printf("median %.0f frames/s (%.0f x the live 25 per second)\n", rates[rates.size() / 2],
           rates[rates.size() / 2] / 25.0);
    // Removes the recording and the output files together; if that fails, the exit status is 1
    // even though the figures were printed.
    std::string cleanup = "rm -rf '" + dir + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
