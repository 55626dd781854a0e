#pragma once

#include <boost/beast/http/fields.hpp>

#include <string_view>

namespace loudnest {

// Request framing that a proxy in front of the sender could read differently from the sender
// itself. Such a request is refused whole (400, connection closed) rather than guessed at.

// The raw head (request line and header lines, up to the empty line) continues a header line
// on the next one (obs-fold).
bool has_folded_header_line(std::string_view head);

// Transfer-Encoding is absent, or given once with `chunked` as its last coding.
bool transfer_encoding_is_acceptable(const boost::beast::http::fields& fields);

}  // namespace loudnest
