/*
 * Counts named events per account and week in one JSON file and sends the totals to the service.
 * The route adds counts through usoSomar, then starts usoEnviar in the background, which asks
 * whether the account is released and posts what the service hasn't taken yet. In each account
 * "sem" holds the totals, "env" the totals last settled with the service, "ult" the last pass and
 * "fora" the start of a pause. The file is read afresh under usoTrava for each change, and that
 * lock is not held during network calls, so results are merged into whatever the file holds by
 * then.
 */
#include "cloud/uso.hpp"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <vector>

#include "base/arquivo.hpp"
#include "cloud/conta.hpp"
#include "cloud/nuvem.hpp"
#include "data/pasta_conta.hpp"
#include "base/config.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "plataforma/recuperar.hpp"
#include "base/resposta.hpp"
#include "base/trava_ordenada.hpp"
#include "base/tarefas.hpp"

using namespace std::chrono;

// The allowed names: others are dropped both when counting and when sending. Those starting with
// "estado." are flags, held at 1, not counters.
const std::array<std::string_view, 23> eventosDeUso = {
    "tela.agenda",   "tela.fin",       "tela.orcamentos", "tela.lab",         "tela.conversas",
    "tela.painel",   "pront.perio",    "pront.tomo",      "pront.rx",         "consulta.marcar",
    "pag.registrar", "pix.cobrar",     "nfse.emitir",     "perio.novo",       "post.montar",
    "post.publicar", "lab.salvar",     "doc.salvar",      "ditado.abrir",     "colega.relatorio",
    "estado.gagenda", "estado.pix",    "estado.nfse"};

// Held around every read-change-write of the file. usoLer and usoGravar don't take it themselves,
// so their callers must.
TravaOrdenada usoTrava{posto::arquivo, "usoTrava"};

namespace {
constexpr int64_t maxContagem = 10000;
constexpr size_t maxItens = 200;

bool eventoConhecido(std::string_view nome) {
  return std::find(eventosDeUso.begin(), eventosDeUso.end(), nome) != eventosDeUso.end();
}

// The ISO year and week of a day.
std::pair<int, unsigned> semanaISO(sys_days d) {
  // An ISO week belongs to the year of its Thursday. Example: Friday 2021-01-01 has its Thursday
  // on 2020-12-31, 365 days after January 1; 365 / 7 + 1 = 53, so the day is in 2020-W53.
  sys_days quinta = d + days(4 - int(weekday(d).iso_encoding()));
  year ano = year_month_day(quinta).year();
  return {int(ano), unsigned((quinta - sys_days(ano / January / 1)).count() / 7 + 1)};
}

std::string agoraUTC() { return textoRFC3339(relogio::agoraSistema(), true); }

// Entries of the wrong type are skipped one by one, so a damaged one doesn't cost the rest.
usoSemanas semanasDe(const json& j) {
  usoSemanas r;
  if (!j.is_object()) return r;
  for (const auto& [semana, eventos] : j.items()) {
    if (!eventos.is_object()) continue;
    for (const auto& [nome, n] : eventos.items())
      if (n.is_number_integer()) r[semana][nome] = n.get<int64_t>();
  }
  return r;
}

Resultado<void> usoGravar(const std::map<std::string, usoConta>& contas) {
  json l = json::object();
  for (const auto& [id, c] : contas) {
    json x = {{"sem", json::object()}, {"env", json::object()}};
    for (const auto& [s, e] : c.sem) x["sem"][s] = e;
    for (const auto& [s, e] : c.env) x["env"][s] = e;
    if (!c.ult.empty()) x["ult"] = c.ult;
    if (!c.fora.empty()) x["fora"] = c.fora;
    l[id] = std::move(x);
  }
  return gravarJSON(arqUso(), json{{"contas", std::move(l)}});
}

void gravarOuLogar(const std::map<std::string, usoConta>& contas) {
  if (auto g = usoGravar(contas); !g) logar("uso: não gravou: {}", g.error().msg);
}

// One event's total for one week. It is a total and not an increase, so sending it twice doesn't
// change its meaning.
struct Item {
  std::string s, e;
  int64_t n;
};

// A pass that reached the service: "ult" is now, and the items count as accepted.
void anotarPassada(const std::string& conta, const std::vector<Item>* itens) {
  std::lock_guard g(usoTrava);
  auto contas = usoLer();
  auto it = contas.find(conta);
  // The account may have been erased during the network call; it must not come back here.
  if (it == contas.end()) return;
  it->second.ult = agoraUTC();
  if (itens)
    for (const auto& i : *itens) it->second.env[i.s][i.e] = i.n;
  gravarOuLogar(contas);
}

// Both come from one read under the lock, so a token is never paired with another account's id.
std::pair<std::string, std::string> tokenEConta() {
  std::lock_guard g(contaTrava);
  contaCfg c = contaLer();
  return {contaToken(c), c.conta};
}
}  // namespace

std::string usoSemanaDe(relogio::Instante t) {
  DataHora l = localDe(t);
  auto [ano, semana] = semanaISO(sys_days(year(l.ano) / month(unsigned(l.mes)) / day(unsigned(l.dia))));
  char b[16];
  std::snprintf(b, sizeof b, "%04d-W%02u", ano, semana);
  return b;
}

// January 4 is always in week 1, so its Monday plus whole weeks gives the start. Converting back
// refuses weeks the year doesn't have: 2021-W53 lands on 2022-01-03, which is 2022-W01. The result
// is that date's midnight in UTC, so week starts lie exactly 7 days apart whatever the local clock
// does.
std::optional<relogio::Instante> usoSemanaInicio(std::string_view chave) {
  static const std::regex forma("^([0-9]{4})-W([0-9]{2})$");
  std::match_results<std::string_view::const_iterator> m;
  if (!std::regex_match(chave.begin(), chave.end(), m, forma)) return std::nullopt;
  int ano = std::stoi(m[1].str());
  unsigned semana = unsigned(std::stoi(m[2].str()));
  if (semana < 1) return std::nullopt;
  sys_days quatro = sys_days(year(ano) / January / 4);
  sys_days segunda = quatro - days(weekday(quatro).iso_encoding() - 1) + days(7 * (semana - 1));
  if (semanaISO(segunda) != std::pair{ano, semana}) return std::nullopt;
  return time_point_cast<system_clock::duration>(segunda);
}

std::chrono::nanoseconds usoIntervalo() {
  std::string v = envOu("TAVIK_USO_INTERVALO", "");
  auto d = v.empty() ? std::nullopt : lerDuracao(v);
  return d && d->count() > 0 ? *d : nanoseconds(hours(6));
}

// A time that can't be read counts as not recent, so it never blocks counting or sending.
bool usoRecente(const std::string& quando) {
  auto t = lerRFC3339(quando);
  return t && relogio::agoraSistema() - *t < usoIntervalo();
}

bool usoLigado() {
  if (nuvemServidor().empty()) return false;
  std::lock_guard g(contaTrava);
  return !contaLer().semUso;
}

void usoConta::aparar() {
  // Fixed-width keys sort as text in date order ("2020-W53" before "2021-W01"), so begin() is the
  // oldest week. Its key is read from "sem", so "env" has to be erased first.
  while (sem.size() > 8) {
    env.erase(sem.begin()->first);
    sem.erase(sem.begin());
  }
  std::erase_if(env, [&](const auto& s) { return !sem.contains(s.first); });
}

std::string arqUso() { return pastaBase() + "/Conta/uso.json"; }

// The caller holds usoTrava. A file without the expected shape gives an empty map, not an error.
std::map<std::string, usoConta> usoLer() {
  std::map<std::string, usoConta> r;
  json j;
  lerJSON(arqUso(), j);
  if (!j.is_object() || !j.contains("contas") || !j["contas"].is_object()) return r;
  for (const auto& [id, x] : j["contas"].items()) {
    if (!x.is_object()) continue;
    usoConta c;
    if (x.contains("sem")) c.sem = semanasDe(x["sem"]);
    if (x.contains("env")) c.env = semanasDe(x["env"]);
    membroTolerante(x, "ult", c.ult);
    membroTolerante(x, "fora", c.fora);
    r[id] = std::move(c);
  }
  return r;
}

// True only when a total changed and was written, which is what makes the route start a sending
// pass.
bool usoSomar(const std::string& conta, const std::string& semana,
              const std::map<std::string, int64_t>& contagens) {
  if (conta.empty()) return false;
  auto inicio = usoSemanaInicio(semana);
  if (!inicio) return false;
  // the previous, the current or the next week
  auto atual = usoSemanaInicio(usoSemanaDe(relogio::agoraSistema()));
  if (!atual || *inicio < *atual - days(7) || *inicio > *atual + days(7)) return false;

  std::lock_guard g(usoTrava);
  auto contas = usoLer();
  // May create the account, but only in memory: unless a count changes, nothing is written.
  usoConta& c = contas[conta];
  if (usoRecente(c.fora)) return false;  // the service paused this account
  c.fora.clear();
  bool mudou = false;
  for (const auto& [nome, n] : contagens) {
    if (!eventoConhecido(nome) || n < 1 || n > maxContagem) continue;
    auto& eventos = c.sem[semana];
    int64_t antes = eventos.contains(nome) ? eventos[nome] : 0;
    // Counters stop at the limit: 9998 + 5 gives 10000, and later additions then change nothing
    // and cause no write.
    int64_t depois = nome.starts_with("estado.") ? 1 : std::min(antes + n, maxContagem);
    if (depois != antes) {
      eventos[nome] = depois;
      mudou = true;
    }
  }
  if (!mudou) return false;
  c.aparar();
  if (auto w = usoGravar(contas); !w) {
    logar("uso: não gravou: {}", w.error().msg);
    return false;
  }
  return true;
}

void usoEnviar() {
  if (!usoLigado()) return;
  // One pass at a time. The setting is tested again after the wait, and a pass that waited finds
  // the fresh "ult" below and leaves.
  static TravaOrdenada usoEnvioTrava{posto::modulo, "usoEnvioTrava"};
  std::lock_guard envio(usoEnvioTrava);
  if (!usoLigado()) return;
  auto [token, conta] = tokenEConta();
  if (token.empty() || conta.empty()) return;

  std::vector<Item> itens;
  {
    std::lock_guard g(usoTrava);
    auto contas = usoLer();
    auto it = contas.find(conta);
    if (it == contas.end()) return;
    const usoConta& c = it->second;
    if (usoRecente(c.ult) || usoRecente(c.fora)) return;
    for (const auto& [s, eventos] : c.sem)
      for (const auto& [e, n] : eventos) {
        if (!eventoConhecido(e) || n <= 0) continue;
        auto env = c.env.find(s);
        // Only an equal total is settled. With 5 in "env" and 7 in "sem", the item goes again with
        // 7.
        bool aceito = env != c.env.end() && env->second.contains(e) && env->second.at(e) == n;
        if (!aceito) itens.push_back({s, e, n});
      }
  }
  if (itens.empty()) return;

  json liberado;
  auto r = nuvemAPI("GET", "/api/uso", token, std::nullopt, seconds(20), &liberado);
  if (!r && erroComo<errSemRede>(r.error())) return;  // the next pass asks again
  if (!r) {
    logar("uso: o serviço não respondeu se a conta está liberada: {}", r.error().msg);
    // Marking the pass makes the next one wait for usoIntervalo(); with no network nothing is
    // marked, so the next pass may try at once.
    return anotarPassada(conta, nullptr);
  }
  bool sim = false;
  if (!liberado.is_object() || !membro(liberado, "liberado", sim)) {
    logar("uso: o serviço não respondeu se a conta está liberada: resposta malformada");
    return anotarPassada(conta, nullptr);
  }
  if (!sim) {
    // the counts not yet sent are dropped and counting pauses for one interval
    std::lock_guard g(usoTrava);
    auto contas = usoLer();
    auto it = contas.find(conta);
    if (it == contas.end()) return;
    // Clears "ult" and "env" as well. "fora" then makes usoSomar refuse counts until the interval
    // is over.
    it->second = usoConta{};
    it->second.fora = agoraUTC();
    gravarOuLogar(contas);
    return;
  }

  // The items cut off stay different from "env", so a later pass picks them up.
  if (itens.size() > maxItens) itens.resize(maxItens);
  // The user may have signed out, changed account or switched the counts off during the first
  // request; the counts must not leave after that.
  if (!usoAindaVale(conta, token)) return;
  ojson lista = ojson::array();
  for (const auto& i : itens) lista.push_back(ojson{{"s", i.s}, {"e", i.e}, {"n", i.n}});
  auto p = nuvemAPI("POST", "/api/uso", token, ojson{{"itens", std::move(lista)}}, seconds(30), nullptr);
  // Records the totals that were sent, not the current ones, so counts added meanwhile remain
  // pending.
  if (p) return anotarPassada(conta, &itens);
  if (erroComo<errSemRede>(p.error())) return;  // the next pass sends the same items
  const errServico* s = erroComo<errServico>(p.error());
  // A 429 only asks for patience, so those items stay pending, as they do after a server error.
  if (s && s->status >= 400 && s->status <= 499 && s->status != 429) {
    // refused items are not offered again
    logar("uso: {} itens recusados pelo serviço ({})", itens.size(), s->status);
    return anotarPassada(conta, &itens);
  }
  logar("uso: envio: {}", p.error().msg);
  anotarPassada(conta, nullptr);
}

// Takes contaTrava and usoTrava one after the other, never together. The last test catches an
// account whose counts were erased in between.
bool usoAindaVale(const std::string& conta, const std::string& token) {
  if (!usoLigado()) return false;
  auto [agora, id] = tokenEConta();
  if (agora != token || id != conta) return false;
  std::lock_guard g(usoTrava);
  return usoLer().contains(conta);
}

void usoApagarConta(const std::string& conta) {
  if (conta.empty()) return;
  std::lock_guard g(usoTrava);
  auto contas = usoLer();
  if (!contas.erase(conta)) return;
  // The last account takes the file with it, so no empty shell is left behind.
  if (contas.empty()) {
    std::error_code ec;
    std::filesystem::remove(caminhoFs(arqUso()), ec);
    return;
  }
  gravarOuLogar(contas);
}

void usoLimpar() {
  std::lock_guard g(usoTrava);
  std::error_code ec;
  std::filesystem::remove(caminhoFs(arqUso()), ec);
}

void usoRotas(Roteador& r) {
  r.registrar("/uso/contar", [](Pedido& p, Resposta& res) {
    if (p.metodo() != "POST") return textoResp(res, 405, "use POST");
    auto j = jsonPrimeiroValor(p.inicioDoCorpo(8192));
    std::string semana;
    std::map<std::string, int64_t> contagens;
    // A body of null passes as an empty request: it has no week, so usoSomar refuses it and the
    // reply is still 200.
    bool valido = j && (j->is_object() || j->is_null());
    if (valido && j->is_object()) {
      const json* e = membroSemCaixa(*j, "e");
      valido = membroSemCaixa(*j, "s", semana) && (!e || e->is_null() || e->is_object());
      if (valido && e && e->is_object())
        for (const auto& [nome, n] : e->items()) {
          int64_t k = 0;
          // whole numbers that fit; anything else makes the batch unreadable
          valido = membroSemCaixa(*e, nome, k);
          // One bad number refuses the whole batch with 400, while usoSomar merely skips unknown
          // names and counts out of range.
          if (!valido) break;
          contagens[nome] = k;
        }
    }
    if (!valido) return textoResp(res, 400, "pedido inválido");

    if (usoLigado()) {
      auto [token, conta] = tokenEConta();
      // counts belong to the signed-in account, and only while its own folder is open
      if (!token.empty() && !conta.empty() && conta == idDaPasta() && usoSomar(conta, semana, contagens))
        emSegundoPlano("uso", [](std::stop_token) { usoEnviar(); });
    }
    // The reply is the same whether or not anything was counted, and it doesn't wait for the
    // sending.
    jsonResp(res, 200, json{{"ok", true}});
  });
}
