#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace loudnest::test {

// How a started program's standard descriptors are set up, applied in order, as with
// posix_spawn's file actions.
class SpawnActions {
public:
    // Opens `path` as descriptor `fd` of the program.
    void open(int fd, std::string path, int flags, mode_t mode = 0644);
    // Makes the caller's descriptor `from` the program's `to`.
    void dup2(int from, int to);

    struct Action {
        int fd = -1;
        int from = -1;  // dup2 when set, else open
        std::string path;
        int flags = 0;
        mode_t mode = 0;
    };
    const std::vector<Action>& actions() const { return actions_; }

private:
    std::vector<Action> actions_;
};

struct SpawnOptions {
    // The whole environment ("NAME=value"); empty takes this process's.
    std::vector<std::string> env;
    // Looks argv[0] up on PATH when it names no directory.
    bool search_path = false;
    // The program leads a new process group, so a whole tree can be signalled at once.
    bool new_group = false;
};

// Starts `argv` bound to the life of the calling thread: when the thread (in tests, the test
// program's main thread) ends, however it ends, the program is killed. So a test that aborts
// or is killed leaves none of its programs running; what those programs start in turn is
// ended, by PID, once this program has gone (see bound_spawn.cpp). Throws std::system_error when the
// program cannot be started, with the reason exec gave.
pid_t spawn_bound(const std::vector<std::string>& argv, const SpawnActions& actions = {},
                  const SpawnOptions& options = {});

}  // namespace loudnest::test
