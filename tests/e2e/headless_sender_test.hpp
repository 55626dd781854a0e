#pragma once

#include "support/sender_process.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace loudnest::e2e {

// A test that runs one sender without a window, on a free port.
class HeadlessSenderTest : public ::testing::Test {
protected:
    // Starts the sender with `input_args` after "--no-gui" and the port, and waits until
    // it has printed its ready lines.
    void start_sender(const std::vector<std::string>& input_args = {}) {
        port_ = test::free_port();
        std::vector<std::string> args = {"--no-gui", "--port", std::to_string(port_)};
        args.insert(args.end(), input_args.begin(), input_args.end());
        sender_.emplace(test::SenderOptions(std::move(args)));
        ASSERT_TRUE(sender_->wait_ready()) << sender_->stderr_text();
    }

    std::uint16_t port_ = 0;
    std::optional<test::SenderProcess> sender_;
};

}  // namespace loudnest::e2e
