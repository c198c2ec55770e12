#pragma once
// Slots through which the clinic network reaches folders that come after it; shell/main.cpp
// fills them at start-up. An empty slot means that part is not there.
#include <functional>

namespace gancho {
// Google Calendar: this computer became a station and serves no binding any more (called after
// gaAoTrocarPasta).
inline std::function<void()> gaLargarNaConfig;
}  // namespace gancho
