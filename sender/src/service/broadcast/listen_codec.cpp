/*
 * Translates listen codecs to names and back; parsing compares whole names case-sensitively, so an
 * unknown spelling gives nullopt rather than a default.
 */
#include "service/broadcast/listen_codec.hpp"

#include "core/stream_format.hpp"

namespace loudnest {

std::string_view listen_codec_name(ListenCodec codec) { return codec == ListenCodec::Opus ? "opus" : CODEC; }

std::optional<ListenCodec> parse_listen_codec(std::string_view name) {
    if (name == "opus") return ListenCodec::Opus;
    if (name == CODEC) return ListenCodec::Pcm;
    return std::nullopt;
}

}  // namespace loudnest
