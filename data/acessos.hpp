#pragma once
// The access log ("acessos") is only ever merged, never shortened: one record per day and device,
// whose "ev" list grows on every computer.
#include <string>
#include <string_view>

// The union of two access-log records: the stored members, incoming members the stored record
// lacks, and the "ev" entries merged by "id" (the greater "t2" text and "n" number win).
std::string acessoJuntar(std::string_view guardado, std::string_view novo);

// The new document with every access-log record of the old one carried into it.
std::string acessosNaTroca(std::string_view velho, std::string_view novo);
