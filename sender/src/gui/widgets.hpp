#pragma once

#include <imgui.h>

#include <string_view>

namespace loudnest {

// Vertical space of `length` points before the next item.
void add_space(float length);

// One line of text centred in the available width.
void centred_text(std::string_view text, const ImVec4& colour, ImFont* font = nullptr);

// Text in `colour`, wrapped at the current wrap position.
void coloured_text(std::string_view text, const ImVec4& colour, ImFont* font = nullptr);

// A framed block as wide as the available width: card background, 1-point border,
// corner radius 8, 14 points of margin inside. Text wraps at the inner margin.
// Items drawn while it lives are its content; the frame is drawn as it goes out of scope.
class Card {
public:
    Card();
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    // Width inside the margins in toolkit units, for items that would otherwise reach the window's edge.
    float inner_width() const;

private:
    static constexpr float MARGIN = 14.0f;
    ImVec2 start_;
    float width_;
};

}  // namespace loudnest
