/*
 * Fills a page template in one pass from left to right: text between slots is copied, a known slot
 * gives way to its value, and the search resumes behind the slot, not inside the value.
 */
#include "service/pages/status_page_template.hpp"

namespace loudnest {

std::string fill_template(std::string_view text, std::initializer_list<TemplateSlot> slots) {
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find("{{", at);
        const std::size_t close = open == std::string_view::npos ? open : text.find("}}", open + 2);
        // A "{{" that is not closed ends the loop, and the rest is copied unchanged below.
        if (close == std::string_view::npos) break;
        const std::string_view name = text.substr(open + 2, close - open - 2);
        const TemplateSlot* slot = nullptr;
        for (const TemplateSlot& s : slots) {
            // The loop runs to the end, so of two slots with the same name the last one wins.
            if (s.first == name) slot = &s;
        }
        out.append(text.substr(at, open - at));
        if (slot) {
            out.append(slot->second);
        } else {
            out.append(text.substr(open, close + 2 - open));
        }
        at = close + 2;
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace loudnest
