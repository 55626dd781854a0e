#include "launcher/sender_child.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include "launcher/pid_descriptor.hpp"
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

extern char** environ;

namespace loudnest::helper {

namespace {

std::system_error startError(int error, const std::filesystem::path& program, const char* step) {
    return std::system_error(error, std::generic_category(), std::string(step) + " " + program.string());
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

SenderExit decodeWaitStatus(int status) {
    if (WIFSIGNALED(status)) return {WTERMSIG(status), true};
    return {WEXITSTATUS(status), false};
}

}  // namespace

SenderChild::SenderChild(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         std::function<void(SenderExit)> onExit) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw startError(errno, program, "cannot make the pipe into");

    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(&setup.actions, pipeEnds[0], STDIN_FILENO);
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

    const int spawned = ::posix_spawn(&pid_, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    ::close(pipeEnds[0]);
    if (spawned != 0) {
        ::close(pipeEnds[1]);
        throw startError(spawned, program, "cannot run");
    }
    inputDescriptor_ = pipeEnds[1];
    input_.emplace(inputDescriptor_);
    // Nobody else reaps the child, so the number still names it here.
    pidDescriptor_ = openPidDescriptor(pid_);
    if (pidDescriptor_ < 0) {
        const int error = errno;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        ::close(inputDescriptor_);
        throw startError(error, program, "cannot watch");
    }

    waiter_ = std::thread([pid = pid_, onExit = std::move(onExit)] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
            // Reaped by the system (SIGCHLD ignored): it has ended, its status is lost.
            if (errno != EINTR) return onExit(SenderExit{});
        }
        onExit(decodeWaitStatus(status));
    });
}

SenderChild::~SenderChild() {
    terminate();
    waiter_.join();
    ::close(pidDescriptor_);
    // The capture writing into the pipe has stopped before its owner lets the sender go.
    ::close(inputDescriptor_);
}

void SenderChild::terminate() const {
    signalPidDescriptor(pidDescriptor_, SIGTERM);
}

}  // namespace loudnest::helper
