#pragma once

#include <optional>
#include <string_view>

namespace loudnest {

// What a chunk's payload is on a connection: the PCM as captured, or the room's Opus packet.
enum class ListenCodec { Pcm, Opus };

// The name in the format message, /receivers, /metrics and the window.
std::string_view listen_codec_name(ListenCodec codec);

// The codec a client's "codec" parameter names; nothing for a name the sender does not know.
std::optional<ListenCodec> parse_listen_codec(std::string_view name);

}  // namespace loudnest
