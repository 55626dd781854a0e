/*
 * Small ImGui building blocks: spacing, coloured or centred text, and a card frame that lives as
 * long as its scope. Lengths given in layout points go through points(), while sizes read back
 * from ImGui are already in toolkit units. Every style, font or wrap position pushed here is
 * popped again, by Card in its destructor.
 */
#include "gui/widgets.hpp"

#include "gui/palette.hpp"
#include "gui/ui_scale.hpp"

namespace loudnest {

void add_space(float length) { ImGui::Dummy(ImVec2(0.0f, points(length))); }

void centred_text(std::string_view text, const ImVec4& colour, ImFont* font) {
    // Pushed before measuring, since the width depends on the font.
    if (font) ImGui::PushFont(font);
    const float width = ImGui::CalcTextSize(text.data(), text.data() + text.size()).x;
    const float available = ImGui::GetContentRegionAvail().x;
    // With 300 units available, a text 100 wide moves right by 100; one that does not fit stays at
    // the left edge.
    if (width < available) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (available - width) / 2.0f);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    if (font) ImGui::PopFont();
}

void coloured_text(std::string_view text, const ImVec4& colour, ImFont* font) {
    if (font) ImGui::PushFont(font);
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    if (font) ImGui::PopFont();
}

float Card::inner_width() const { return width_ - 2 * points(MARGIN); }

// The content is drawn first on the upper channel; the frame goes underneath once
// the content's height is known.
Card::Card() : start_(ImGui::GetCursorScreenPos()), width_(ImGui::GetContentRegionAvail().x) {
    // ImGui cannot split a draw list that is already split, so cards must not be nested in one
    // window.
    ImGui::GetWindowDrawList()->ChannelsSplit(2);
    ImGui::GetWindowDrawList()->ChannelsSetCurrent(1);
    ImGui::SetCursorScreenPos(ImVec2(start_.x + points(MARGIN), start_.y + points(MARGIN)));
    // The group gathers the content into one item, whose bounds give the destructor the card's
    // height.
    ImGui::BeginGroup();
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner_width());
}

Card::~Card() {
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    const ImVec2 end(start_.x + width_, ImGui::GetItemRectMax().y + points(MARGIN));
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // Channel 0 is merged first and so lies beneath the content.
    draw->ChannelsSetCurrent(0);
    draw->AddRectFilled(start_, end, ImGui::GetColorU32(palette::CARD_BACKGROUND), points(8.0f));
    draw->AddRect(start_, end, ImGui::GetColorU32(palette::CARD_BORDER), points(8.0f), 0, points(1.0f));
    draw->ChannelsMerge();
    // Claims the whole frame as one item, bottom margin included, so the next item starts below
    // the card.
    ImGui::SetCursorScreenPos(start_);
    ImGui::Dummy(ImVec2(width_, end.y - start_.y));
}

}  // namespace loudnest
