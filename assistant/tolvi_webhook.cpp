/*
 * Turns changes of patients and appointments into events, keeps them in a queue file and delivers
 * them by signed POST to the configured address. tolviEventosDe compares the records with their
 * earlier values, tolviEnfileirar appends the resulting texts to the file and wakes tolviWebLoop,
 * and tolviWebRodada sends what is due. A pass copies the queue under tolviFilaTrava, sends
 * without that lock, then reads the queue again and merges its results by event id. Events with
 * the same tolviChave go out in queue order: one that waits holds back those behind it.
 */
#include "assistant/tolvi_webhook.hpp"

#include <fmt/format.h>

#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "assistant/tolvi.hpp"
#include "assistant/tolvi_acessos.hpp"
#include "assistant/tolvi_leitura.hpp"
#include "base/config.hpp"
#include "base/http_cliente.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/resumo.hpp"
#include "base/texto.hpp"
#include "data/dados.hpp"
#include "plataforma/recuperar.hpp"
#include "plataforma/segredos.hpp"

using namespace std::chrono_literals;
using Tipo = Valor::Tipo;

namespace {
constexpr int64_t horasRecente = 48;
constexpr auto prazoEntrega = 24h;
// Indexed by the number of failed attempts, one to five; later failures keep using the 6 h entry.
constexpr std::array<std::chrono::minutes, 5> esperas = {1min, 5min, 30min, 2h, 6h};

bool liberado(const Valor* status) {
  // A missing status, or one that is not text, counts as occupying the time slot.
  if (!status || status->tipo != Tipo::texto) return false;
  const std::string& s = status->texto;
  return s == "cancelado" || s == "desm_pac" || s == "desm_dent";
}
bool ocupa(const Valor* status) { return !liberado(status); }

std::optional<Valor> objeto(const std::string& bytes) {
  auto v = jsonExato::decodificar(bytes);
  if (!v || v->tipo != Tipo::objeto) return std::nullopt;
  return v;
}

tolviLeitor leitorDe(const Banco& b) {
  return tolviLeitor(b, *tolviCfgAtual(), agVisaoDe(b.colecoes, std::set<std::string>{}));
}

// The creation time of an appointment: "created" when present (even null), else the "t" of the
// first history entry.
std::optional<const Valor*> criacao(const Valor& r) {
  // The result points into r and is valid only while r lives. An empty optional means neither
  // source exists, which is different from a value that is present but null.
  if (const Valor* c = r.membro("created")) return c;
  const Valor* hist = r.membro("hist");
  if (hist && hist->tipo == Tipo::lista && !hist->itens.empty() && hist->itens[0].tipo == Tipo::objeto)
    return hist->itens[0].membro("t");
  return std::nullopt;
}

// The event's name for an appointment; empty for none.
std::string eventoDaConsulta(const Valor& novo, const std::optional<Valor>& antes, const std::string& hoje,
                             int64_t agoraMs) {
  // Dates are compared as text, which orders them correctly only in a form like 2024-05-20, year
  // first and zero padded.
  std::string data = textoDe(novo.membro("date")), st = textoDe(novo.membro("status"));
  if (!antes) {
    auto c = criacao(novo);
    if (ocupa(novo.membro("status")) && data >= hoje && c && tolviRecente(*c, agoraMs)) return "consulta.criada";
    return "";
  }
  // Only the step from occupied to freed counts, so moving between two freed statuses makes no
  // second cancellation. Past dates make none either.
  if (ocupa(antes->membro("status")) && liberado(novo.membro("status")) && data >= hoje) return "consulta.cancelada";
  std::string st0 = textoDe(antes->membro("status"));
  // With today at 2024-05-20, absences dated from 2024-05-13 to 2024-05-20 make an event. The test
  // on the earlier status keeps a later edit of the same appointment from announcing it again.
  if (st0 != "faltou" && st == "faltou" && data <= hoje && data >= agAddDias(hoje, -7)) return "consulta.falta";
  return "";
}

tolviEvento novoEvento(std::string nome, const ojson& vista, const std::string& origem) {
  tolviEvento e;
  e.id = "ev_" + tolviID();
  e.evento = std::move(nome);
  e.dados = json(vista);
  // Stored inside the data because tolviWebCorpo rebuilds everything else from the record and
  // takes only this member from the queued event.
  e.dados["origem"] = origem;
  e.em = textoRFC3339(relogio::agoraSistema(), true);
  return e;
}

std::optional<tolviEvento> eventoDe(const Banco& b, std::optional<tolviLeitor>& leitor, const Antes& a,
                                    const std::string& origem, const std::string& hoje, int64_t agoraMs) {
  auto col = b.colecoes.find(a.k);
  if (col == b.colecoes.end()) return std::nullopt;
  auto it = col->second.find(a.id);
  if (it == col->second.end()) return std::nullopt;  // deletions make no events
  // Built at the first change that needs it and then shared by the other changes of the same call.
  if (!leitor) leitor.emplace(leitorDe(b));

  if (a.k == "patients") {
    // Patients make an event only when created; an existing earlier value means an edit.
    if (a.tinha) return std::nullopt;
    auto novo = jsonExato::decodificar(it->second);
    if (!novo || !tolviRecente(novo->membro("created"), agoraMs)) return std::nullopt;
    auto vista = leitor->paciente(a.id);
    if (!vista) return std::nullopt;
    tolviEvento e = novoEvento("paciente.criado", *vista, origem);
    e.pid = a.id;
    return e;
  }

  auto novo = objeto(it->second);
  if (!novo || textoDe(novo->membro("tipo")) == "bloqueio") return std::nullopt;
  std::optional<Valor> antes = a.tinha ? objeto(a.v) : std::nullopt;
  auto vista = leitor->consulta(a.id, *novo);
  if (!vista) return std::nullopt;
  std::string nome = eventoDaConsulta(*novo, antes, hoje, agoraMs);
  if (nome.empty()) return std::nullopt;
  tolviEvento e = novoEvento(std::move(nome), *vista, origem);
  e.pid = textoDe(novo->membro("pid"));
  // For other collections appt stays empty, and tolviChave takes the id from the event's data.
  if (a.k == "appts") e.appt = a.id;
  return e;
}

// Compact, members sorted at every level, and the three characters a page could take for markup
// escaped, as the receiver's signature check reads the bytes.
std::string corpoCanonico(const json& j) {
  // Invalid UTF-8 is replaced rather than thrown on, so one bad text in a record cannot stop the
  // delivery.
  std::string s = j.dump(-1, ' ', false, json::error_handler_t::replace), r;
  r.reserve(s.size());
  for (char c : s) {
    // In JSON these characters occur only inside strings, so replacing them byte by byte leaves
    // the document valid and its values unchanged.
    if (c == '<') r += "\\u003c";
    else if (c == '>') r += "\\u003e";
    else if (c == '&') r += "\\u0026";
    else r += c;
  }
  return r;
}

bool webhookHTTPPermitido() { return edicao.empty() && envOu("TAVIK_TOLVI_WEBHOOK_HTTP", "") == "1"; }

// An unreadable time becomes the zero instant. For falhou the deadline then lies long past, and
// the event ends at its first failure.
relogio::Instante instanteOuZero(const std::string& t) {
  auto i = lerRFC3339(t);
  return i ? *i : relogio::Instante{};
}

// What the pass decided for one event: nothing (remove) or the event as it now is.
using Resultados = std::map<std::string, std::optional<tolviEvento>>;

void falhou(tolviEvento& e, const std::string& erro, relogio::Instante agora) {
  ++e.tent;
  e.ultimo = erro;
  relogio::Instante prazo = instanteOuZero(e.em) + prazoEntrega;
  // Attempts spread out from the first one: 0, 1 min, 6 min, 36 min, 2 h 36, 8 h 36, 14 h 36 and
  // 20 h 36. The next would fall at 26 h 36 and is cut to the deadline, so the ninth, at 24 h, is
  // the last.
  relogio::Instante proxima = agora + esperas[size_t(std::min(e.tent, int(esperas.size()))) - 1];
  if (agora < prazo) {
    e.prox = textoRFC3339(std::min(proxima, prazo), true);
    return;
  }
  e.fim = textoRFC3339(agora, true);
  e.prox = textoRFC3339(proxima, true);
  logar("tolvi: aviso {} ({}) falhou de vez depois de {} tentativas em 24 h: {}", e.id, e.evento, e.tent, erro);
}

// The queue rebuilt with the pass's results, in the order the file has now (events queued
// meanwhile stay). True when waiting retries were freed for the next pass.
bool aplicarResultados(tolviFila& f, const Resultados& res, bool entregou) {
  bool acordar = false;
  std::vector<tolviEvento> itens;
  for (auto& e : f.itens) {
    auto it = res.find(e.id);
    if (it == res.end()) {
      // the address answers again: what waits for a retry goes in the next pass
      if (entregou && e.tent > 0 && !e.prox.empty()) {
        // An empty time does not parse, which the pass reads as due now. Only events without a
        // result in this pass get here.
        e.prox.clear();
        acordar = true;
      }
      itens.push_back(std::move(e));
    } else if (!it->second) {
      continue;
    } else if (!it->second->fim.empty()) {
      tolviEvento x = *it->second;
      // The list of failures keeps the event without its data and patient id.
      x.dados = nullptr;
      x.pid.clear();
      f.falhas.push_back(std::move(x));
    } else {
      itens.push_back(*it->second);
    }
  }
  f.itens = std::move(itens);
  return acordar;
}
}  // namespace

bool tolviRecente(const Valor* criado, int64_t agoraMs) {
  double x = jsNum(criado);
  // Written as a negation so that NaN is refused along with zero and negatives. The upper bound
  // keeps the conversion to int64_t in range, since a larger double would be undefined behaviour.
  if (!(x > 0) || x >= 9.2e18) return false;
  int64_t ms = int64_t(x);
  // Exactly 48 h, or 172800000 ms, still counts as recent, and so does a time in the future.
  return agoraMs - ms <= horasRecente * 3600 * 1000;
}

// The key that orders deliveries: "c:" and the appointment's id, or "p:" and the patient's. The
// prefixes keep an appointment and a patient with equal ids apart, and tolviWebCorpo cuts the two
// characters off again.
std::string tolviChave(const tolviEvento& e) {
  if (!e.appt.empty()) return "c:" + e.appt;
  if (e.evento.size() > 8 && e.evento.starts_with("consulta.")) {
    std::string id;
    if (e.dados.is_object()) membroTolerante(e.dados, "id", id);
    return "c:" + id;
  }
  return "p:" + e.pid;
}

std::vector<std::string> tolviEventosDe(const Banco& b, const std::vector<Antes>& antes, const std::string& origem) {
  // The clock is read once, so all changes of a call are judged against the same moment and the
  // same day.
  int64_t agoraMs = tolviAgoraMs();
  std::string hoje = tolviDataLocal(agoraMs);
  std::optional<tolviLeitor> leitor;
  std::vector<std::string> r;
  for (const auto& a : antes)
    if (auto e = eventoDe(b, leitor, a, origem, hoje, agoraMs)) r.push_back(tolviEventoJSON(*e).dump());
  return r;
}

void tolviEnfileirar(const std::string& caminho, const std::vector<std::string>& eventos) {
  std::vector<tolviEvento> novos;
  for (const auto& t : eventos)
    if (auto j = jsonDecodificar(t); j && j->is_object()) novos.push_back(tolviEventoDe(*j));
  {
    // Reading, appending and writing happen under one lock; otherwise a pass storing its results
    // in between could overwrite the new events.
    std::lock_guard g(tolviFilaTrava);
    tolviFila f = tolviFilaParaMudar(caminho);
    f.itens.insert(f.itens.end(), novos.begin(), novos.end());
    if (auto w = tolviFilaGravarEm(caminho, f); !w) {
      logar("tolvi: não gravei a fila de avisos: {}", w.error().msg);
      // kept for the next write of this queue rather than lost
      tolviFilaLembrar(caminho, novos);
    }
  }
  tolviWebAcordar.acordar();
}

// The signature covers the exact bytes of the body, so corpo must not be reformatted between
// signing and sending.
std::string tolviAssinar(const std::string& segredo, std::string_view corpo) {
  return "sha256=" + hexHMACSHA256(segredo, corpo);
}

// Builds the body from the record as it is now, not as it was when queued, so a retry carries
// current data. The verdict tells the pass whether to send, drop or postpone the event.
tolviCorpo tolviWebCorpo(uint64_t geracao, const tolviEvento& e) {
  std::string origem;
  if (e.dados.is_object()) membroTolerante(e.dados, "origem", origem);
  auto b = bancoAberto();
  std::lock_guard g(b->trava);
  // The generation is compared with the bank's lock held, so that an event of one folder is not
  // looked up in another.
  if (tolviGeracao.load() != geracao || !bancoCarregar(*b)) return {};
  tolviLeitor l = leitorDe(*b);

  std::optional<ojson> vista;
  if (e.evento.size() > 8 && e.evento.starts_with("consulta.")) {
    std::string id = tolviChave(e).substr(2);
    auto r = tolviRegistro(*b, "appts", id);
    if (!r || r->tipo != Tipo::objeto) return {"", tolviVeredito::largar};
    std::string pid = textoDe(r->membro("pid"));
    // An appointment without a patient id passes; one whose patient no longer exists is dropped.
    if (!pid.empty() && !tolviRegistro(*b, "patients", pid)) return {"", tolviVeredito::largar};
    // A creation not yet delivered is pointless once the appointment has been freed.
    if (e.evento == "consulta.criada" && liberado(r->membro("status"))) return {"", tolviVeredito::largar};
    vista = l.consulta(id, *r);
  } else {
    vista = l.paciente(e.pid);
  }
  if (!vista) return {"", tolviVeredito::largar};
  json dados(*vista);
  dados["origem"] = origem;
  return {corpoCanonico(json{{"dados", std::move(dados)}, {"evento", e.evento}, {"id", e.id}}),
          tolviVeredito::mandar};
}

// Returns an empty text on delivery, else the sentence that is kept as the event's last error.
std::string tolviWebMandar(const std::string& url, const std::string& segredo, const std::string& id,
                           const std::string& corpo) {
  std::string origem = origemURL(url);
  std::string esquema = minusculas(origem.substr(0, origem.find("://")));
  if (origem.empty() || !(esquema == "https" || (esquema == "http" && webhookHTTPPermitido())))
    return "endereço do webhook inválido (só https)";
  PedidoHTTP p;
  p.metodo = "POST";
  p.url = url;
  p.corpo = corpo;
  p.cabecalhos = {{"Content-Type", "application/json"},
                  {"User-Agent", agenteTavik()},
                  {"X-Assinatura", tolviAssinar(segredo, corpo)},
                  {"X-Tavik-Evento-Id", id}};
  p.tempoTotal = 20s;
  p.limiteResposta = 65536;  // read and thrown away
  auto r = pedirHTTP(p);
  int status = 0;
  if (r) status = int(r->status);
  else if (r.error().codigo == "resposta-grande") status = r.error().status;
  else if (r.error().codigo == "tempo") return "o Tolvi não respondeu a tempo";
  else return "sem conexão com o Tolvi";
  if (status >= 200 && status <= 299) return "";
  return fmt::format("o Tolvi respondeu {}", status);
}

int tolviWebRodada() {
  tolviRecarregar();
  if (!tolviWebAtivo.load()) return 0;
  auto cfg = tolviCfgAtual();
  auto segredo = abrirSegredo(cfg->segredo);
  if (!segredo || segredo->empty()) return 0;

  uint64_t geracao = tolviGeracao.load();
  std::string caminho = arqTolviFila();
  tolviFila f;
  {
    // The lock covers only the copy. Sending can take 20 s per event, and tolviEnfileirar must be
    // able to add events meanwhile.
    std::lock_guard g(tolviFilaTrava);
    f = tolviFilaParaMudar(caminho);
  }
  relogio::Instante agora = relogio::agoraSistema();

  // Keys with an event still waiting. If the creation under "c:17" has to be retried, the
  // cancellation of "c:17" behind it waits too, while "c:18" goes out.
  std::set<std::string> bloqueadas;
  Resultados res;
  bool entregou = false;
  int entregues = 0;
  for (const auto& e : f.itens) {
    std::string chave = tolviChave(e);
    if (bloqueadas.contains(chave)) continue;
    if (auto prox = lerRFC3339(e.prox); prox && agora < *prox) {
      bloqueadas.insert(chave);
      continue;
    }
    // Leaves the loop instead of returning, so what was already delivered is still removed from
    // the queue.
    if (!tolviWebAtivo.load() || tolviGeracao.load() != geracao) break;
    tolviCorpo c = tolviWebCorpo(geracao, e);
    if (c.veredito == tolviVeredito::largar) {
      res[e.id] = std::nullopt;
      continue;
    }
    // Postponing records no result, so it does not count as a failed attempt.
    if (c.veredito == tolviVeredito::depois) {
      bloqueadas.insert(chave);
      continue;
    }
    std::string erro = tolviWebMandar(cfg->url, *segredo, e.id, c.corpo);
    if (erro.empty()) {
      res[e.id] = std::nullopt;
      entregou = true;
      ++entregues;
      continue;
    }
    tolviEvento x = e;
    falhou(x, erro, agora);
    // An event that failed for good no longer blocks its key, and the next one for it may go in
    // this same pass.
    if (x.fim.empty()) bloqueadas.insert(chave);
    res[e.id] = std::move(x);
  }
  if (res.empty()) return entregues;

  bool acordar = false;
  {
    std::lock_guard g(tolviFilaTrava);
    // Read again because the copy may be out of date by now; writing f back would lose events
    // queued during the sending.
    tolviFila atual = tolviFilaParaMudar(caminho);
    acordar = aplicarResultados(atual, res, entregou);
    if (auto w = tolviFilaGravarEm(caminho, atual); !w) logar("tolvi: não gravei a fila de avisos: {}", w.error().msg);
  }
  // Without this the freed retries would wait for the loop's next turn, up to 30 s away.
  if (acordar) tolviWebAcordar.acordar();
  return entregues;
}

void tolviWebLoop(std::stop_token st) {
  while (!st.stop_requested()) {
    recuperarTarefa("tolvi: avisos", [] { (void)tolviWebRodada(); });
    // New events end this wait early. A retry falling due does not, so it may start up to about 30
    // s late.
    tolviWebAcordar.esperar(30s, st);
  }
}
