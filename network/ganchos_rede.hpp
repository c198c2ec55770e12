#pragma once
// Slots through which the clinic network reaches what it reads of other parts; shell/main.cpp
// fills them at start-up. An empty slot answers "no": sync off, assistant off, nothing to give up.
#include <functional>

namespace gancho {
// Sync is on for the open folder, as its state file says.
inline std::function<bool()> scLigadaArquivo;
// The assistant's settings of the open account are loaded and switched on.
inline std::function<bool()> tolviConfigLigada;
// The calendar: this computer gives up its professionals in the shared calendar settings (it
// became a station).
inline std::function<void()> gaLargarNaConfig;
}  // namespace gancho
