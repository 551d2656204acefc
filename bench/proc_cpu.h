// What a benchmark reads of a process: its CPU time so far (user + system, in seconds) from
// /proc/PID/stat; 0 once the process is gone.
#ifndef BENCH_PROC_CPU_H
#define BENCH_PROC_CPU_H

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

inline double cpu_s(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), {});
    size_t close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream f(s.substr(close + 2));
    std::string x;
    long ut = 0, st = 0;
    for (int i = 3; i <= 15; ++i) {
        f >> x;
        if (i == 14) ut = std::stol(x);
        if (i == 15) st = std::stol(x);
    }
    return static_cast<double>(ut + st) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

#endif
