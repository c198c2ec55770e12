#pragma once
// The system's version as reports and sign-ins send it, in place of the Windows version text.
#include <string>

// "<PRETTY_NAME of os-release> (<kernel release>)", or "Linux" when neither is known.
std::string versaoWindows();
