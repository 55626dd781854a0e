// Round-robin real-time scheduling for the parts of a benchmark that stand for other
// devices (the phones' browsers and their sound), so that a computer made busy on purpose
// slows only what runs on the computer.
#pragma once

#include <dirent.h>
#include <sched.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace bench {

// `root` and every process under it, but for those under any of `spared` (spared included).
inline std::vector<pid_t> descendants(pid_t root, const std::vector<pid_t>& spared) {
    std::multimap<pid_t, pid_t> children;  // parent -> child
    if (DIR* d = opendir("/proc")) {
        while (dirent* e = readdir(d)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            // The name may hold spaces and parentheses: the fields after it start past the last ')'.
            const auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            char state = 0;
            int parent = 0;
            if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2)
                children.emplace(static_cast<pid_t>(parent), pid);
        }
        closedir(d);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> todo{root};
    while (!todo.empty()) {
        const pid_t pid = todo.back();
        todo.pop_back();
        if (std::find(spared.begin(), spared.end(), pid) != spared.end()) continue;
        found.push_back(pid);
        const auto [from, to] = children.equal_range(pid);
        for (auto it = from; it != to; ++it) todo.push_back(it->second);
    }
    return found;
}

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
