#pragma once

#include <string>
#include <string_view>

namespace loudnest {

// A short name for the device behind a User-Agent: "Android · Chrome", "iPhone · Safari",
// "Loudnest app", else its first product token ("curl/8.1" gives "curl").
std::string device_label(std::string_view user_agent);

}  // namespace loudnest
