#pragma once

#include "service/broadcast/listen_codec.hpp"

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace loudnest {

// The "token" parameter of a query string, or why the query is refused; whether the
// client asks for the timed stream ("timing=1"), and in which codec ("codec=opus"; a name
// the sender does not know stands for PCM).
struct WsQuery {
    std::optional<std::string> token;
    std::string rejection;  // set when token is absent
    bool timing = false;
    ListenCodec codec = ListenCodec::Pcm;
};

WsQuery parse_ws_query(std::string_view target);

// Empty when the request is a proper WebSocket upgrade, else the reason it is not.
std::string upgrade_rejection(const boost::beast::http::request<boost::beast::http::string_body>& request);

// A proper upgrade request that this connection still cannot upgrade (answered 426).
bool cannot_upgrade(const boost::beast::http::request<boost::beast::http::string_body>& request);

// Whole-string comparison whose time does not depend on where the strings differ.
bool tokens_equal(std::string_view expected, std::string_view given);

}  // namespace loudnest
