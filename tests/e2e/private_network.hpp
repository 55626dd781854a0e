#pragma once

#include "core/unique_fd.hpp"
#include "impaired_link.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace loudnest::e2e {

// What joins the private network to the test's namespace: a plain veth pair, or the
// impaired link (impaired_link.hpp), which behaves like Wi-Fi.
enum class LinkKind { veth, impaired };

// A network namespace of the test's own, joined to the test's namespace by a point-to-point
// link with private IPv4 addresses, so that a program inside is reached the way a phone
// reaches it: at an address that is not loopback. Inside there are only `lo` and the links,
// so a sender started there takes the first link's inside address as its LAN address.
//
// More links can join the same namespace, each with addresses of its own: a client reaches
// the program inside through the link whose inside address it connects to, so two listeners
// can sit behind two different links (one of them slower, say).
//
// Released (also when the test failed): the impaired link's program is ended, every process
// still inside is killed by PID, then the links and the namespace are deleted. A test that
// crashes leaves the namespace and its veth pairs behind, named after its PID.
class PrivateNetwork {
public:
    // `inward` (towards the namespace) and `outward` apply to the impaired link only.
    explicit PrivateNetwork(LinkKind kind = LinkKind::veth, const Impairment& inward = Impairment::wifi(),
                            const Impairment& outward = Impairment::wifi(),
                            std::optional<std::uint64_t> seed = std::nullopt);
    ~PrivateNetwork();
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;

    // Another link into the namespace; its number for the calls below (the first is 0).
    std::size_t add_link(LinkKind kind, const Impairment& inward = Impairment::wifi(),
                         const Impairment& outward = Impairment::wifi(),
                         std::optional<std::uint64_t> seed = std::nullopt);

    // The namespace's name, as `ip netns` knows it (test::SenderOptions::netns takes it).
    const std::string& name() const { return name_; }
    // The address of the namespace's end of a link, and of the test's end.
    // Where its links keep their logs; removed when it goes.
    const std::filesystem::path& dir() const { return dir_; }
    const std::string& inside_address(std::size_t link = 0) const { return links_.at(link).inside_address; }
    const std::string& outside_address(std::size_t link = 0) const { return links_.at(link).outside_address; }
    // The test's end of a link, an interface in the test's namespace.
    const std::string& outside_device(std::size_t link = 0) const { return links_.at(link).outside_device; }
    // An impaired link, to change while it runs; throws std::logic_error on a veth pair.
    ImpairedLink& link(std::size_t link = 0);

    // `argv` made to run inside the namespace; the process keeps the PID it is started with.
    std::vector<std::string> command(const std::vector<std::string>& argv) const;
    // A socket of the namespace (socket(2) arguments), for a test to bind or connect inside.
    UniqueFd socket_inside(int domain, int type) const;
    // Runs `work` on a thread of its own inside the namespace, e.g. a request to the sender's
    // loopback address; throws where the thread cannot go in.
    void run_inside(const std::function<void()>& work) const;
    // The PIDs of the processes in the namespace now.
    std::vector<int> processes_inside() const;

private:
    void run_ip(const std::vector<std::string>& args) const;
    void tear_down() noexcept;

    struct Link {
        std::string outside_device;
        std::string outside_address;
        std::string inside_address;
        std::unique_ptr<ImpairedLink> impaired;  // none for a veth pair
    };

    std::filesystem::path dir_;
    std::string name_;
    unsigned number_ = 0;  // among the networks this process made
    std::vector<Link> links_;
};

}  // namespace loudnest::e2e
