#pragma once

#include "core/unique_fd.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace loudnest::e2e {

// A network namespace of the test's own, joined to the test's namespace by a veth pair with
// private IPv4 addresses, so that a program inside is reached the way a phone reaches it:
// at an address that is not loopback. Inside there is only `lo` and the link, so a sender
// started there takes the inside address as its LAN address.
//
// Released (also when the test failed): every process still inside is killed by PID, then
// the link and the namespace are deleted. A test that crashes leaves them behind, named
// after its PID.
class PrivateNetwork {
public:
    PrivateNetwork();
    ~PrivateNetwork();
    PrivateNetwork(const PrivateNetwork&) = delete;
    PrivateNetwork& operator=(const PrivateNetwork&) = delete;

    // The namespace's name, as `ip netns` knows it (test::SenderOptions::netns takes it).
    const std::string& name() const { return name_; }
    // The address of the namespace's end of the link, and of the test's end.
    const std::string& inside_address() const { return inside_address_; }
    const std::string& outside_address() const { return outside_address_; }
    // The test's end of the link, an interface in the test's namespace.
    const std::string& outside_device() const { return outside_device_; }

    // `argv` made to run inside the namespace; the process keeps the PID it is started with.
    std::vector<std::string> command(const std::vector<std::string>& argv) const;
    // A socket of the namespace (socket(2) arguments), for a test to bind or connect inside.
    UniqueFd socket_inside(int domain, int type) const;
    // The PIDs of the processes in the namespace now.
    std::vector<int> processes_inside() const;

private:
    void run_ip(const std::vector<std::string>& args) const;
    void tear_down() noexcept;

    std::filesystem::path dir_;
    std::string name_;
    std::string outside_device_;
    std::string outside_address_;
    std::string inside_address_;
};

}  // namespace loudnest::e2e
