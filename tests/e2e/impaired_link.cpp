/*
 * Runs the link program as a child process and steers it over a Unix socket, with a new connection
 * for each command. The constructor spawns the program and retries that socket until a connect
 * succeeds, which is the sign that both devices are up. Later calls go through command(), which
 * turns a missing answer or an "error" reply into an exception. The last settings the program
 * accepted are kept per direction, so cutting and restoring can change one field and send the rest
 * again unchanged.
 */
#include "impaired_link.hpp"

#include "core/unique_fd.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/json/parse.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
namespace json = boost::json;

namespace loudnest::e2e {
namespace {

// A failed connect gives an empty descriptor instead of throwing, because the constructor's wait
// loop expects failures until the program listens.
UniqueFd connect_control(const fs::path& path) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    // Bounds the wait for a reply: if the program hangs, recv() in command() fails after 5 s
    // instead of blocking the test forever.
    timeval limit{5, 0};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

const char* name(Direction direction) {
    switch (direction) {
        case Direction::inward: return "inward";
        case Direction::outward: return "outward";
        case Direction::both: return "both";
    }
    return "";
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

ImpairedLink::ImpairedLink(const Ends& ends, const Impairment& inward, const Impairment& outward, const fs::path& dir,
                           std::optional<std::uint64_t> seed)
    : control_(dir / "link.sock"), log_(dir / "link.log"), inward_(inward), outward_(outward) {
    std::vector<std::string> argv{
        IMPAIRED_LINK_PROGRAM, "--netns",        ends.netns,        "--near-device", ends.near_device, "--far-device",
        ends.far_device,       "--near-address", ends.near_address, "--far-address", ends.far_address, "--control",
        control_.string(),     "--inward",       inward.text(),     "--outward",     outward.text()};
    if (seed) argv.insert(argv.end(), {"--seed", std::to_string(*seed)});
    // With an old socket file gone, a successful connect below can't come from an earlier program
    // still listening at this path.
    fs::remove(control_);
    program_.emplace(argv, log_);
    // The control socket listens once both devices are up.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!connect_control(control_)) {
        if (program_->wait(std::chrono::milliseconds(0)) || std::chrono::steady_clock::now() > deadline) {
            program_.reset();
            throw std::runtime_error("impaired link did not come up: " + read_text(log_));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string ImpairedLink::command(const std::string& text) const {
    const UniqueFd control = connect_control(control_);
    if (!control) throw std::runtime_error("impaired link: control socket: " + std::string(std::strerror(errno)));
    if (::send(control.get(), text.data(), text.size(), MSG_NOSIGNAL) < 0) {
        throw std::runtime_error("impaired link: send \"" + text + "\": " + std::strerror(errno));
    }
    char reply[4096];
    // SOCK_SEQPACKET keeps message boundaries, so one recv() takes the whole answer, provided it
    // fits the buffer.
    const ssize_t got = ::recv(control.get(), reply, sizeof reply, 0);
    if (got <= 0) throw std::runtime_error("impaired link: no answer to \"" + text + "\"");
    std::string answer(reply, static_cast<std::size_t>(got));
    if (answer.starts_with("error")) throw std::runtime_error("impaired link: \"" + text + "\": " + answer);
    return answer;
}

void ImpairedLink::set(Direction direction, const Impairment& settings) {
    // Sent before the copies change: if the program refuses, the exception leaves them as they
    // were. For Direction::both, both conditions below hold.
    command(std::string("set ") + name(direction) + " " + settings.text());
    if (direction != Direction::outward) inward_ = settings;
    if (direction != Direction::inward) outward_ = settings;
}

const Impairment& ImpairedLink::settings(Direction direction) const {
    return direction == Direction::outward ? outward_ : inward_;
}

void ImpairedLink::stall(Direction direction, std::chrono::milliseconds length) {
    command(std::string("stall ") + name(direction) + " " + std::to_string(length.count()));
}

// Goes one direction at a time, since their settings may differ: with delays of 20 ms inward and 2
// ms outward, a single "set both" would give both ways the same delay.
void ImpairedLink::set_cut(Direction direction, bool cut) {
    for (auto one : {Direction::inward, Direction::outward}) {
        if (direction != Direction::both && direction != one) continue;
        Impairment settings = this->settings(one);
        settings.cut = cut;
        set(one, settings);
    }
}

void ImpairedLink::cut(Direction direction) { set_cut(direction, true); }

void ImpairedLink::restore(Direction direction) { set_cut(direction, false); }

LinkCounts ImpairedLink::counts(Direction direction) const {
    // Copies the object out, as the parsed value is a temporary that dies with this statement.
    // Direction::both reads the inward counts, as in settings().
    const auto all = json::parse(command("counts")).as_object();
    const auto& one = all.at(direction == Direction::outward ? "outward" : "inward").as_object();
    auto count = [&](const char* key) { return static_cast<std::uint64_t>(one.at(key).as_int64()); };
    return LinkCounts{count("received"), count("delivered"), count("lost"),
                      count("cut"),      count("overflow"),  count("queued")};
}

}  // namespace loudnest::e2e
