#pragma once
// Names and labels of patients as the sensor programs get them: cleaned for a program's field,
// split into first name and the rest, and the form in which two spellings of one name compare
// equal.
#include <string>
#include <string_view>
#include <utility>

// Letters, digits, non-spacing marks, ', - and . kept, everything else a space; spaces collapsed,
// the ends trimmed; at most n characters.
std::string psTexto(std::string_view texto, int n);
// (first word, the other words joined by single spaces); one word or none: ("", the text).
std::pair<std::string, std::string> psSepararNome(std::string_view texto);
// Lower case, Portuguese accents and cedilla folded, apostrophes dropped, words of letters and
// digits joined by single spaces.
std::string psNormNome(std::string_view texto);
