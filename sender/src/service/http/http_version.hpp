#pragma once

namespace loudnest {

// HTTP/1.1 as the HTTP library writes versions: major times ten plus minor. The only
// version served; upgrades need it too.
inline constexpr unsigned HTTP_1_1 = 11;

}  // namespace loudnest
