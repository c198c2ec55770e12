#pragma once
// The assistant's read-only view of the agenda and its free-time generator. The records are the
// page's, loosely typed: every value is read with the conversion rules of the page's script
// language, so that both agree on what an appointment occupies and which times are free.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "data/json_exato.hpp"

using Valor = jsonExato::Valor;
// A null pointer stands for a missing member throughout.

bool truthy(const Valor* v);
double jsNum(const Valor* v);
double jsNumTexto(std::string_view t);
std::string jsTexto(const Valor* v);
std::string jsTextoNum(double x);
bool estritoIgual(const Valor* a, const Valor* b);
double agToMin(const Valor* v);
std::string agFromMin(double x);
// Local midnight of the date in Unix milliseconds (its first existing minute on a day whose
// midnight a daylight-saving change skips).
int64_t agParse(std::string_view d);
std::string agAddDias(std::string_view d, int n);
// 0 (Sunday) to 6.
int agDiaSemana(std::string_view d);

// The schedule as the generator uses it.
struct agCfg {
  std::vector<std::vector<Valor>> dias = std::vector<std::vector<Valor>>(7);  // weekday → intervals
  double antec = 2;   // lead time, hours
  double ate = 30;    // horizon, days
  std::vector<Valor> bloq;
  bool bloqueado(std::string_view data) const;
};

// A Google busy interval of one date, in minutes.
struct agIv {
  double s, e;
};
// A busy time point: local date and minutes of that day.
struct agRel {
  std::string d;
  double m;
};
std::optional<agRel> agGaRel(const Valor* v);

// One appointment as the view keeps it: the record and what every collision test reads of it.
struct agAppt {
  std::string chave;  // the record's id in the collection
  Valor v;
  double inicio;   // agToMin(time)
  double duracao;  // dur, 60 when 0, NaN or missing
  bool livre;      // a freed status
  bool bloqueioTodos;
};

class agVisao {
 public:
  std::map<std::string, std::vector<agAppt>> appts;  // date → appointments
  std::map<std::string, Valor> config;
  std::vector<Valor> profs;  // never empty

  const Valor* cfg(std::string_view id) const;
  const Valor* profPor(const Valor* id) const;
  const Valor* profDe(const Valor& appt) const;
  agCfg agConf(const Valor& agenda) const;
  bool noExpediente(const agCfg& c, std::string_view data, double inicio, double duracao) const;
  // excluido: nothing means no exclusion (appointments without an id are then passed over too).
  bool agOcupado(const Valor* prof, std::string_view data, std::optional<const Valor*> excluido, double inicio,
                 double fim) const;
  bool gaOcupChoca(std::string_view data, const Valor* prof, double inicio, double fim) const;
  const Valor* gaOcupProf(const Valor* prof) const;
  std::vector<agIv> gaOcupDe(const Valor* prof, std::string_view data) const;
  bool googleVelho(const Valor* prof, int64_t agoraMs) const;
  // Start times "YYYY-MM-DDTHH:MM"; none for a step that is not positive.
  std::vector<std::string> livres(const Valor* prof, const agCfg& c, std::string_view primeiro,
                                  std::string_view ultimo, double passo, int64_t agoraMs) const;

 private:
  bool choca(const Valor* prof, const agAppt& a) const;
  // The busy intervals already read, by professional and date: a search asks for the same ones
  // for every candidate time. The view belongs to one operation, so no lock.
  mutable std::map<std::pair<std::string, std::string>, std::vector<agIv>> ocupados_;
};

// The view over the in-memory collections (the caller holds bancoTrava). With datas, only the
// appointments of those dates are decoded.
agVisao agVisaoDe(const std::map<std::string, std::map<std::string, std::string>>& colecoes,
                  const std::optional<std::set<std::string>>& datas);
