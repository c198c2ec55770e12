/*
 * Answers the assistant's read requests: patients by phone, appointments, free times, and day or
 * period reports. Each operation reads the configuration before it builds Dados, which opens the
 * folder's data and takes its lock. A tolviLeitor over a view of the wanted dates then turns
 * stored records into reply JSON. Bad parameters end in a 400 refusal, and data that can't be
 * loaded ends in a 503.
 */
#include "assistant/tolvi_consultas.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <mutex>

#include "assistant/tolvi_acessos.hpp"
#include "assistant/tolvi_leitura.hpp"
#include "base/hora_local.hpp"
#include "base/texto.hpp"
#include "data/dados.hpp"

using namespace std::chrono_literals;

namespace {
// Compared with the status in the view that tolviLeitor builds, not with the codes kept in the
// stored record.
const std::set<std::string> statusAPI = {"agendada", "confirmada", "cancelada", "concluida", "falta"};
constexpr size_t maximoHorarios = 500;
// 64 bits matter here: 60 * diaMs is 5,184,000,000, more than a 32-bit int holds.
constexpr int64_t diaMs = 86400000;

tolviResultado dadosIndisponiveis() {
  return tolviRecusa(503, "dados_indisponiveis", "Os dados da clínica não abriram neste computador.");
}

// The data of the open folder, locked from the first read to the reply.
struct Dados {
  // Members initialise in this order, and it matters: the lock needs b, and bancoCarregar has to
  // run with the lock already held. On destruction the lock goes first, while b still keeps the
  // Banco alive.
  std::shared_ptr<Banco> b = bancoAberto();
  std::unique_lock<TravaOrdenada> g{b->trava};
  bool pronto = bool(bancoCarregar(*b));
};

int64_t msDe(relogio::Instante t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
std::string rfc(int64_t ms) { return textoRFC3339(relogio::Instante(std::chrono::milliseconds(ms)), false); }
// The same local time n calendar days later.
int64_t maisDias(int64_t ms, int n) {
  std::time_t s = ms / 1000;
  std::tm t{};
  localtime_r(&s, &t);
  t.tm_mday += n;
  // -1 leaves daylight saving to be worked out for the new date, so the clock time stays the same
  // across a change. Adding n times 24 hours would shift it.
  t.tm_isdst = -1;
  return int64_t(tempoLocal(&t)) * 1000 + ms % 1000;
}

// Both ends are included, and the result is empty when ate comes before de. Plain text comparison
// works because AAAA-MM-DD sorts in date order. The callers limit their spans to 60 and 92 days,
// so the cap of 400 only bounds the loop.
std::set<std::string> datasEntre(const std::string& de, const std::string& ate) {
  std::set<std::string> r;
  for (std::string d = de; d <= ate && r.size() < 400; d = agAddDias(d, 1)) r.insert(d);
  return r;
}

ojson lista(std::vector<ojson> itens) {
  ojson l = ojson::array();
  for (auto& x : itens) l.push_back(std::move(x));
  return l;
}

// Three decimals: 1/6 becomes round(166.67) / 1000 = 0.167.
double arredondar3(double x) { return std::round(x * 1000) / 1000; }
}  // namespace

tolviResultado tolviBuscarPaciente(const tolviPed& ped) {
  std::string tel = tolviQuery(ped, "telefone");
  if (!tolviTelValido(tel))
    return tolviRecusa(400, "telefone_invalido", "Informe o telefone com DDD, por exemplo +5581999990000.");
  tolviConfig cfg = tolviLerCfg();
  Dados d;
  if (!d.pronto) return dadosIndisponiveis();
  auto ids = tolviPacientesDoTel(*d.b, tel);
  if (ids.empty()) return tolviRecusa(404, "nao_encontrado", "Nenhum paciente com este telefone.");
  // Built over empty collections, since this operation lists patients and needs no appointments.
  tolviLeitor l(*d.b, cfg, agVisaoDe({}, std::nullopt));
  std::vector<ojson> vistas;
  for (const auto& id : ids) vistas.push_back(*l.paciente(id));
  tolviAnotarDepois(ids, "Identificou o paciente pelo telefone (nome, telefone e consentimento)");
  // One match replies with a single object, several with an array, so the shape of the reply
  // depends on the count.
  if (vistas.size() == 1) return {200, json(vistas[0])};
  return {200, json(lista(std::move(vistas)))};
}

tolviResultado tolviConsultas(const tolviPed& ped) {
  std::string pid = tolviQuery(ped, "paciente_id"), data = tolviQuery(ped, "data");
  std::set<std::string> filtro;
  std::string_view resto = tolviQuery(ped, "status");
  std::string status(resto);
  // Splits on commas: in "confirmada, falta" the first comma is at 10, so the next piece starts at
  // 11 and is trimmed to "falta". Empty pieces are skipped, so a trailing comma is accepted. An
  // empty status leaves filtro empty, which lets every status through.
  for (size_t ini = 0; ini <= status.size();) {
    size_t fim = status.find(',', ini);
    std::string peca = aparado(std::string_view(status).substr(ini, fim == std::string::npos ? std::string::npos : fim - ini));
    if (!peca.empty()) {
      if (!statusAPI.contains(peca))
        return tolviRecusa(400, "status_invalido", "Status: agendada, confirmada, cancelada, concluida ou falta.");
      filtro.insert(peca);
    }
    if (fim == std::string::npos) break;
    ini = fim + 1;
  }
  if (!data.empty() && !tolviData(data)) return tolviRecusa(400, "data_invalida", "Data no formato AAAA-MM-DD.");
  if (pid.empty() && data.empty()) return tolviRecusa(400, "parametro_obrigatorio", "Informe paciente_id ou data.");
  tolviConfig cfg = tolviLerCfg();
  Dados d;
  if (!d.pronto) return dadosIndisponiveis();
  // Without data the view gets nullopt rather than an empty set, because a search by patient alone
  // has to reach appointments on any date.
  auto datas = data.empty() ? std::nullopt : std::optional<std::set<std::string>>({data});
  tolviLeitor l(*d.b, cfg, agVisaoDe(d.b->colecoes, datas));
  std::vector<std::pair<std::pair<int64_t, std::string>, ojson>> achadas;
  for (const auto& [dia, lista] : l.v.appts)
    for (const auto& a : lista) {
      const Valor* p = a.v.membro("pid");
      // With a patient filter, records whose pid is missing or not text are left out.
      if (!pid.empty() && !(p && p->tipo == Valor::Tipo::texto && p->texto == pid)) continue;
      auto vista = l.consulta(a.chave, a.v);
      if (!vista || (!filtro.empty() && !filtro.contains((*vista)["status"].get<std::string>()))) continue;
      achadas.push_back({{tolviHorario(a.v)->first, a.chave}, std::move(*vista)});
    }
  // The key breaks ties, so appointments with the same start come out in a fixed order. Only the
  // sort pair is compared, never the JSON.
  std::sort(achadas.begin(), achadas.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<ojson> r;
  for (auto& [k, v] : achadas) r.push_back(std::move(v));
  return {200, json(lista(std::move(r)))};
}

tolviResultado tolviUmaConsulta(const tolviPed& ped) {
  tolviConfig cfg = tolviLerCfg();
  Dados d;
  if (!d.pronto) return dadosIndisponiveis();
  // No dates are asked of the view, since the one record is decoded directly from the collection
  // below.
  tolviLeitor l(*d.b, cfg, agVisaoDe(d.b->colecoes, std::set<std::string>{}));
  std::optional<ojson> vista;
  const auto& appts = d.b->colecoes["appts"];
  // An unknown id, a record that doesn't decode and one that l.consulta gives no view for all end
  // in the same 404.
  if (auto it = appts.find(ped.param); it != appts.end())
    if (auto v = jsonExato::decodificar(it->second)) vista = l.consulta(ped.param, *v);
  if (!vista) return tolviRecusa(404, "nao_encontrado", "Consulta não encontrada.");
  return {200, json(*vista)};
}

// Without inicio the window starts now; without fim it ends at the same local time seven days
// after its start. Candidate times come from livres in whole days and are then trimmed to the
// exact window.
tolviResultado tolviDisponibilidade(const tolviPed& ped) {
  int64_t agora = tolviAgoraMs();
  tolviConfig cfg = tolviLerCfg();
  std::string inicio = tolviQuery(ped, "inicio"), fimQ = tolviQuery(ped, "fim");
  std::string procedimento = tolviQuery(ped, "procedimento"), profissional = tolviQuery(ped, "profissional");
  int64_t de = agora, ate;
  if (!inicio.empty()) {
    auto t = tolviQuando(inicio, false);
    if (!t) return tolviRecusa(400, "data_invalida", "inicio: data (AAAA-MM-DD) ou data e hora ISO 8601 com fuso.");
    de = msDe(*t);
  }
  if (!fimQ.empty()) {
    auto t = tolviQuando(fimQ, true);
    if (!t) return tolviRecusa(400, "data_invalida", "fim: data (AAAA-MM-DD) ou data e hora ISO 8601 com fuso.");
    ate = msDe(*t);
  } else {
    ate = maisDias(inicio.empty() ? agora : de, 7);
  }
  if (ate < de) return tolviRecusa(400, "intervalo_invalido", "fim antes de inicio.");
  if (ate - de > 60 * diaMs) return tolviRecusa(400, "intervalo_grande", "No máximo 60 dias por consulta.");
  // Without a procedimento the length of the first configured one is used, so cfg.procs must not
  // be empty.
  int passo = cfg.procs.front().dur;
  if (!procedimento.empty()) {
    auto p = tolviProcDe(procedimento, cfg.procs);
    if (!p) return tolviRecusa(400, "procedimento_desconhecido", "Procedimento fora da lista de GET /procedimentos.");
    passo = p->dur;
  }
  // A start in the past is moved up to now, so past times are not offered.
  int64_t desde = std::max(de, agora);
  std::string primeiro = tolviDataLocal(desde), ultimo = tolviDataLocal(ate);

  Dados d;
  if (!d.pronto) return dadosIndisponiveis();
  // The view begins one day early so that an appointment running past midnight is seen when the
  // first day's times are worked out.
  tolviLeitor l(*d.b, cfg, agVisaoDe(d.b->colecoes, datasEntre(agAddDias(primeiro, -1), ultimo)));
  auto prof = tolviProfissional(l.v, profissional, cfg.profPadrao);
  if (!prof) return tolviRecusa(400, "profissional_desconhecido", "Profissional não encontrado na equipe.");
  agCfg expediente = tolviExpediente(l.v, *prof);
  // Converting a non-finite double to int is undefined, so such a limit becomes 0 and the search
  // ends today.
  double ateDias = std::isfinite(expediente.ate) ? expediente.ate : 0;
  std::string limite = std::min(ultimo, agAddDias(tolviDataLocal(agora), int(ateDias)));
  std::vector<ojson> r;
  std::string nome = l.profNome(&*prof);
  for (const auto& c : l.v.livres(&*prof, expediente, primeiro, limite, passo, agora)) {
    // Expects 16 characters with a T at position 10, as in 2026-11-14T09:30; other shapes are
    // skipped.
    if (c.size() != 16 || c[10] != 'T' || !tolviData(c.substr(0, 10))) continue;
    Valor hora(Valor::Tipo::texto, c.substr(11));
    // For 09:30 the minutes are 570, so 34,200,000 ms are added to the start of the day.
    int64_t ms = agParse(c.substr(0, 10)) + int64_t(agToMin(&hora)) * 60000;
    if (ms < desde || ms > ate) continue;
    r.push_back(ojson{{"inicio", rfc(ms)}, {"profissional", nome}});
    // Stops at maximoHorarios, so a wide window returns the first 500 times that fit.
    if (r.size() >= maximoHorarios) break;
  }
  return {200, json(lista(std::move(r)))};
}

tolviResultado tolviRelatorioDia(const tolviPed& ped) {
  std::string data = tolviQuery(ped, "data");
  if (data.empty()) data = tolviDataLocal(tolviAgoraMs());
  if (!tolviData(data)) return tolviRecusa(400, "data_invalida", "Data no formato AAAA-MM-DD.");
  tolviConfig cfg = tolviLerCfg();
  Dados d;
  if (!d.pronto) return dadosIndisponiveis();
  tolviLeitor l(*d.b, cfg, agVisaoDe(d.b->colecoes, std::set<std::string>{data}));
  tolviContagem c = tolviContar(l, {data});
  // The [] creates an empty list for a day without appointments, so consultas is still present in
  // the reply.
  auto& consultas = c.consultas[data];
  std::sort(consultas.begin(), consultas.end(), [](const ojson& a, const ojson& b) {
    return tolviAntes(a["inicio"].get<std::string>(), b["inicio"].get<std::string>());
  });
  ojson r = c.dias[data].json();
  r["data"] = data;
  r["consultas"] = lista(std::move(consultas));
  return {200, json(r)};
}

tolviResultado tolviRelatorioPeriodo(const tolviPed& ped) {
  std::string inicio = tolviQuery(ped, "inicio"), fim = tolviQuery(ped, "fim");
  if (!tolviData(inicio) || !tolviData(fim)) return tolviRecusa(400, "data_invalida", "inicio e fim no formato AAAA-MM-DD.");
  if (fim < inicio) return tolviRecusa(400, "intervalo_invalido", "fim antes de inicio.");
  if (agParse(fim) - agParse(inicio) > 92 * diaMs)
    return tolviRecusa(400, "intervalo_grande", "No máximo 92 dias por consulta.");
  tolviConfig cfg = tolviLerCfg();
  Dados d;
  if (!d.pronto) return dadosIndisponiveis();
  std::set<std::string> datas = datasEntre(inicio, fim);
  tolviLeitor l(*d.b, cfg, agVisaoDe(d.b->colecoes, datas));
  tolviContagem c = tolviContar(l, datas);
  tolviDia totais;
  ojson dias = ojson::array();
  for (const auto& [data, dia] : c.dias) {
    totais += dia;
    ojson x = dia.json();
    x["data"] = data;
    dias.push_back(std::move(x));
  }
  // Cancelled appointments don't count towards the rate: 10 in total with 2 cancelled and 1 missed
  // gives 1 / 8 = 0.125. A base below 1 gives 0 instead of dividing by zero.
  int base = totais.total - totais.cancelamentos;
  double taxa = base < 1 ? 0 : arredondar3(double(totais.faltas) / base);
  ojson r = {{"inicio", inicio}, {"fim", fim}, {"dias", std::move(dias)}, {"totais", totais.json()}};
  // A whole rate, 0 or 1, is stored as an integer so that the JSON shows 0 and not 0.0.
  if (taxa == std::trunc(taxa))
    r["taxa_falta"] = int64_t(taxa);
  else
    r["taxa_falta"] = taxa;
  return {200, json(r)};
}
