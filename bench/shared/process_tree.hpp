// The processes a benchmark started, found from /proc: a process and everything below it.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace bench {

// `root` and every process below it, leaving out each of `spared` and whatever is below it.
inline std::vector<pid_t> process_tree(pid_t root, const std::vector<pid_t>& spared = {}) {
    std::vector<pid_t> found;
    std::vector<pid_t> queue{root};
    while (!queue.empty()) {
        const pid_t pid = queue.back();
        queue.pop_back();
        if (std::find(spared.begin(), spared.end(), pid) != spared.end()) continue;
        found.push_back(pid);
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            std::ifstream children(task.path() / "children");
            for (pid_t child; children >> child;) queue.push_back(child);
        }
    }
    return found;
}

}  // namespace bench
