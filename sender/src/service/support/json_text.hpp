#pragma once

#include <string>
#include <string_view>

namespace loudnest {

// JSON written straight into a string, keys in the order given.

void append_json_string(std::string& out, std::string_view text);

// Shortest text that reads back as the same float32; null when not finite.
void append_json_float(std::string& out, float value);

// Writes the braces around its lifetime and the commas between keys.
class JsonObject {
public:
    explicit JsonObject(std::string& out) : out_(out) { out_ += '{'; }
    ~JsonObject() { out_ += '}'; }

    std::string& key(std::string_view name) {
        if (!first_) out_ += ',';
        first_ = false;
        append_json_string(out_, name);
        out_ += ':';
        return out_;
    }

private:
    std::string& out_;
    bool first_ = true;
};

}  // namespace loudnest
