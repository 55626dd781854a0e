// CPU time as Linux tells it, for the benchmarks' cost figures: of another process (from
// /proc), of the benchmark itself, and of chosen CPUs as a whole.
#pragma once

#include <dirent.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>

namespace bench {

// Nanoseconds a clock tick stands for in /proc's CPU times.
inline std::uint64_t ns_per_tick() { return 1'000'000'000ull / static_cast<std::uint64_t>(sysconf(_SC_CLK_TCK)); }

// CPU time of every thread of `pid` from the scheduler's own count, in nanoseconds (the
// clock ticks of /proc/PID/stat would be 10 ms coarse). 0 once the process is gone.
inline std::uint64_t task_cpu_ns(pid_t pid) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    std::uint64_t total = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::ifstream f(dir + "/" + e->d_name + "/schedstat");
            std::uint64_t ns = 0;
            if (f >> ns) total += ns;
        }
        closedir(d);
    }
    return total;
}

// User plus system time from a /proc stat file, in nanoseconds; 0 once its process is gone.
inline std::uint64_t stat_file_cpu_ns(const std::string& path) {
    std::ifstream f(path);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses: the fields start after the last ')'.
    const std::size_t paren = text.rfind(')');
    if (paren == std::string::npos || paren + 2 > text.size()) return 0;
    std::istringstream fields(text.substr(paren + 2));
    std::string field;
    std::uint64_t utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stoull(field);
        if (index == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return (utime + stime) * ns_per_tick();
}

// User plus system time of `pid` from /proc/PID/stat, in nanoseconds. 0 once the process is gone.
inline std::uint64_t stat_cpu_ns(pid_t pid) { return stat_file_cpu_ns("/proc/" + std::to_string(pid) + "/stat"); }

// The same for one of its threads.
inline std::uint64_t stat_cpu_ns(pid_t pid, const std::string& tid) {
    return stat_file_cpu_ns("/proc/" + std::to_string(pid) + "/task/" + tid + "/stat");
}

// User plus system time of the benchmark itself, in seconds.
inline double self_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Busy time of `cpus` together from /proc/stat, in nanoseconds: everything but idle and iowait.
inline std::uint64_t cpus_busy_ns(std::initializer_list<int> cpus) {
    std::ifstream f("/proc/stat");
    std::string line;
    std::uint64_t busy_ticks = 0;
    while (std::getline(f, line)) {
        bool wanted = false;
        for (const int cpu : cpus) wanted = wanted || line.rfind("cpu" + std::to_string(cpu) + " ", 0) == 0;
        if (!wanted) continue;
        std::istringstream fields(line.substr(line.find(' ')));
        std::uint64_t value = 0;
        // user nice system idle iowait irq softirq steal; guest time is already in user.
        for (int index = 0; index < 8 && fields >> value; ++index) {
            if (index != 3 && index != 4) busy_ticks += value;
        }
    }
    return busy_ticks * ns_per_tick();
}

}  // namespace bench
