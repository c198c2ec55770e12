#pragma once
// How the assistant's side compares names: accents folded, lower case, white space collapsed.
#include <string>
#include <string_view>

// The comparison form: only the accents of Portuguese are folded; double quotes are dropped.
std::string tolviNorm(std::string_view texto);
// The comparison form, where every name for a cleaning counts as "Raspagem/profilaxia".
std::string tolviNormProc(std::string_view nome);
// Leading and trailing white space removed, inner runs made one space; nothing else changes.
std::string tolviColapsar(std::string_view texto);
