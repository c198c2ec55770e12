#pragma once
// The file of the automatic sending queue, "whatsapp-fila.json" of the account folder: the items as
// the web application last posted them and the send record of each item key.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/erro.hpp"
#include "base/json.hpp"
#include "base/trava_ordenada.hpp"
#include "whatsapp/whatsapp_fila_item.hpp"

// What happened to one item (also used by the next-day digest).
struct rsEnvio {
  std::string Em;    // local YYYY-MM-DDTHH:MM of the last decision or attempt
  std::string Modo;  // "enviando", "modelo", "pulado", "incerto" (no answer), or empty after a failed attempt
  std::string Erro;
  int Tentativas = 0;
};
json rsEnvioJSON(const rsEnvio& e);
std::optional<rsEnvio> rsEnvioDe(const json& j);

// The parts the queue's file and the digest's file share; each false when the content has the
// wrong shape.
bool rsLerEnviados(const json& j, std::map<std::string, rsEnvio>& enviados);
// "itens": each read by de (nothing when it has the wrong shape).
template <class T, class De>
bool rsLerItens(const json& j, std::vector<T>& itens, De de) {
  auto is = j.find("itens");
  if (is == j.end() || is->is_null()) return true;
  if (!is->is_array()) return false;
  for (const auto& e : *is) {
    auto i = de(e);
    if (!i) return false;
    itens.push_back(std::move(*i));
  }
  return true;
}

// The option of the notice sent to a colleague when the referral arrives.
struct wfEncRec {
  bool on = false;
  std::string de;
};

struct wfFila {
  bool on = false;
  std::vector<wfItem> itens;
  std::map<std::string, rsEnvio> enviados;
  std::optional<wfEncRec> encRec;
};
json wfFilaJSON(const wfFila& f);
// Nothing when the content has the wrong shape.
std::optional<wfFila> wfFilaDe(const json& j);

// The folder itself, or the open account's data folder for the placeholder.
std::string wfPastaReal(const std::string& pasta);
std::string arqFilaWA(const std::string& pasta);
// The queue: empty without error when the file is missing or was unreadable (then set aside as
// "whatsapp-fila-ilegivel-<time>.json" and reported); empty with the error when it could not be read.
std::pair<wfFila, std::optional<Erro>> wfLerErr(const std::string& pasta);
// The digest's lock, then the queue's: both ranked before the module locks (the message-log lock
// among them), since each is held across sends that record.
inline constexpr int postoResumo = posto::modulo - 2;
inline constexpr int postoFila = posto::modulo - 1;
// Serialises every read-modify-write of the queue file and every worker run; taken after the
// digest's lock, before the data lock.
extern TravaOrdenada wfTrava;
// Writes the queue (two-space JSON, atomically); ponto names the write's fault point.
Resultado<void> wfGravar(const std::string& pasta, const wfFila& f, const char* ponto);
// The queue reads, is on and holds at least one item. Takes wfTrava.
bool wfLigada(const std::string& pasta);

// The folder the queue routes were registered with; empty before.
void wfPastaUsar(const std::string& pasta);
std::string wfPasta();
