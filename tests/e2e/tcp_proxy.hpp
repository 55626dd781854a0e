#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace loudnest::e2e {

// A loopback TCP relay in front of a server, so that a test can cut a client's
// connections the way a network drop would. Runs on a thread of its own.
class TcpProxy {
public:
    // Relays to `target_host` (an IP address) at `target_port`.
    explicit TcpProxy(std::uint16_t target_port, std::string target_host = "127.0.0.1");
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    std::uint16_t port() const { return port_; }
    // Resets every relayed connection and refuses new ones until `restore`.
    void cut();
    void restore();

private:
    struct Link;
    void accept();
    // Runs `work` on the relay's thread and waits for it.
    void on_thread(std::function<void()> work);

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::uint16_t target_port_;
    boost::asio::ip::address target_host_;
    std::uint16_t port_ = 0;
    bool refusing_ = false;  // relay thread only
    std::vector<std::weak_ptr<Link>> links_;  // relay thread only
    std::thread thread_;
};

}  // namespace loudnest::e2e
