#pragma once
// The program's shortcuts carry its taskbar identity, so that a pinned window relaunches the
// program and not the browser. Only Windows has it; the caller's thread has COM initialised.
#include <string>

// Sets the application id of the shortcut (a ".lnk" file) when it points at the executable, and
// saves it; a shortcut of another program, or one already marked, is left as it is.
void atalhoMarcar(const std::string& atalho, const std::string& exe);
