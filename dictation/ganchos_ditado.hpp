#pragma once
// Slots through which dictation reaches the account folder's state; shell/main.cpp fills them.
#include <functional>

namespace gancho {
inline std::function<bool()> contaPorteiro;  // true while no account is open
}  // namespace gancho
