#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace loudnest::helper {

// Where the helper's bytes go: standard output, standard error or the pipe into the sender.
// A write is blocking and whole: it returns once every byte is handed over or the output is dead.
class Output {
public:
    virtual ~Output() = default;
    virtual void write(std::span<const std::uint8_t> bytes) = 0;

    void write_text(std::string_view text) { write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}); }
};

}  // namespace loudnest::helper
