#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace loudnest {

// The status page's templates, built into the program from the status_page folder. A
// slot is a name in double braces, "{{capture}}".
std::string_view status_page_template();
// The section that shows the browser listener's code, for the computer itself.
std::string_view status_listen_template();

// The hash source ("'sha256-...'") of the page's one inline style, worked out from the
// template when it was built in.
std::string_view status_page_style_hash();

using TemplateSlot = std::pair<std::string_view, std::string_view>;

// `text` with every slot that `slots` names replaced by its value. What the values hold is
// never read for slots, and a slot without a value is left as it is.
std::string fill_template(std::string_view text, std::initializer_list<TemplateSlot> slots);

}  // namespace loudnest
