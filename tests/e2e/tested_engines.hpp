#pragma once

#include "browser_page.hpp"

namespace loudnest::e2e {

// Firefox and WebKit add minutes to a run: the plain build plays in every engine, the
// sanitizer builds keep to Chromium (EVERY_BROWSER_ENGINE comes from the build).
#ifdef EVERY_BROWSER_ENGINE
inline constexpr Engine TESTED_ENGINES[] = {Engine::chromium, Engine::firefox, Engine::webkit};
#else
inline constexpr Engine TESTED_ENGINES[] = {Engine::chromium};
#endif

}  // namespace loudnest::e2e
