#pragma once

#include <boost/json/object.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace loudnest::test {

// The sender's /health document.
boost::json::object health(std::uint16_t port);

// Polls /health until `done` holds, for at most ten seconds; the last document read.
boost::json::object wait_for_health(std::uint16_t port, const std::function<bool(const boost::json::object&)>& done);

// "last_audio_error", or "<none>" when it is null.
std::string last_error(const boost::json::object& doc);

}  // namespace loudnest::test
