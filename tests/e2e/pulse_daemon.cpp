#include "pulse_daemon.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace loudnest::e2e {
namespace {

int decode_status(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

}  // namespace

Child::Child(const std::vector<std::string>& argv, const fs::path& log, const ChildOptions& options)
    : own_group_(options.own_group) {
    int stdin_pipe[2] = {-1, -1};
    if (options.pipe_stdin && ::pipe2(stdin_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe for " + argv[0]);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (own_group_) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (options.pipe_stdin) {
        posix_spawn_file_actions_adddup2(&actions, stdin_pipe[0], STDIN_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<std::string> words = argv;
    std::vector<char*> pointers;
    for (auto& word : words) pointers.push_back(word.data());
    pointers.push_back(nullptr);
    // The options' variables replace any of the same name.
    std::vector<std::string> env = options.env;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        const std::string_view name = text.substr(0, text.find('='));
        const bool replaced = std::any_of(options.env.begin(), options.env.end(), [&](const std::string& own) {
            return own.size() > name.size() && own.compare(0, name.size(), name) == 0 && own[name.size()] == '=';
        });
        if (!replaced) env.emplace_back(text);
    }
    std::vector<char*> env_pointers;
    for (auto& entry : env) env_pointers.push_back(entry.data());
    env_pointers.push_back(nullptr);
    const int rc = ::posix_spawn(&pid_, pointers[0], &actions, &attributes, pointers.data(), env_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (options.pipe_stdin) {
        ::close(stdin_pipe[0]);
        stdin_fd_ = stdin_pipe[1];
    }
    if (rc != 0) {
        close_stdin();
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

Child::~Child() {
    close_stdin();
    stop(SIGKILL);
}

void Child::close_stdin() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    stdin_fd_ = -1;
}

std::optional<int> Child::wait(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
        int raw = 0;
        if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
            status_ = decode_status(raw);
        } else if (std::chrono::steady_clock::now() >= deadline) {
            return std::nullopt;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return status_;
}

// Whether the program has ended, without reaping it: while it is a zombie its PID, and so
// its group's, cannot be taken by another process.
bool Child::ended(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void Child::stop(int sig) {
    if (status_) return;
    const pid_t target = own_group_ ? -pid_ : pid_;
    ::kill(target, sig);
    if (!ended(std::chrono::seconds(10))) ::kill(target, SIGKILL);
    ended(std::chrono::seconds(10));
    // Helpers that outlived their leader.
    if (own_group_) ::kill(-pid_, SIGKILL);
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    status_ = decode_status(raw);
}

std::optional<int> run_tool(const std::vector<std::string>& argv, const fs::path& log,
                            std::chrono::milliseconds limit) {
    Child child(argv, log);
    return child.wait(limit);
}

PulseDaemon::PulseDaemon(std::optional<unsigned> sink_rate, bool start) {
    dir_ = fs::temp_directory_path() / ("loudnest-pulse-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "run");
    fs::create_directories(dir_ / "home");
    fs::permissions(dir_ / "run", fs::perms::owner_all);
    std::ofstream(dir_ / "client.conf") << "autospawn = no\n";
    ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    ::setenv("PULSE_CLIENTCONFIG", (dir_ / "client.conf").c_str(), 1);
    ::unsetenv("PULSE_SERVER");
    ::unsetenv("PULSE_SINK");
    ::unsetenv("PULSE_SOURCE");
    sink_rate_ = sink_rate;
    if (start) ready_ = start_daemon();
}

bool PulseDaemon::start_daemon() {
    std::string sink = std::string("module-null-sink sink_name=") + SINK;
    if (sink_rate_) sink += " rate=" + std::to_string(*sink_rate_);
    daemon_.emplace(
        std::vector<std::string>{PULSEAUDIO_PROGRAM, "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
                                 "--realtime=no", "--high-priority=no", "--log-target=stderr", "--load=" + sink,
                                 "--load=module-native-protocol-unix"},
        dir_ / "daemon.log");
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (daemon_->wait(std::chrono::milliseconds(0))) return false;
        if (pactl({"info"}) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool PulseDaemon::restart() {
    players_.clear();
    stop();
    daemon_.reset();
    ready_ = start_daemon();
    return ready_;
}

std::optional<int> PulseDaemon::pactl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{PACTL_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_tool(argv, dir_ / "pactl.log");
}

std::string PulseDaemon::pactl_output(const std::vector<std::string>& args) {
    const fs::path out = dir_ / "pactl.out";
    fs::remove(out);
    std::vector<std::string> argv{PACTL_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    run_tool(argv, out);
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    std::string result = text.str();
    while (!result.empty() && (result.back() == '\n' || result.back() == ' ')) result.pop_back();
    return result;
}

bool PulseDaemon::add_null_sink(const std::string& name, const std::string& description) {
    return pactl({"load-module", "module-null-sink", "sink_name=" + name,
                  "sink_properties=\"device.description='" + description + "'\""}) == 0;
}

PulseDaemon::~PulseDaemon() {
    players_.clear();
    stop();
    fs::remove_all(dir_);
}

void PulseDaemon::stop() {
    if (daemon_) daemon_->stop(SIGTERM);
}

void PulseDaemon::play_tone(unsigned rate, unsigned frequency, const std::string& sink) {
    const fs::path tone = dir_ / ("tone-" + std::to_string(rate) + "-" + std::to_string(frequency) + ".wav");
    if (!fs::exists(tone)) {
        run_tool({SOX_PROGRAM, "-n", "-r", std::to_string(rate), "-c", "2", "-b", "16", tone.string(), "synth", "30",
                  "sine", std::to_string(frequency), "vol", "0.5"},
                 dir_ / "sox.log");
    }
    players_.erase(sink);
    // A short latency keeps the null sink's blocks short, so what plays is heard at once.
    players_.try_emplace(
        sink, std::vector<std::string>{PAPLAY_PROGRAM, "--latency-msec=20", "--device=" + sink, tone.string()},
        dir_ / "paplay.log");
}

std::string PulseDaemon::log_text() const {
    std::ifstream in(dir_ / "daemon.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace loudnest::e2e
