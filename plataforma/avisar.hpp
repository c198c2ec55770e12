#pragma once
// Message boxes: a modal warning box on Windows; elsewhere a warning dialog when there is a
// screen, always the log and standard error.
#include <string>

// Shows the text with the caption, an OK button and the warning icon, and returns when the user
// closes it.
void avisar(const std::string& texto, const std::string& titulo = "Tavik");

// A screen the user sees: Windows' interactive window station, or a graphical session (X11 or
// Wayland) elsewhere.
bool temTela();
