#pragma once
// Message boxes: a warning dialog when there is a screen, always the log and standard error.
#include <string>

// Shows the text with the caption and returns when the user closes it.
void avisar(const std::string& texto, const std::string& titulo = "Tavik");

// A graphical session is there (X11 or Wayland).
bool temTela();
