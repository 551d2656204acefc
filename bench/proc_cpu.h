// What a benchmark reads of a process: its CPU time so far (s), the run time of each of its
// threads in ns from /proc/PID/task/*/schedstat (the clock ticks of /proc/PID/stat are too coarse
// for a window of a few seconds at under 1 % of a core); 0 once the process is gone.
#ifndef BENCH_PROC_CPU_H
#define BENCH_PROC_CPU_H

#include <dirent.h>

#include <fstream>
#include <string>

inline double cpu_s(int pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    double ns = 0;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream in(dir + "/" + e->d_name + "/schedstat");
            double run = 0;
            if (in >> run) ns += run;
        }
        closedir(d);
    }
    return ns * 1e-9;
}

#endif
