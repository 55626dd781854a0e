// loudnest_impaired_link: a point-to-point IPv4 link between this process's network namespace
// (the near end) and another (the far end), made of two TUN devices, which forwards every
// packet through one ImpairedDirection per way. Kernels without netem get their Wi-Fi here.
//
//   loudnest_impaired_link --netns NAME --near-device DEV --far-device DEV
//       --near-address A --far-address B --control PATH
//       [--seed N] [--inward "delay_ms=5 ..."] [--outward "..."]
//
// Inward is near to far. The control socket (SOCK_SEQPACKET) takes one command a message and
// answers each: "set inward|outward|both <settings>", "stall inward|outward|both <ms>", or
// "counts" (JSON). It listens once both ends are up: connecting to it is the sign of ready.
// The devices vanish with the process, which ends with its parent.

#include "core/unique_fd.hpp"
#include "impairment.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace json = boost::json;
using loudnest::UniqueFd;
using loudnest::e2e::ImpairedDirection;
using loudnest::e2e::Impairment;
using loudnest::e2e::LinkCounts;
using Clock = std::chrono::steady_clock;

namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// A TUN device of the calling thread's namespace, up with `address` and a route to `peer`.
UniqueFd open_tun(const std::string& name, const std::string& address, const std::string& peer) {
    UniqueFd tun(::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!tun) fail("open /dev/net/tun");
    ifreq request{};
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    if (::ioctl(tun.get(), TUNSETIFF, &request) != 0) fail("create TUN device " + name);
    // Without IPv6 the link carries only what a test sends, so its counts are exact.
    std::ofstream("/proc/sys/net/ipv6/conf/" + name + "/disable_ipv6") << "1\n";

    const UniqueFd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    auto set_address = [&](unsigned long which, const std::string& text, const char* what) {
        auto* in = reinterpret_cast<sockaddr_in*>(&request.ifr_addr);
        *in = sockaddr_in{};
        in->sin_family = AF_INET;
        if (::inet_pton(AF_INET, text.c_str(), &in->sin_addr) != 1) {
            errno = EINVAL;
            fail(std::string(what) + " " + text);
        }
        if (::ioctl(control.get(), which, &request) != 0) fail(std::string("set ") + what + " of " + name);
    };
    set_address(SIOCSIFADDR, address, "address");
    set_address(SIOCSIFDSTADDR, peer, "peer address");
    if (::ioctl(control.get(), SIOCGIFFLAGS, &request) != 0) fail("read flags of " + name);
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (::ioctl(control.get(), SIOCSIFFLAGS, &request) != 0) fail("bring up " + name);
    return tun;
}

// Runs `work` with this (single-threaded) process inside the namespace called `netns`.
template <typename Work>
auto inside(const std::string& netns, Work work) {
    const UniqueFd home(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
    const UniqueFd there(::open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC));
    if (!home || !there) fail("open namespace " + netns);
    if (::setns(there.get(), CLONE_NEWNET) != 0) fail("enter namespace " + netns);
    auto result = work();
    if (::setns(home.get(), CLONE_NEWNET) != 0) fail("return from namespace " + netns);
    return result;
}

UniqueFd listen_control(const std::string& path) {
    UniqueFd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) throw std::runtime_error("control path too long: " + path);
    std::strcpy(address.sun_path, path.c_str());
    ::unlink(path.c_str());
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind " + path);
    if (::listen(listener.get(), 8) != 0) fail("listen " + path);
    return listener;
}

json::object counts_json(const LinkCounts& counts) {
    return {{"received", counts.received}, {"delivered", counts.delivered}, {"lost", counts.lost},
            {"cut", counts.cut},           {"overflow", counts.overflow},   {"queued", counts.queued}};
}

class Link {
public:
    Link(UniqueFd near, UniqueFd far, const Impairment& inward, const Impairment& outward, std::uint64_t seed)
        : near_(std::move(near)),
          far_(std::move(far)),
          inward_(inward, seed, Clock::now()),
          outward_(outward, seed + 1, Clock::now()) {}

    void run(UniqueFd listener);

private:
    // Reads what the kernel routed into `from` (a bounded batch, so that the other way and
    // the control socket get their turn).
    void take(int from, ImpairedDirection& direction);
    std::string answer(const std::string& command);
    std::vector<ImpairedDirection*> directions(const std::string& which);

    UniqueFd near_;
    UniqueFd far_;
    ImpairedDirection inward_;
    ImpairedDirection outward_;
    ImpairedDirection::Packet buffer_ = ImpairedDirection::Packet(65536);
};

void Link::take(int from, ImpairedDirection& direction) {
    for (int batch = 0; batch < 64; ++batch) {
        const ssize_t got = ::read(from, buffer_.data(), buffer_.size());
        if (got <= 0) return;
        direction.arrive(ImpairedDirection::Packet(buffer_.begin(), buffer_.begin() + got), Clock::now());
    }
}

std::vector<ImpairedDirection*> Link::directions(const std::string& which) {
    if (which == "inward") return {&inward_};
    if (which == "outward") return {&outward_};
    if (which == "both") return {&inward_, &outward_};
    throw std::invalid_argument("no direction \"" + which + "\" (inward, outward, both)");
}

std::string Link::answer(const std::string& command) {
    try {
        const auto space = command.find(' ');
        const std::string verb = command.substr(0, space);
        const std::string rest = space == std::string::npos ? "" : command.substr(space + 1);
        const auto next_space = rest.find(' ');
        const std::string which = rest.substr(0, next_space);
        const std::string argument = next_space == std::string::npos ? "" : rest.substr(next_space + 1);
        if (verb == "counts") {
            return json::serialize(
                json::object{{"inward", counts_json(inward_.counts())}, {"outward", counts_json(outward_.counts())}});
        }
        if (verb == "set") {
            const Impairment settings = Impairment::parse(argument);
            for (auto* direction : directions(which)) direction->configure(settings, Clock::now());
            return "ok";
        }
        if (verb == "stall") {
            const Impairment length = Impairment::parse("delay_ms=" + argument);
            for (auto* direction : directions(which)) direction->stall(length.delay, Clock::now());
            return "ok";
        }
        return "error: unknown command \"" + verb + "\"";
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what();
    }
}

void Link::run(UniqueFd listener) {
    std::map<int, UniqueFd> clients;
    for (;;) {
        auto now = Clock::now();
        inward_.release(now, [&](const auto& packet) { (void)!::write(far_.get(), packet.data(), packet.size()); });
        outward_.release(now, [&](const auto& packet) { (void)!::write(near_.get(), packet.data(), packet.size()); });

        std::optional<Clock::time_point> wake;
        for (auto* direction : {&inward_, &outward_}) {
            const auto next = direction->next_release(now);
            if (next && (!wake || *next < *wake)) wake = next;
        }
        timespec timeout{};
        if (wake) {
            const auto wait = std::max(Clock::duration::zero(), *wake - now);
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
            timeout = {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
        }

        std::vector<pollfd> watched{{near_.get(), POLLIN, 0}, {far_.get(), POLLIN, 0}, {listener.get(), POLLIN, 0}};
        for (const auto& [fd, client] : clients) watched.push_back({fd, POLLIN, 0});
        if (::ppoll(watched.data(), watched.size(), wake ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) {
            fail("poll");
        }

        if (watched[0].revents & POLLIN) take(near_.get(), inward_);
        if (watched[1].revents & POLLIN) take(far_.get(), outward_);
        if (watched[2].revents & POLLIN) {
            UniqueFd client(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (client) clients.emplace(client.get(), std::move(client));
        }
        for (std::size_t i = 3; i < watched.size(); ++i) {
            if (watched[i].revents == 0) continue;
            char command[4096];
            const ssize_t got = ::recv(watched[i].fd, command, sizeof command - 1, 0);
            if (got <= 0) {
                clients.erase(watched[i].fd);
                continue;
            }
            const std::string reply = answer(std::string(command, static_cast<std::size_t>(got)));
            ::send(watched[i].fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Ends with the test that started it, even one that crashed.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A radio's timing does not depend on what else the computer runs: the link wakes before
    // the builds and browsers beside it. It does little work, so it can take the lead.
    const sched_param realtime{.sched_priority = 10};
    if (::sched_setscheduler(0, SCHED_FIFO, &realtime) != 0) {
        std::cerr << "loudnest_impaired_link: no real-time priority (" << std::strerror(errno)
                  << "): its timing follows the machine's load\n";
    }

    std::map<std::string, std::string> options{{"--seed", ""}, {"--inward", ""}, {"--outward", ""}};
    for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
    try {
        for (const char* needed :
             {"--netns", "--near-device", "--far-device", "--near-address", "--far-address", "--control"}) {
            if (!options.contains(needed)) throw std::invalid_argument(std::string("missing ") + needed);
        }
        const std::uint64_t seed = options["--seed"].empty() ? std::random_device{}() : std::stoull(options["--seed"]);
        UniqueFd near = open_tun(options["--near-device"], options["--near-address"], options["--far-address"]);
        UniqueFd far = inside(options["--netns"], [&] {
            return open_tun(options["--far-device"], options["--far-address"], options["--near-address"]);
        });
        Link link(std::move(near), std::move(far), Impairment::parse(options["--inward"]),
                  Impairment::parse(options["--outward"]), seed);
        link.run(listen_control(options["--control"]));
    } catch (const std::exception& error) {
        std::cerr << "loudnest_impaired_link: " << error.what() << '\n';
        return 1;
    }
}
