#include "private_network.hpp"

#include "support/http_client.hpp"
#include "support/sender_process.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace loudnest::e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

sockaddr_in address_of(const std::string& host, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
    return address;
}

std::uint16_t bind_to(int fd, const std::string& host) {
    sockaddr_in address = address_of(host, 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("bind " + host);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

void connect_to(int fd, const std::string& host, std::uint16_t port) {
    const sockaddr_in address = address_of(host, port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("connect " + host + ": " + std::strerror(errno));
    }
}

// One UDP socket on each end of the link, each connected to the other.
struct UdpEnds {
    UniqueFd outside;
    UniqueFd inside;

    explicit UdpEnds(const PrivateNetwork& network)
        : outside(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), inside(network.socket_inside(AF_INET, SOCK_DGRAM)) {
        const auto outside_port = bind_to(outside.get(), network.outside_address());
        const auto inside_port = bind_to(inside.get(), network.inside_address());
        connect_to(outside.get(), network.inside_address(), inside_port);
        connect_to(inside.get(), network.outside_address(), outside_port);
    }
};

// Times on the clock that the kernel stamps received datagrams with.
using Stamp = std::chrono::system_clock::time_point;

Stamp stamp(const timespec& time) {
    return Stamp(std::chrono::duration_cast<Stamp::duration>(std::chrono::seconds(time.tv_sec) +
                                                             std::chrono::nanoseconds(time.tv_nsec)));
}

struct Arrival {
    std::uint32_t number;
    Stamp sent;
    Stamp came;  // when the kernel took it in, however late this test read it
    Clock::duration took() const { return came - sent; }
};

// Sends `count` numbered datagrams from `from` to `to`, one every `interval`, running
// `before(n)` before the n-th, and takes them in as they come; what arrived, in arrival order.
// Both ends share this machine's clock, so each one-way time is measured directly.
std::vector<Arrival> send_through(int from, int to, std::uint32_t count, Clock::duration interval,
                                  const std::function<void(std::uint32_t)>& before = {}) {
    struct Probe {
        std::uint32_t number;
        Stamp::rep sent;
    };
    const int on = 1;
    ::setsockopt(to, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    std::vector<Arrival> arrivals;
    const auto start = Clock::now();
    auto quiet_until = start;
    for (std::uint32_t next = 0; next < count || Clock::now() < quiet_until;) {
        const auto now = Clock::now();
        if (next < count && now >= start + next * interval) {
            if (before) before(next);
            const Probe probe{next++, std::chrono::system_clock::now().time_since_epoch().count()};
            ::send(from, &probe, sizeof probe, 0);
            // Longer than any delay here, so the last packets are in.
            quiet_until = Clock::now() + 500ms;
            continue;
        }
        const auto wake = next < count ? start + next * interval : quiet_until;
        pollfd fd{to, POLLIN, 0};
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(wake - now);
        if (::poll(&fd, 1, static_cast<int>(std::max<std::int64_t>(wait.count(), 0))) <= 0) continue;
        Probe probe{};
        iovec data{&probe, sizeof probe};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(to, &message, 0) != sizeof probe) continue;
        const cmsghdr* header = CMSG_FIRSTHDR(&message);
        if (header == nullptr || header->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec came{};
        std::memcpy(&came, CMSG_DATA(header), sizeof came);
        arrivals.push_back({probe.number, Stamp(Stamp::duration(probe.sent)), stamp(came)});
    }
    return arrivals;
}

// The one-way time that the share `q` of the packets took at most.
Clock::duration took_at(std::vector<Arrival> arrivals, double q) {
    std::sort(arrivals.begin(), arrivals.end(), [](const auto& a, const auto& b) { return a.took() < b.took(); });
    return arrivals.at(static_cast<std::size_t>(q * static_cast<double>(arrivals.size() - 1))).took();
}

Clock::duration median_took(const std::vector<Arrival>& arrivals) { return took_at(arrivals, 0.5); }

bool in_sent_order(const std::vector<Arrival>& arrivals) {
    return std::is_sorted(arrivals.begin(), arrivals.end(),
                          [](const auto& a, const auto& b) { return a.number < b.number; });
}

// Round trips as TCP's handshake takes them: connect() returns when the SYN-ACK is back.
// The listening socket inside answers in the kernel, without a program.
Clock::duration median_connect_time(const PrivateNetwork& network, int tries, std::size_t link = 0) {
    const UniqueFd listener = network.socket_inside(AF_INET, SOCK_STREAM);
    const auto port = bind_to(listener.get(), network.inside_address(link));
    ::listen(listener.get(), tries);
    std::vector<Clock::duration> times;
    for (int i = 0; i < tries; ++i) {
        const UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const auto start = Clock::now();
        connect_to(client.get(), network.inside_address(link), port);
        times.push_back(Clock::now() - start);
        const UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

Impairment delayed(std::chrono::milliseconds delay, std::chrono::milliseconds jitter = 0ms) {
    Impairment settings;
    settings.delay = delay;
    settings.jitter = jitter;
    return settings;
}

class ImpairedLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    }
};

// The timers of a loaded 2-core machine wake late, never early: each bound is tight below
// and loose above, looser for a single event than for a median.
constexpr auto LATE = 20ms;
constexpr auto LATE_ONCE = 100ms;

TEST_F(ImpairedLinkTest, EachDirectionKeepsItsOwnDelay) {
    PrivateNetwork network(LinkKind::impaired, delayed(20ms), delayed(2ms), 1);
    UdpEnds ends(network);
    const auto inward = send_through(ends.outside.get(), ends.inside.get(), 50, 10ms);
    const auto outward = send_through(ends.inside.get(), ends.outside.get(), 50, 10ms);
    ASSERT_EQ(inward.size(), 50u);
    ASSERT_EQ(outward.size(), 50u);
    EXPECT_GE(median_took(inward), 20ms);
    EXPECT_LE(median_took(inward), 20ms + LATE);
    EXPECT_GE(median_took(outward), 2ms);
    EXPECT_LE(median_took(outward), 2ms + LATE);
    const auto rtt = median_connect_time(network, 20);
    EXPECT_GE(rtt, 22ms);
    EXPECT_LE(rtt, 22ms + LATE);

    // Changed while it runs.
    network.link().set(Direction::both, delayed(40ms));
    EXPECT_GE(median_connect_time(network, 10), 80ms);
}

TEST_F(ImpairedLinkTest, WiFiJitterSpreadsDelaysButKeepsOrder) {
    Impairment jittery = Impairment::wifi();
    jittery.loss_percent = 0;
    PrivateNetwork network(LinkKind::impaired, jittery, Impairment{}, 2);
    UdpEnds ends(network);
    // Audio's pace: one packet each 20 ms.
    const auto arrivals = send_through(ends.outside.get(), ends.inside.get(), 100, 20ms);
    ASSERT_EQ(arrivals.size(), 100u);
    EXPECT_TRUE(in_sent_order(arrivals));
    // Draws from -25 to 35 ms, those below 0 sent at once: a tenth of the packets within
    // 5 ms and a tenth beyond 25 ms, and hardly one beyond 35 ms but for the machine's
    // own lateness.
    EXPECT_LE(took_at(arrivals, 0.1), 5ms + LATE / 4);
    EXPECT_GE(took_at(arrivals, 0.9), 25ms);
    EXPECT_LE(took_at(arrivals, 0.9), 35ms + LATE);
}

TEST_F(ImpairedLinkTest, LossAndCutShowInTheCounts) {
    Impairment lossy;
    lossy.loss_percent = 20;
    PrivateNetwork network(LinkKind::impaired, lossy, Impairment{}, 3);
    UdpEnds ends(network);
    const auto arrivals = send_through(ends.outside.get(), ends.inside.get(), 500, 1ms);
    const auto counts = network.link().counts(Direction::inward);
    EXPECT_EQ(counts.received, 500u);
    EXPECT_EQ(counts.lost, 500u - arrivals.size());
    EXPECT_EQ(counts.delivered, arrivals.size());
    EXPECT_NEAR(static_cast<double>(arrivals.size()), 400, 40);

    network.link().set(Direction::inward, Impairment{});
    network.link().cut(Direction::inward);
    EXPECT_TRUE(send_through(ends.outside.get(), ends.inside.get(), 20, 1ms).empty());
    EXPECT_EQ(network.link().counts(Direction::inward).cut, 20u);
    EXPECT_EQ(send_through(ends.inside.get(), ends.outside.get(), 20, 1ms).size(), 20u) << "the other way is not cut";
    network.link().restore(Direction::inward);
    EXPECT_EQ(send_through(ends.outside.get(), ends.inside.get(), 20, 1ms).size(), 20u);
}

TEST_F(ImpairedLinkTest, StallHoldsTrafficForItsLengthThenReleasesIt) {
    PrivateNetwork network(LinkKind::impaired, Impairment{}, Impairment{});
    UdpEnds ends(network);
    Stamp asked;
    const auto arrivals = send_through(ends.outside.get(), ends.inside.get(), 200, 5ms, [&](std::uint32_t n) {
        if (n != 60) return;
        asked = std::chrono::system_clock::now();
        network.link().stall(Direction::inward, 300ms);
    });
    ASSERT_EQ(arrivals.size(), 200u) << "a stall holds packets, it does not drop them";
    EXPECT_TRUE(in_sent_order(arrivals));
    // The first packet after the stall began waited it out; the ones after it were let go
    // with it, and the traffic went on at its pace.
    EXPECT_GE(arrivals[60].came - asked, 300ms);
    EXPECT_LE(arrivals[60].came - asked, 300ms + LATE_ONCE);
    EXPECT_LE(arrivals[100].came - arrivals[60].came, LATE_ONCE);
    EXPECT_LE(median_took({arrivals.begin() + 150, arrivals.end()}), LATE);
}

// What a phone on Wi-Fi lives through: the sender's stream over TCP stops for the stall and
// goes on after it, nothing lost.
TEST_F(ImpairedLinkTest, SenderStreamWaitsOutAStall) {
    PrivateNetwork network(LinkKind::impaired, Impairment{}, Impairment{});
    const std::uint16_t port = test::free_port();
    test::SenderOptions options({"--no-gui", "--port", std::to_string(port), "--input", "mock"});
    options.netns = network.name();
    test::SenderProcess sender(options);
    ASSERT_TRUE(sender.wait_ready()) << sender.stderr_text();
    test::WsClient client(network.inside_address(), port, "/ws?token=" + sender.token());
    ASSERT_TRUE(client.read());  // the format message

    auto next_chunk = [&] {
        const auto message = client.read();
        EXPECT_TRUE(message && message->binary && message->data.size() == 7680u);
        return Clock::now();
    };
    for (int chunk = 0; chunk < 10; ++chunk) next_chunk();
    const auto asked = Clock::now();
    network.link().stall(Direction::both, 300ms);
    // Whatever was already on its way may come first; then nothing until the stall ends.
    Clock::duration longest_gap{};
    auto last = asked;
    for (int chunk = 0; chunk < 51; ++chunk) {
        const auto came = next_chunk();
        longest_gap = std::max(longest_gap, came - last);
        last = came;
    }
    EXPECT_GE(longest_gap, 250ms);
    EXPECT_LE(longest_gap, 300ms + LATE_ONCE);
    // 51 chunks of 20 ms after the stall began: the sender kept pace and the link let it through.
    EXPECT_LE(last - asked, 300ms + 51 * 20ms + LATE_ONCE);
}

// Two listeners of one sender, one of them behind a slower link.
TEST_F(ImpairedLinkTest, LinksIntoOneNamespaceKeepTheirOwnDelays) {
    PrivateNetwork network(LinkKind::veth);
    const auto slow = network.add_link(LinkKind::impaired, delayed(20ms), Impairment{});
    const std::uint16_t port = test::free_port();
    test::SenderOptions options({"--no-gui", "--port", std::to_string(port), "--input", "mock"});
    options.netns = network.name();
    test::SenderProcess sender(options);
    ASSERT_TRUE(sender.wait_ready()) << sender.stderr_text();
    EXPECT_EQ(sender.stdout_lines().at(1),
              "Local service: http://" + network.inside_address(0) + ":" + std::to_string(port));
    for (const std::size_t link : {std::size_t{0}, slow}) {
        EXPECT_EQ(test::http_request(network.inside_address(link), port, "GET", "/health").status, 200) << link;
    }
    EXPECT_LE(median_connect_time(network, 10, 0), LATE);
    EXPECT_GE(median_connect_time(network, 10, slow), 20ms);
    EXPECT_LE(median_connect_time(network, 10, slow), 20ms + LATE);
}

}  // namespace
}  // namespace loudnest::e2e
