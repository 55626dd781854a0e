#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace loudnest::capture {

// Where the helper's bytes go: standard output, standard error or the pipe into the sender.
// A write is blocking and whole: it returns once every byte is handed over or the handle is dead.
class FileHandle {
public:
    virtual ~FileHandle() = default;
    virtual void writeData(std::span<const std::uint8_t> bytes) = 0;

    void writeText(std::string_view text) {
        writeData({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    }
};

}  // namespace loudnest::capture
