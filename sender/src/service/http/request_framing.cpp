/*
 * Answers two yes-or-no questions about a request's framing, one from the raw head text and one
 * from the parsed fields.
 */
#include "service/http/request_framing.hpp"

#include <boost/beast/core/string.hpp>

namespace loudnest {

bool has_folded_header_line(std::string_view head) {
    // In "A: b\r\n c" the line break is at 4 and the byte at 6 is a space, so the line is folded.
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
        if (at + 2 >= head.size()) break;
        const char next = head[at + 2];
        if (next == ' ' || next == '\t') return true;
    }
    return false;
}

bool transfer_encoding_is_acceptable(const boost::beast::http::fields& fields) {
    const auto [first, last] = fields.equal_range(boost::beast::http::field::transfer_encoding);
    if (first == last) return true;
    // A repeated field is refused even if its last line ends in chunked.
    if (std::next(first) != last) return false;
    std::string_view codings = first->value();
    const auto comma = codings.rfind(',');
    // Only the last coding counts: "gzip, chunked" leaves " chunked", which is trimmed and
    // accepted, while "chunked, gzip" is refused.
    std::string_view final_coding = comma == std::string_view::npos ? codings : codings.substr(comma + 1);
    while (!final_coding.empty() && (final_coding.front() == ' ' || final_coding.front() == '\t')) {
        final_coding.remove_prefix(1);
    }
    while (!final_coding.empty() && (final_coding.back() == ' ' || final_coding.back() == '\t')) {
        final_coding.remove_suffix(1);
    }
    return boost::beast::iequals(final_coding, "chunked");
}

}  // namespace loudnest
