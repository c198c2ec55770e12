#pragma once
// The user's own dictation corrections: pairs reported from the page's edits or taught by hand,
// counted per account in "voz-aprendidas.json", active past a threshold, added to the built-in
// corrections and to the speech model's prompt. Strict rules keep numbers, teeth, doses, units,
// negations and sides out of them.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.hpp"
#include "base/http.hpp"
#include "base/json.hpp"
#include "dictation/voz_correcoes.hpp"

struct VozTroca {
  std::string de, para;
  long long n = 0;
  bool mao = false;
  std::string em;  // local date of the last report, YYYY-MM-DD
};
struct VozAprArq {
  long long limiar = 0;  // 0: not in the file
  std::vector<VozTroca> trocas;
};

inline constexpr const char* vozAprArquivo = "voz-aprendidas.json";
inline constexpr size_t vozAprMaximo = 500;

// "TAVIK_VOZ_APRENDE_LIMIAR" when a positive integer, else the file's when at least 1, else 2.
long long vozAprLimiar(const VozAprArq& a);
bool vozAprVale(const VozTroca& t, long long limiar);
bool vozAprProibida(std::string_view palavraDobrada);
// Insertions, deletions and substitutions of code points.
size_t vozAprDist(std::u32string_view a, std::u32string_view b);
struct VozAprPar {
  std::string de, para;  // white space collapsed
  bool pode = false;
};
VozAprPar vozAprPode(std::string_view de, std::string_view para, bool ensinada);

// The current list (built-in plus active learned) of the open folder, loaded first when needed.
std::shared_ptr<const VozCorrecoes> vozCorrecoesAtuais();
// The built-in table with the active learned pairs set on it.
VozTabela vozCorrecoesMapa();
// The corrected forms of the active pairs, most reported first, each once.
std::vector<std::string> vozAprTermos();

// "/voz/correcoes" and "/voz/aprendidas".
void vozCorrecoesRota(Pedido& p, Resposta& r);
void vozAprRotas(Roteador& r);

// The file's text as the program writes it: two-space indent, no final line break.
std::string vozAprTexto(const VozAprArq& a);
// The record from a file's JSON; members of another type are skipped.
VozAprArq vozAprDeJSON(const json& j);
