/*
 * Reads the process's own CPU time and resident memory from the system. The two are read
 * independently, so when one fails the other is still filled in.
 */
#include "service/receivers/process_usage.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>

namespace loudnest {

ProcessUsage process_usage() {
    ProcessUsage usage;
    rusage self{};
    if (getrusage(RUSAGE_SELF, &self) == 0) {
        // 2 s and 500000 microseconds give 2.5.
        const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
        usage.cpu_seconds = seconds(self.ru_utime) + seconds(self.ru_stime);
    }
    // The second field of statm is the resident set in pages.
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0;
    std::uint64_t resident = 0;
    const long page = sysconf(_SC_PAGESIZE);
    // The first field is read just to reach the second. 2500 pages of 4096 bytes make 10240000
    // bytes.
    if (statm >> size >> resident && page > 0) usage.resident_bytes = resident * static_cast<std::uint64_t>(page);
    return usage;
}

}  // namespace loudnest
