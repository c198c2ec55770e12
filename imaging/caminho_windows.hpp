#pragma once
// Paths as the Windows programs whose files we read write them: drive letters ("C:\x"), UNC
// ("\\servidor\pasta"), either separator, letters compared without regard to case. A POSIX
// absolute path ("/x", a folder chosen on this computer) goes through the same helpers and keeps
// its slashes.
#include <string>
#include <string_view>

// Without white space, then without double quotes at either end, then without white space again.
std::string winAparar(std::string_view s);
// A POSIX path: it begins with "/".
bool ehPosix(std::string_view s);
// "X:\", "X:/" or "\\" / "//" at the start; or a POSIX path.
bool winAbsoluto(std::string_view s);
// Holds ":\" somewhere.
bool winTemDoisPontosBarra(std::string_view s);
// Separators made one kind (backslash, or slash for a POSIX path), doubled ones merged, "." and
// ".." resolved without climbing above the root, no separator at the end but after a root.
std::string winLimpar(std::string_view s);
// a and b joined by one separator and cleaned; b empty gives a cleaned.
std::string winJuntar(std::string_view a, std::string_view b);
// The folder that holds the last element; a root stays itself; a bare name gives ".".
std::string winPai(std::string_view s);
// The last element (after the last backslash or slash); a root gives the root.
std::string winUltimo(std::string_view s);
// Equal without regard to the case of ASCII letters.
bool winIguais(std::string_view a, std::string_view b);
