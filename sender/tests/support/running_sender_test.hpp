#pragma once

#include "support/sender_process.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace loudnest::test {

// A test against one headless sender on a free port of its own.
class RunningSenderTest : public ::testing::Test {
protected:
    void start(std::vector<std::string> args, bool pipe_stdin = false) {
        port_ = free_port();
        args.insert(args.end(), {"--no-gui", "--port", std::to_string(port_)});
        sender_ = std::make_unique<SenderProcess>(SenderOptions(args, pipe_stdin));
        ASSERT_TRUE(sender_->wait_ready());
    }
    std::string ws_target() const { return "/ws?token=" + sender_->token(); }

    std::uint16_t port_ = 0;
    std::unique_ptr<SenderProcess> sender_;
};

}  // namespace loudnest::test
