#include "launcher/sender_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "launcher/pid_descriptor.hpp"

extern char** environ;

namespace loudnest::helper {

namespace {

Error start_error(int error, const std::filesystem::path& program, const char* step) {
    return Error(std::string(step) + " " + program.string(), std::strerror(error));
}

// File actions and attributes that live only as long as one spawn.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;

    SpawnSetup() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
};

SenderExit decode_wait_status(int status) {
    if (WIFSIGNALED(status)) return {WTERMSIG(status), true};
    return {WEXITSTATUS(status), false};
}

}  // namespace

Result<std::unique_ptr<SenderChild>> SenderChild::start(const std::filesystem::path& program,
                                                        const std::vector<std::string>& arguments,
                                                        std::function<void(SenderExit)> on_exit) {
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) return start_error(errno, program, "cannot make the pipe into");
    std::unique_ptr<SenderChild> child(new SenderChild());

    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, pipe_ends[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, STDERR_FILENO, STDOUT_FILENO);
    // Whatever the launcher's libraries opened without close-on-exec stays with the launcher.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    // The launcher ignores SIGPIPE and catches SIGTERM and SIGINT; the sender starts afresh.
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGTERM, SIGINT}) sigaddset(&defaults, signal);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<std::string> words{program.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const int spawned =
        ::posix_spawn(&child->pid_, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    ::close(pipe_ends[0]);
    if (spawned != 0) {
        ::close(pipe_ends[1]);
        return start_error(spawned, program, "cannot run");
    }
    const pid_t pid = child->pid_;
    // Nobody else reaps the child, so the number still names it here.
    const int pid_descriptor = open_pid_descriptor(pid);
    if (pid_descriptor < 0) {
        const int error = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(pipe_ends[1]);
        return start_error(error, program, "cannot watch");
    }
    child->pid_descriptor_ = pid_descriptor;
    child->input_descriptor_ = pipe_ends[1];
    child->input_.emplace(pipe_ends[1]);

    child->waiter_ = std::thread([pid, on_exit = std::move(on_exit)] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            // Reaped by the system (SIGCHLD ignored): it has ended, its status is lost.
            if (errno != EINTR) return on_exit(SenderExit{});
        }
        on_exit(decode_wait_status(status));
    });
    return child;
}

SenderChild::~SenderChild() {
    // A child that failed to start holds nothing yet.
    if (!waiter_.joinable()) return;
    terminate();
    waiter_.join();
    ::close(pid_descriptor_);
    // The capture writing into the pipe has stopped before its owner lets the sender go.
    ::close(input_descriptor_);
}

void SenderChild::terminate() const { signal_pid_descriptor(pid_descriptor_, SIGTERM); }

}  // namespace loudnest::helper
