/*
 * Sends queued agenda digests, each inside its own time window, and keeps the queue and the send
 * records in one JSON file. rsProcessar loads the file, picks the items whose window is open,
 * saves an "enviando" mark, sends through rsMandar and saves the outcome, so a crash in between
 * leaves a mark that stops a second send. Outcomes that could not be saved wait in memory for the
 * next run. rsLerErr and rsGravar take no lock themselves: whoever reads, changes and writes the
 * file must hold rsTrava across the whole sequence.
 */
#include "whatsapp/whatsapp_resumo.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>

#include "base/arquivo.hpp"
#include "base/base64.hpp"
#include "base/falhas.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "network/rede.hpp"
#include "whatsapp/whatsapp_envio.hpp"
#include "whatsapp/whatsapp_fila_avisos.hpp"
#include "whatsapp/whatsapp_prazo.hpp"

namespace fs = std::filesystem;

TravaOrdenada rsTrava{postoResumo, "rsTrava"};

namespace {
// rsProcessar gives up on an item at six failed attempts. The ten minutes count from the mark, so
// a send marked at 19:00 and refused is tried again from 19:10.
constexpr int maxTentativas = 6;
constexpr long long minutosDeEspera = 10;

// Under rsTrava: outcomes whose save failed, and the pause after Meta limited the rate.
std::map<std::string, rsEnvio> pendentes;
waEspera espera;

ojson itemJSON(const rsItem& i) {
  ojson j = {{"data", i.Data}, {"prof", i.Prof},       {"para", i.Para},         {"nome", i.Nome},
             {"texto", i.Texto}, {"desc", i.Desc}, {"arquivo", i.Arquivo}, {"primeiro", i.Primeiro}};
  if (!i.PDF.empty()) j["pdf"] = i.PDF;
  return j;
}

}  // namespace

// One field that membro rejects voids the whole item, so callers get no half-filled one. Only the
// shape is checked here; dates and hours are left to motivoRecusa and rsProcessar.
std::optional<rsItem> rsItemDe(const json& j) {
  rsItem i;
  if (!j.is_object() || !membro(j, "data", i.Data) || !membro(j, "prof", i.Prof) || !membro(j, "para", i.Para) ||
      !membro(j, "nome", i.Nome) || !membro(j, "texto", i.Texto) || !membro(j, "desc", i.Desc) ||
      !membro(j, "arquivo", i.Arquivo) || !membro(j, "primeiro", i.Primeiro) || !membro(j, "pdf", i.PDF))
    return std::nullopt;
  return i;
}

json rsEnviadosJSON(const std::map<std::string, rsEnvio>& es) {
  json j = json::object();
  for (const auto& [k, e] : es) j[k] = rsEnvioJSON(e);
  return j;
}

namespace {
std::optional<rsFila> filaDe(const json& j) {
  if (!j.is_object()) return std::nullopt;
  rsFila f;
  if (!membro(j, "on", f.On) || !membro(j, "hora", f.Hora) || !membro(j, "tarefa", f.Tarefa) ||
      !membro(j, "erroTarefa", f.ErroTarefa))
    return std::nullopt;
  // A bad hour does not void the queue: "25:00" becomes "19:00". Bad items or records do, and
  // rsLerErr then sets the file aside.
  if (!rsHoraValida(f.Hora)) f.Hora = "19:00";
  if (!rsLerItens(j, f.Itens, rsItemDe) || !rsLerEnviados(j, f.Enviados)) return std::nullopt;
  return f;
}

ojson filaJSON(const rsFila& f) {
  ojson j = {{"on", f.On}, {"hora", f.Hora}, {"itens", ojson::array()}, {"enviados", ojson::object()}};
  for (const auto& i : f.Itens) j["itens"].push_back(itemJSON(i));
  // The round trip through text turns rsEnvioJSON's value into an ojson.
  for (const auto& [k, e] : f.Enviados) j["enviados"][k] = ojson::parse(rsEnvioJSON(e).dump());
  if (!f.Tarefa.empty()) j["tarefa"] = f.Tarefa;
  if (!f.ErroTarefa.empty()) j["erroTarefa"] = f.ErroTarefa;
  return j;
}

// Needs a date that rsDataValida accepted, since the fields sscanf does not fill keep their
// defaults.
DataHora diaDe(const std::string& data) {
  DataHora d;
  std::sscanf(data.c_str(), "%4d-%2d-%2d", &d.ano, &d.mes, &d.dia);
  return d;
}

// Counting in sys_days carries the step over month and year ends: 2024-03-01 gives 2024-02-29.
DataHora diaAntes(const DataHora& d) {
  namespace ch = std::chrono;
  ch::year_month_day v{ch::sys_days{ch::year{d.ano} / ch::month{unsigned(d.mes)} / ch::day{unsigned(d.dia)}} -
                       ch::days{1}};
  DataHora r;
  r.ano = int(v.year()), r.mes = int(unsigned(v.month())), r.dia = int(unsigned(v.day()));
  return r;
}

// With the error_code a link that cannot be read gives an empty path instead of an exception.
std::string programa() {
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : textoDoCaminho(exe);
}
}  // namespace

// Two digits on each side, from 00:00 to 23:59: "7:30" and "24:00" fail. naHora cuts the text at
// fixed positions and relies on this.
bool rsHoraValida(const std::string& hora) {
  static const std::regex padrao(R"(^([01]\d|2[0-3]):[0-5]\d$)");
  return std::regex_match(hora, padrao);
}

bool rsDataValida(const std::string& data) {
  static const std::regex padrao(R"(^\d{4}-\d\d-\d\d$)");
  return std::regex_match(data, padrao) && waMinutos(data + "T00:00").has_value();
}

std::string arqResumos(const std::string& pasta) { return textoDoCaminho(caminhoFs(wfPastaReal(pasta)) / "resumos.json"); }

std::pair<rsFila, std::optional<Erro>> rsLerErr(const std::string& pasta) {
  std::string arq = arqResumos(pasta);
  auto bytes = lerArquivo(arq);
  if (!bytes) {
    // A first run has no file yet, so absence is an empty queue. Other read errors go back to the
    // caller, which must not save this empty queue over a file that exists.
    if (bytes.error().tipo == TipoErro::naoExiste) return {rsFila{}, std::nullopt};
    return {rsFila{}, bytes.error()};
  }
  // With exceptions off, broken JSON parses to a discarded value, which is no object, so filaDe
  // rejects it just like a wrong shape.
  if (auto f = filaDe(json::parse(*bytes, nullptr, false))) return {std::move(*f), std::nullopt};
  DataHora t = localDe(relogio::agoraSistema());
  char nome[64];
  std::snprintf(nome, sizeof nome, "resumos-ilegivel-%04d-%02d-%02d-%02d%02d%02d.json", t.ano, t.mes, t.dia, t.hora,
                t.minuto, t.segundo);
  std::string novo = textoDoCaminho(caminhoFs(arq).parent_path() / nome);
  std::error_code ec;
  fs::rename(caminhoFs(arq), caminhoFs(novo), ec);
  logar("agenda do dia seguinte: o arquivo estava ilegível; guardado em {}", novo);
  return {rsFila{}, std::nullopt};
}

// Rewrites the whole file from f. The name in ponto lets falhaInjetada fail one particular save,
// such as the mark before a send.
Resultado<void> rsGravar(const std::string& pasta, const rsFila& f, const char* ponto) {
  std::string arq = arqResumos(pasta);
  if (falhaInjetada(ponto)) return falha("write " + arq + ": falha de teste");
  if (auto r = criarPasta(textoDoCaminho(caminhoFs(arq).parent_path())); !r) return r;
  return escreverAtomico(arq, jsonCompacto(filaJSON(f)));
}

// The verb goes into both the notice's key and its sentence, so it must read well after "não
// consegue".
void rsFalhou(const std::string& verbo, const Erro& e) {
  wfAvisar("agenda-" + verbo,
           "A agenda do dia seguinte não está saindo pelo WhatsApp: o Tavik não consegue " + verbo +
               " a lista de envios na pasta de dados (" + erroSemCaminho(e) +
               "). Confira o espaço livre no disco. Nada sai repetido: quando a gravação voltar, ela sai sozinha.",
           e);
}

DataHora naHora(const DataHora& dia, const std::string& hora) {
  if (!rsHoraValida(hora)) return dia;
  DataHora r = dia;
  r.hora = std::stoi(hora.substr(0, 2));
  r.minuto = std::stoi(hora.substr(3, 2));
  r.segundo = 0;
  r.nanos = 0;
  return r;
}

// A single pass, so inserted text is not searched again, and other text in braces is copied as it
// stands. The 8 and 5 are the lengths of the two marks. A word other than "hoje" or "amanhã"
// leaves "{fim}" empty.
std::string rsTroca(const std::string& t, const std::string& palavra) {
  std::string fim = palavra == "amanhã" ? "Tenha uma ótima noite e um excelente dia de trabalho amanhã! 🦷"
                    : palavra == "hoje" ? "Tenha um excelente dia de trabalho! 🦷"
                                        : "";
  std::string r;
  for (size_t i = 0; i < t.size();) {
    if (t.compare(i, 8, "{quando}") == 0) {
      r += palavra;
      i += 8;
    } else if (t.compare(i, 5, "{fim}") == 0) {
      r += fim;
      i += 5;
    } else {
      r += t[i++];
    }
  }
  return r;
}

Resultado<std::string> rsMandar(const std::string& para, const std::string& texto, const std::string& nome,
                                const std::string& desc, const waConfig& c, const std::string& arquivo,
                                const std::string& pdf64) {
  if (!c.Modelo.empty() && !pdf64.empty()) {
    auto pdf = base64Decodificar(pdf64);
    // A PDF that does not decode or has under 100 bytes is refused before anything is sent; it
    // does not fall back to text.
    if (!pdf || pdf->size() < 100) return falha(TipoErro::entrada, "PDF da agenda inválido");
    if (auto r = waEnviar(para, arquivo, nome, desc, c, "", *pdf); !r) return std::unexpected(r.error());
    return std::string("modelo");
  }
  if (auto r = waTexto(para, texto, c); !r) return std::unexpected(r.error());
  return std::string("texto");
}

// Holds rsTrava during the network sends too, so the routes that need the file wait until the run
// ends.
int rsProcessar(const std::string& pasta) {
  std::lock_guard trava(rsTrava);
  if (papel() == "estacao") return 0;
  waConfig c = waLer(pasta);
  if (!c.apiPronto()) return 0;
  auto [fila, erro] = rsLerErr(pasta);
  // Without the records there is no telling what already went out, so a failed read ends the run
  // with nothing sent.
  if (erro) {
    rsFalhou("ler", *erro);
    return 0;
  }
  wfAvisoOk("agenda", false);
  if (!fila.On) return 0;
  DataHora agora = ::agora();
  const long long minuto = waMinutos(agora);
  const std::string agoraTxt = waMinutoTexto(agora), hoje = waDiaTexto(agora);
  bool sujo = false;
  auto gravar = [&](const char* ponto) {
    if (auto r = rsGravar(pasta, fila, ponto); !r) {
      rsFalhou("gravar", r.error());
      return false;
    }
    // The save wrote all of fila, merged outcomes included, so none is left waiting. After a
    // failed save they stay for the next run.
    pendentes.clear();
    wfAvisoOk("agenda", true);
    sujo = false;
    return true;
  };
  // An outcome is merged only onto the mark it belongs to, still "enviando" with the same Em. A
  // record removed or rewritten since then stays as the file has it.
  for (const auto& [k, e] : pendentes)
    if (auto it = fila.Enviados.find(k); it != fila.Enviados.end() && it->second.Modo == "enviando" && it->second.Em == e.Em) {
      it->second = e;
      sujo = true;
    }

  int enviadas = 0;
  for (const rsItem& item : fila.Itens) {
    // The pause holds for the whole number, not one recipient, so the run stops here.
    if (espera.esperando(minuto)) break;
    // One record per day and professional: a second item with the same pair finds the first one's
    // record and is not sent in this run.
    const std::string chave = item.Data + "|" + item.Prof;
    rsEnvio envio;
    if (auto it = fila.Enviados.find(chave); it != fila.Enviados.end()) {
      // a sent digest, or an attempt that never came back, is never sent again
      if (it->second.Erro.empty()) continue;
      auto em = waMinutos(it->second.Em);
      if (it->second.Tentativas >= maxTentativas || (em && minuto < *em + minutosDeEspera)) continue;
      envio = it->second;
    }
    if (!rsDataValida(item.Data)) continue;
    DataHora dia = diaDe(item.Data);
    // For 2025-03-10, with Hora 19:00 and Primeiro 08:00, the window runs from 19:00 on the 9th to
    // 07:59 on the 10th.
    long long abre = waMinutos(naHora(diaAntes(dia), fila.Hora)), fecha = waMinutos(naHora(dia, item.Primeiro));
    if (minuto < abre || minuto >= fecha) continue;
    // Inside the window today is either the digest's day or the day before, so one sent after
    // midnight says "hoje".
    std::string palavra = item.Data == hoje ? "hoje" : "amanhã";

    // The attempt is counted before the send, and the empty Erro makes a later run skip the item
    // if the program dies here.
    envio = {agoraTxt, "enviando", "", envio.Tentativas + 1};
    fila.Enviados[chave] = envio;
    if (!gravar("resumo-marcar")) return enviadas;

    (void)falhaInjetada("resumo-enviar");  // a development build can die between the mark and the send
    auto modo = rsMandar(item.Para, rsTroca(item.Texto, palavra), item.Nome, rsTroca(item.Desc, palavra), c,
                         item.Arquivo, item.PDF);
    bool parar = false;
    if (modo) {
      envio.Modo = *modo;
      ++enviadas;
      espera.ok();
    } else if (waIncerto(modo.error())) {
      // it may have arrived: it stays "enviando", as after a crash, and is not tried again
      logar("agenda do dia seguinte: {} (sem resposta da Meta; não será repetida)", modo.error().msg);
    } else {
      envio.Modo = "";
      // A filled Erro is what opens the record to another attempt; Em stays the time of the mark.
      envio.Erro = modo.error().msg;
      logar("agenda do dia seguinte: {}", modo.error().msg);
      if (waLimitado(modo.error())) {
        espera.limitado(minuto);
        parar = true;
      }
    }
    fila.Enviados[chave] = envio;
    // Kept before the save: if that fails, the file still says "enviando" and the next run puts
    // the outcome in.
    pendentes[chave] = envio;
    if (!gravar("resumo-resultado") || parar) return enviadas;
  }
  // Still dirty only when merged outcomes were not carried along by a send's own save.
  if (sujo) gravar("resumo-gravar");
  return enviadas;
}

// Tarefa holds the last setup that worked, as "15m|19:00|" and the program's path, so the
// scheduler is called only when the hour, the path or the need changes. With the digest off and
// the queue in use the hour is 07:00.
void tarefaAtualizar(rsFila& f, bool filaEmUso, const Agendador& agendador) {
  std::string hora = f.On ? f.Hora : "07:00", exe = programa();
  std::string querida = f.On || filaEmUso ? "15m|" + hora + "|" + exe : "";
  if (querida == f.Tarefa) return;
  Resultado<void> r;
  if (!querida.empty())
    r = agendarResumo(hora, exe, agendador);
  else
    (void)agendador({"/Delete", "/TN", nomeTarefaResumo, "/F"});
  if (r) {
    f.Tarefa = querida;
    f.ErroTarefa.clear();
    return;
  }
  logar("tarefa agendada: {}", r.error().msg);
  // Tarefa keeps its old value, so the next call sees the difference and tries again.
  f.ErroTarefa = "Não consegui agendar o envio com o Tavik fechado (" + r.error().msg +
                 "); com ele aberto, o envio funciona.";
}

void rsEsquecerMemoria() {
  std::lock_guard trava(rsTrava);
  pendentes.clear();
  espera.ok();
}
