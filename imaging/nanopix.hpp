#pragma once
// Where NanoPix keeps its data on this computer (the folder that holds "database\NanoPix.db3"),
// the folder the user chose for it, and the cleaners of NanoPix's patient fields.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// "nanopix.json" in the open account's data folder, and the folder stored there ("" for none).
std::string arqNpCfg();
std::string lerNpCfg();

// A folder the user typed or chose, made into the data folder: the database file or its
// "database" folder lead to the folder above them.
std::string npNormalizar(std::string_view pasta);
// The folder holds a database file of at least 512 bytes.
bool npValida(std::string_view pasta);
// The folders a file of NanoPix's names, longest first, without repeats (at most 4 MiB read).
std::vector<std::string> npCaminhosEmArquivo(std::string_view arquivo);
// What Windows and NanoPix's settings files suggest, in order (repeats kept).
std::vector<std::string> nanopixPastasDoSistema();
// The stored folder, "TAVIK_NANOPIX", then the system's list (kept for 60 s).
std::vector<std::string> npCandidatas();
// The first valid candidate, or "" when NanoPix's data is not on this computer.
std::string npRaiz();

// A date in one of NanoPix's layouts, as UTC; nothing when it is not one (or not after 1900).
std::optional<std::chrono::sys_seconds> npData(std::string_view texto);
// "000.000.000-00" for a valid CPF, else "".
std::string npCPF(std::string_view texto);
// "Masculino", "Feminino" or "".
std::string npSexo(std::string_view texto);
