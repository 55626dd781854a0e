#include "private_network.hpp"

#include "lifetime/removal.hpp"
#include "pulse_daemon.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace loudnest::e2e {
namespace {

struct Subnet {
    std::uint32_t network = 0;  // host byte order
    int length = 0;
};

bool overlaps(Subnet a, Subnet b) {
    const int length = std::min(a.length, b.length);
    const std::uint32_t mask = length == 0 ? 0 : ~std::uint32_t{0} << (32 - length);
    return (a.network & mask) == (b.network & mask);
}

int prefix_length(std::uint32_t mask) { return __builtin_popcount(mask); }

// Every IPv4 route and address of this namespace, as the subnets they cover. The default
// route covers everything and says nothing about clashes, so it is left out.
std::vector<Subnet> subnets_in_use() {
    std::vector<Subnet> used;
    std::ifstream routes("/proc/net/route");
    std::string line;
    std::getline(routes, line);  // the heading
    while (std::getline(routes, line)) {
        std::istringstream fields(line);
        std::string device, destination, gateway, flags, refs, use, metric, mask;
        if (!(fields >> device >> destination >> gateway >> flags >> refs >> use >> metric >> mask)) continue;
        // The kernel prints each address as the integer its network-order bytes make here.
        const std::uint32_t net = ntohl(static_cast<std::uint32_t>(std::stoul(destination, nullptr, 16)));
        const std::uint32_t bits = ntohl(static_cast<std::uint32_t>(std::stoul(mask, nullptr, 16)));
        if (bits != 0) used.push_back({net, prefix_length(bits)});
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
            if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
            used.push_back({ntohl(address->sin_addr.s_addr), 32});
        }
        ::freeifaddrs(list);
    }
    return used;
}

std::string dotted(std::uint32_t address) {
    in_addr raw{htonl(address)};
    char text[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &raw, text, sizeof text);
    return text;
}

// A /30 in 10.64.0.0/10 that no route or address here touches. The first try follows from
// the PID and a counter, so that tests running side by side start from different places.
Subnet free_subnet(unsigned counter) {
    const auto used = subnets_in_use();
    const std::uint32_t base = (10u << 24) | (64u << 16);
    std::uint32_t index = (static_cast<std::uint32_t>(::getpid()) * 16 + counter) & 0xFFFFF;
    for (int tries = 0; tries < 4096; ++tries, index = (index + 1) & 0xFFFFF) {
        const Subnet candidate{base + (index << 2), 30};
        bool clash = false;
        for (const auto& subnet : used) clash = clash || overlaps(candidate, subnet);
        if (!clash) return candidate;
    }
    throw std::runtime_error("private network: no free /30 left in 10.64.0.0/10");
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

std::atomic<unsigned> networks_made{0};

}  // namespace

PrivateNetwork::PrivateNetwork(LinkKind kind, const Impairment& inward, const Impairment& outward,
                               std::optional<std::uint64_t> seed)
    : number_(networks_made++) {
    name_ = "loudnest-" + std::to_string(::getpid()) + "-" + std::to_string(number_);
    dir_ = fs::temp_directory_path() / name_;
    test::remove_test_directory(dir_);
    fs::create_directories(dir_);
    try {
        run_ip({"netns", "add", name_});
        run_ip({"-n", name_, "link", "set", "lo", "up"});
        add_link(kind, inward, outward, seed);
    } catch (...) {
        tear_down();
        throw;
    }
}

PrivateNetwork::~PrivateNetwork() { tear_down(); }

std::size_t PrivateNetwork::add_link(LinkKind kind, const Impairment& inward, const Impairment& outward,
                                     std::optional<std::uint64_t> seed) {
    const std::size_t index = links_.size();
    const std::string inside_device = (kind == LinkKind::veth ? "veth" : "tun") + std::to_string(index);
    // Interface names have at most 15 characters.
    Link& link = links_.emplace_back();
    link.outside_device = "ln" + std::to_string(::getpid()) + (kind == LinkKind::veth ? "v" : "t") +
                          std::to_string(number_) + (index > 0 ? "x" + std::to_string(index) : "");
    // The links made before are in the routes by now, so each link gets a /30 of its own.
    const Subnet subnet = free_subnet(number_);
    link.outside_address = dotted(subnet.network + 1);
    link.inside_address = dotted(subnet.network + 2);
    if (kind == LinkKind::impaired) {
        fs::create_directories(dir_ / std::to_string(index));
        link.impaired = std::make_unique<ImpairedLink>(
            ImpairedLink::Ends{name_, link.outside_device, inside_device, link.outside_address, link.inside_address},
            inward, outward, dir_ / std::to_string(index), seed);
        return index;
    }
    const std::string prefix = "/" + std::to_string(subnet.length);
    run_ip({"link", "add", link.outside_device, "type", "veth", "peer", "name", inside_device, "netns", name_});
    run_ip({"addr", "add", link.outside_address + prefix, "dev", link.outside_device});
    run_ip({"link", "set", link.outside_device, "up"});
    run_ip({"-n", name_, "addr", "add", link.inside_address + prefix, "dev", inside_device});
    run_ip({"-n", name_, "link", "set", inside_device, "up"});
    return index;
}

ImpairedLink& PrivateNetwork::link(std::size_t link) {
    if (!links_.at(link).impaired) {
        throw std::logic_error("private network " + name_ + ": link " + std::to_string(link) +
                               " is a veth pair, not an impaired link");
    }
    return *links_[link].impaired;
}

void PrivateNetwork::run_ip(const std::vector<std::string>& args) const {
    const fs::path log = dir_ / "ip.log";
    fs::remove(log);
    std::vector<std::string> argv{IP_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto status = run_tool(argv, log);
    if (status != 0) {
        throw std::runtime_error("private network: `ip " + joined(args) + "` " +
                                 (status ? "exited with " + std::to_string(*status) : std::string("took too long")) +
                                 ": " + read_text(log));
    }
}

std::vector<std::string> PrivateNetwork::command(const std::vector<std::string>& argv) const {
    // `ip netns exec` execs the program itself (it forks only in batch mode), so the PID a
    // test holds is the program's.
    std::vector<std::string> full{IP_PROGRAM, "netns", "exec", name_};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

void PrivateNetwork::run_inside(const std::function<void()>& work) const {
    // setns moves only the calling thread, so a thread of its own goes in; what it makes
    // there (sockets) stays in the namespace.
    int error = 0;
    std::exception_ptr failure;
    std::thread([&] {
        const UniqueFd ns(::open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC));
        if (!ns || ::setns(ns.get(), CLONE_NEWNET) != 0) {
            error = errno;
            return;
        }
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    }).join();
    if (error != 0) throw std::runtime_error("entering namespace " + name_ + ": " + std::strerror(error));
    if (failure) std::rethrow_exception(failure);
}

UniqueFd PrivateNetwork::socket_inside(int domain, int type) const {
    int fd = -1;
    int error = 0;
    run_inside([&] {
        fd = ::socket(domain, type | SOCK_CLOEXEC, 0);
        if (fd < 0) error = errno;
    });
    if (fd < 0) throw std::runtime_error("socket in namespace " + name_ + ": " + std::strerror(error));
    return UniqueFd(fd);
}

std::vector<int> PrivateNetwork::processes_inside() const {
    struct stat ns {};
    if (::stat(("/run/netns/" + name_).c_str(), &ns) != 0) return {};
    std::vector<int> pids;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        struct stat theirs {};
        // A process that has ended (a zombie too) has no namespace left to stat.
        if (::stat((entry.path() / "ns" / "net").c_str(), &theirs) != 0) continue;
        if (theirs.st_dev == ns.st_dev && theirs.st_ino == ns.st_ino) pids.push_back(std::stoi(pid));
    }
    return pids;
}

void PrivateNetwork::tear_down() noexcept {
    try {
        // An impaired link's devices go with its program.
        for (auto& link : links_) link.impaired.reset();
        // Only what this network started can be inside it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (auto pids = processes_inside(); !pids.empty() && std::chrono::steady_clock::now() < deadline;
             pids = processes_inside()) {
            for (int pid : pids) ::kill(pid, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Deleting one end deletes the pair at once; the namespace's own clean-up is lazy.
        for (const auto& link : links_) {
            if (::if_nametoindex(link.outside_device.c_str()) == 0) continue;
            try {
                run_ip({"link", "delete", link.outside_device});
            } catch (const std::exception&) {}
        }
        try {
            run_ip({"netns", "delete", name_});
        } catch (const std::exception&) {}
        test::remove_test_directory(dir_);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "cannot tear down the private network " << name_ << ": " << error.what();
    }
}

}  // namespace loudnest::e2e
