/*
 * Starts a program with fork and exec and ties its life to the test's, using Linux's parent-death
 * signal and /proc. The constructor waits until the program shows in the process listing; after
 * that, `wait_for` is the one place that reaps it and fills `status_`, and both `running` and the
 * destructor go through it.
 */
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace loudnest::helper::testing {

// A program a test started, optionally as another user; killed and reaped when released.
class SpawnedProcess {
public:
    explicit SpawnedProcess(std::vector<std::string> argv, std::optional<uid_t> user = std::nullopt) {
        // Built before the fork, since allocating in the child of a threaded process can deadlock.
        // The first word must be a path: execv does not search PATH.
        std::vector<char*> pointers;
        for (auto& word : argv) pointers.push_back(word.data());
        pointers.push_back(nullptr);
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("cannot fork");
        if (pid_ == 0) {
            // Group first: once the user is changed, the right to change the group is gone.
            if (user && (::setgid(*user) != 0 || ::setuid(*user) != 0)) ::_exit(126);
            // After the change of user, which clears it: the program ends with the test.
            if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
            ::execv(pointers[0], pointers.data());
            ::_exit(127);
        }
        // Running the program once its arguments show in the process listing.
        std::string expected;
        // Matches the listing's form, a zero byte after each argument: "a", "b" gives four bytes.
        for (const auto& word : argv) expected.append(word).push_back('\0');
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Until exec, the child still shows the test's own arguments. After ten seconds the
        // constructor returns anyway.
        while (command_line() != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    ~SpawnedProcess() {
        // A reaped process's ID may already belong to another one, so it must not be signalled.
        if (!status_) {
            ::kill(pid_, SIGKILL);
            wait_for(std::chrono::seconds(10));
        }
    }
    SpawnedProcess(const SpawnedProcess&) = delete;
    SpawnedProcess& operator=(const SpawnedProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The raw wait status once it has ended within `limit`.
    std::optional<int> wait_for(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!status_) {
            int raw = 0;
            // Returns 0 while the program runs. This comes before the deadline check, so a zero
            // limit still looks once.
            if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
                status_ = raw;
            } else if (std::chrono::steady_clock::now() >= deadline) {
                break;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return status_;
    }

    bool running() { return !wait_for(std::chrono::milliseconds(0)); }

private:
    std::string command_line() const {
        std::ifstream file("/proc/" + std::to_string(pid_) + "/cmdline", std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    pid_t pid_ = -1;
    // Kept because a process can be reaped only once; later calls answer from here.
    std::optional<int> status_;
};

}  // namespace loudnest::helper::testing
