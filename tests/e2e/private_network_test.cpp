#include "private_network.hpp"
#include "pulse_daemon.hpp"

#include "support/http_client.hpp"
#include "support/sender_process.hpp"

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace json = boost::json;
namespace fs = std::filesystem;

namespace loudnest::e2e {
namespace {

bool same_namespace(pid_t pid, const std::string& netns) {
    struct stat theirs {
    }, ours{};
    return ::stat(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), &theirs) == 0 &&
           ::stat(("/run/netns/" + netns).c_str(), &ours) == 0 && theirs.st_dev == ours.st_dev &&
           theirs.st_ino == ours.st_ino;
}

class PrivateNetworkTest : public ::testing::TestWithParam<LinkKind> {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    }
};

INSTANTIATE_TEST_SUITE_P(Links, PrivateNetworkTest, ::testing::Values(LinkKind::veth, LinkKind::impaired),
                         [](const auto& info) { return info.param == LinkKind::veth ? "Veth" : "WiFi"; });

// Through the impaired link with its Wi-Fi defaults too: TCP carries the stream over loss
// and jitter, as it must for a phone.
TEST_P(PrivateNetworkTest, SenderInsideIsReachedAtItsPrivateAddressOnly) {
    PrivateNetwork network(GetParam());
    const std::uint16_t port = test::free_port();
    test::SenderOptions options({"--no-gui", "--port", std::to_string(port), "--input", "mock"});
    options.netns = network.name();
    test::SenderProcess sender(options);
    ASSERT_TRUE(sender.wait_ready()) << sender.stderr_text();

    // The PID held is the sender itself, inside, so it can be ended by PID.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(sender.pid()) + "/exe"), fs::path(LOUDNEST_SENDER_BIN));
    EXPECT_TRUE(same_namespace(sender.pid(), network.name()));
    // Inside, the link is the only interface besides lo: its address is the LAN address.
    const std::string service = "http://" + network.inside_address() + ":" + std::to_string(port);
    EXPECT_EQ(sender.stdout_lines().at(1), "Local service: " + service);
    EXPECT_TRUE(sender.payload().starts_with("loudnest://connect?host=" + network.inside_address() + "&"))
        << sender.payload();

    const auto reply = test::http_request(network.inside_address(), port, "GET", "/health");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(json::parse(reply.body).as_object().at("status").as_string(), "ok");

    test::WsClient client(network.inside_address(), port, "/ws?token=" + sender.token());
    const auto format = client.read();
    ASSERT_TRUE(format && !format->binary);
    for (int chunk = 0; chunk < 3; ++chunk) {
        const auto message = client.read();
        ASSERT_TRUE(message && message->binary);
        EXPECT_EQ(message->data.size(), 7680u);
    }

    // The test's own loopback is not the namespace's.
    EXPECT_THROW(test::http_request(port, "GET", "/health"), std::exception);
}

TEST_P(PrivateNetworkTest, LeavesNoNamespaceLinkOrProcessBehind) {
    std::string name;
    std::vector<std::string> devices;
    pid_t link = 0;
    std::optional<Child> inside;  // outlives the network, as a test's own handle may
    {
        // A second link of the other kind beside the first.
        PrivateNetwork network(GetParam());
        network.add_link(GetParam() == LinkKind::veth ? LinkKind::impaired : LinkKind::veth);
        name = network.name();
        devices = {network.outside_device(0), network.outside_device(1)};
        link = network.link(GetParam() == LinkKind::veth ? 1 : 0).pid();
        inside.emplace(network.command({"/bin/sleep", "60"}), fs::temp_directory_path() / (name + "-sleep.log"));
        ASSERT_TRUE(fs::exists("/run/netns/" + name));
        for (const auto& device : devices) ASSERT_NE(::if_nametoindex(device.c_str()), 0u) << device;
        for (int tries = 0; tries < 500 && !same_namespace(inside->pid(), name); ++tries) ::usleep(10'000);
        ASSERT_EQ(network.processes_inside(), std::vector<int>{inside->pid()});
    }
    EXPECT_EQ(inside->wait(std::chrono::seconds(5)), 128 + SIGKILL);
    EXPECT_FALSE(fs::exists("/run/netns/" + name));
    for (const auto& device : devices) EXPECT_EQ(::if_nametoindex(device.c_str()), 0u) << device;
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(link))) << "the link's program lives on";
    fs::remove(fs::temp_directory_path() / (name + "-sleep.log"));
}

}  // namespace
}  // namespace loudnest::e2e
