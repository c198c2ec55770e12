#pragma once
// The clinic data file "dados.json": its form, the copy held in memory, its revision and change
// log, and the write path with its safety copies.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/erro.hpp"

// The collections, in the order they are processed.
inline constexpr std::array<std::string_view, 7> colecoesDados = {"patients", "appts", "config", "fin",
                                                                  "wa",       "mat",   "acessos"};
bool colecaoConhecida(std::string_view k);

// Record id to the record's compact JSON text, as it will be written.
using Colecao = std::map<std::string, std::string>;

struct EntradaMudanca {
  int64_t rev;
  std::string k, id;
};

// Everything below is read and changed only with bancoTrava held, and read only after
// bancoCarregar returned no error. Other subsystems read bancoColecoes and bancoRev and never
// write them: changes go through aplicarMudancasDe or a full replacement.
extern std::mutex bancoTrava;
extern bool bancoCarregado;  // the folder switch clears it so the next user loads the new folder
extern bool bancoVazio;      // no file existed at the last load and nothing was written since
extern std::map<std::string, std::string> bancoDoc;  // top-level members, compact texts
extern std::map<std::string, Colecao> bancoColecoes;  // always the seven once loaded
extern int64_t bancoRev;
extern int64_t bancoPiso;  // a change feed from below bancoPiso - 1 cannot be answered
extern std::deque<EntradaMudanca> bancoMudancas;  // oldest first

std::string arqDados();
std::string arqAnterior();

bool dadosValidos(std::string_view bytes);
bool dadosColecoesValidas(std::string_view bytes);

// Loads once; does nothing while loaded. The caller holds bancoTrava.
Resultado<void> bancoCarregar();
// Takes bancoTrava and loads.
Resultado<void> bancoPronto();
// The document as it is written. The caller holds bancoTrava and has loaded.
std::string bancoJSON();
// Writes the in-memory document with gravarDadosSemTrava. The caller holds bancoTrava.
Resultado<void> gravarBancoSemTrava();

// Takes bancoTrava; the first valid data file on disk, the previous copy when "dados.json" is bad.
std::optional<std::string> lerDados();
// The whole file, read again up to 3 times 100 ms apart while it fails (a missing file is final).
Resultado<std::string> lerComInsistencia(const std::string& caminho);

// Writes a document: refreshes the previous copy, writes atomically, wakes the calendar push.
// The caller holds bancoTrava.
Resultado<void> gravarDadosSemTrava(std::string_view bytes);
// The full replacement, for the sync engine's entry only (which holds sincTrava); takes bancoTrava.
Resultado<void> gravarDados(std::string_view novo);
// Keeps bytes as prefixo + local time stamp + ".json" in the data folder.
Resultado<void> guardarDadosAntes(const std::string& prefixo, std::string_view bytes);
