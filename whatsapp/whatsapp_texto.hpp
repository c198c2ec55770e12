#pragma once
// Texts made acceptable to Meta and to the file system: file names of sent documents, template
// values and the filled template text.
#include <string>
#include <string_view>
#include <vector>

// The digits of a phone number or an id typed with any punctuation.
std::string waDigitos(std::string_view texto);

// The last path element (at "/" and "\"), without the characters file systems refuse, ending in
// ".pdf" and at most 150 bytes, cut on a UTF-8 character boundary; "documento.pdf" when nothing
// is left.
std::string nomeSeguro(std::string_view nome);
// Portuguese accented letters as plain ones, double quotes dropped, anything else above ASCII
// as "_": a file name every multipart reader takes.
std::string semAcento(std::string_view texto);
// One template value: blanks folded to single spaces, trimmed, "-" when empty, at most 900 code
// points.
std::string waParam(std::string_view texto);
// The template body with "{{1}}", "{{2}}" ... replaced by the values in order; placeholders without
// a value stay.
std::string montar(std::string_view corpo, const std::vector<std::string>& valores);
