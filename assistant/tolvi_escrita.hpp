#pragma once
// The assistant's five writes: booking, pre-registration, confirming, rescheduling and
// cancelling, each answered once per Idempotency-Key from "tolvi-idem.json".
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "assistant/tolvi.hpp"
#include "assistant/tolvi_agenda.hpp"
#include "assistant/tolvi_rele.hpp"
#include "data/mudancas.hpp"

class Banco;

// One answered key of the store.
struct tolviIdemReg {
  std::string rota;   // route key, one space, the "{id}" value
  std::string corpo;  // tolviResumo of the body bytes
  std::string k;      // "appts" or "patients"
  std::string id;
  int status = 0;     // 200 or 201
  std::string em;     // RFC 3339 UTC
};

// An operation's outcome; with erro set nothing else counts.
struct tolviFeito {
  int st = 200;
  std::string k, id;
  std::vector<Mudanca> ms;
  std::string ac;
  std::optional<tolviResultado> erro;
};

std::string tolviResumo(std::string_view bytes);
std::string arqTolviIdem();
// A missing or damaged file reads as empty.
std::map<std::string, tolviIdemReg> tolviIdemLer();
// Drops records older than 7 days; a failed write is only logged.
void tolviIdemGravar(std::map<std::string, tolviIdemReg> m);
// The record that carries the key as its marker: (collection, id). Takes bancoTrava.
std::optional<std::pair<std::string, std::string>> tolviIdemNoRegistro(const std::string& chave);
// The record's present API view with this status. Takes bancoTrava.
tolviResultado tolviRespostaDe(int status, const std::string& k, const std::string& id);

// A body member's text with its blanks collapsed, cut to at most `most` characters.
std::string tolviTexto(const Valor& corpo, const std::string& membro, size_t most);
// "(81) 99999-0000" of a phone that passed tolviTelValido.
std::string tolviTelFmt(std::string_view tel);
// Appends {t, a, origem "tolvi"} to the record's hist, keeping the last 20.
void tolviHist(Valor& registro, const std::string& texto, int64_t agoraMs);
std::string tolviStatusTexto(std::string_view codigo);

struct tolviInicioOk {
  std::string data, hora;
  int minuto = 0;
};
struct tolviInicioRes {
  std::optional<tolviInicioOk> ok;
  tolviResultado erro;
};
tolviInicioRes tolviInicio(const Valor& corpo, int64_t agoraMs);
// The slot check of booking and rescheduling; v holds the date and the day before.
std::optional<tolviResultado> tolviConferirHorario(const agVisao& v, const Valor& prof, const std::string& data,
                                                   std::optional<const Valor*> excluido, int64_t agoraMs,
                                                   int minuto, int minutos);

// The caller holds b.trava with the data loaded.
tolviFeito tolviMarcar(Banco& b, const Valor& corpo, int64_t agoraMs, const tolviConfig& cfg);
tolviFeito tolviPreCadastro(Banco& b, const Valor& corpo, int64_t agoraMs);
tolviFeito tolviConfirmar(Banco& b, const std::string& id, int64_t agoraMs);
tolviFeito tolviRemarcar(Banco& b, const std::string& id, const Valor& corpo, int64_t agoraMs);
tolviFeito tolviCancelar(Banco& b, const std::string& id, const Valor& corpo, int64_t agoraMs);

// The router's one entry for the writes; pasta is the account id the relay captured.
tolviResultado tolviEscrever(const std::string& rota, const std::string& param, const std::string& corpo,
                             const std::string& idem, const std::string& pasta);
