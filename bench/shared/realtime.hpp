// Round-robin real-time scheduling for the parts of a benchmark that stand for other
// devices (the phones' browsers and their sound), so that a computer made busy on purpose
// slows only what runs on the computer. Which processes those are: process_tree.hpp.
#pragma once

#include <dirent.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

// Puts every thread of `pids` under SCHED_RR at `priority`; how many threads took it.
inline int make_realtime(const std::vector<pid_t>& pids, int priority) {
    int changed = 0;
    const sched_param param{.sched_priority = priority};
    for (const pid_t pid : pids) {
        const std::string dir = "/proc/" + std::to_string(pid) + "/task";
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* e = readdir(d)) {
                const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
                if (tid > 0 && sched_setscheduler(tid, SCHED_RR, &param) == 0) ++changed;
            }
            closedir(d);
        }
    }
    return changed;
}

}  // namespace bench
