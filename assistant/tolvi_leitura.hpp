#pragma once
// What the assistant's reads, writes and events share: the reader with its patient cache, the
// API views of a patient and of an appointment, procedure names, phone forms, professional
// matching, working hours, time parameters and the report counters.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/tolvi.hpp"
#include "assistant/tolvi_agenda.hpp"
#include "base/json.hpp"
#include "base/relogio.hpp"

class Banco;

// The agenda's status code → the API's five words; empty or unknown reads "agendada".
std::string tolviStatusAPI(std::string_view codigo);

// The agenda's 37 built-in procedure names.
const std::vector<std::string>& tolviProcsAgenda();
// The display name of an appointment's "proc" value: the configured name, else the built-in
// one, else "Outro"; empty when it is not a text or is blank.
std::string tolviProcNome(const Valor* proc, const std::vector<tolviProc>& procs);
// The configured procedure the assistant asked for, by comparison form and cleaning synonyms.
std::optional<tolviProc> tolviProcDe(std::string_view nome, const std::vector<tolviProc>& procs);

std::string tolviTelE164(std::string_view t);
std::string tolviTelDDD(std::string_view t);
bool tolviTelCasa(std::string_view a, std::string_view b);
bool tolviTelValido(std::string_view t);

// The caller holds b.trava with the data loaded.
std::vector<std::string> tolviPacientesDoTel(const Banco& b, std::string_view telefone);
bool tolviAceitaWA(const Banco& b, std::string_view registro);

// (start, end) in Unix milliseconds; nothing when the record has no usable date, time or length.
std::optional<std::pair<int64_t, int64_t>> tolviHorario(const Valor& registro);

// Lives for one operation; the caller holds b.trava with the data loaded while it reads.
class tolviLeitor {
 public:
  tolviLeitor(const Banco& b, tolviConfig cfg, agVisao v) : b_(b), cfg(std::move(cfg)), v(std::move(v)) {}
  std::optional<ojson> paciente(const std::string& id);
  std::string profNome(const Valor* id) const;
  std::optional<ojson> consulta(const std::string& id, const Valor& registro);

 private:
  const Banco& b_;
  std::map<std::string, std::optional<ojson>> pacs_;

 public:
  tolviConfig cfg;
  agVisao v;
};

// A member's text; empty when it is missing or not a text.
std::string textoDe(const Valor* v);

// The record as stored, decoded; nothing when it is not there. The caller holds b.trava.
std::optional<Valor> tolviRegistro(const Banco& b, const std::string& k, const std::string& id);

// The local date (YYYY-MM-DD) of a moment in Unix milliseconds.
std::string tolviDataLocal(int64_t ms);

// The program's clock as Unix milliseconds (frozen by "TAVIK_AGORA" in a development build).
int64_t tolviAgoraMs();

// YYYY-MM-DD that writes back the same.
bool tolviData(std::string_view t);
// A date (its local midnight, or 23:59 of it as an end) or an RFC 3339 time with a zone.
std::optional<relogio::Instante> tolviQuando(std::string_view t, bool comoFim);
bool tolviAntes(std::string_view a, std::string_view b);

// The professional's id; nothing when the parameter names nobody (or several by first name).
std::optional<Valor> tolviProfissional(const agVisao& v, std::string_view parametro, const std::string& padrao);
agCfg tolviExpediente(const agVisao& v, const Valor& prof);

bool tolviEncaixe(const Valor& registro);
struct tolviDia {
  int total = 0;
  std::map<std::string, int> porStatus = {{"agendada", 0}, {"confirmada", 0}, {"concluida", 0}, {"falta", 0}, {"cancelada", 0}};
  int faltas = 0, cancelamentos = 0, encaixes = 0;
  tolviDia& operator+=(const tolviDia& o);
  ojson json() const;
};
struct tolviContagem {
  std::map<std::string, tolviDia> dias;
  std::map<std::string, std::vector<ojson>> consultas;
};
tolviContagem tolviContar(tolviLeitor& l, const std::set<std::string>& datas);
