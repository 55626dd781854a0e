#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace loudnest::test {

// The running processes below this one (children, their children...) that started with
// `entry` ("NAME=value") in their environment: what a test launched against a service of its
// own, since everything it starts inherits the variables that point at that service.
std::vector<pid_t> descendants_with_env(const std::string& entry);

// Kills those processes and waits, up to `limit`, until none of them runs any more (a zombie
// its parent has not reaped yet runs no more). Whether they all ended.
bool end_descendants_with_env(const std::string& entry, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace loudnest::test
