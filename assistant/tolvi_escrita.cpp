/*
 * Carries out the assistant's writes: booking, pre-registering a patient, confirming, rescheduling
 * and cancelling. tolviEscrever first answers a repeated Idempotency-Key from the key file or from
 * a marker inside a stored record. Otherwise it runs one operation under the locks; the operation
 * stores nothing itself but returns a tolviFeito with either a refusal or the records to write.
 * tolviEscrever then applies those records together with an access entry, remembers the key and
 * builds the reply by reading the record back.
 */
#include "assistant/tolvi_escrita.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "assistant/tolvi_acessos.hpp"
#include "assistant/tolvi_leitura.hpp"
#include "base/arquivo.hpp"
#include "base/falhas.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/resumo.hpp"
#include "base/texto.hpp"
#include "data/dados.hpp"
#include "data/pasta_conta.hpp"
#include "base/telefone.hpp"
#include "sync/local.hpp"
#include "sync/sinc_estado.hpp"

namespace fs = std::filesystem;
using Tipo = Valor::Tipo;

namespace {
// How long an entry stays in the key file. Created records also carry the key themselves, so
// tolviIdemNoRegistro can still recognise them later.
constexpr auto validadeIdem = std::chrono::hours(24 * 7);
constexpr size_t maximoHist = 20;

tolviResultado indisponiveis() {
  return tolviRecusa(503, "dados_indisponiveis", "Os dados da clínica não abriram neste computador.");
}
// A tolviFeito with erro set ends the request in tolviEscrever before anything is stored or any
// key is remembered.
tolviFeito recusado(tolviResultado r) {
  tolviFeito f;
  f.erro = std::move(r);
  return f;
}
// With ms left empty this means success with nothing to write, which is how the operations answer
// a request that is already satisfied.
tolviFeito feito(int st, std::string k, std::string id) {
  tolviFeito f;
  f.st = st, f.k = std::move(k), f.id = std::move(id);
  return f;
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "João" has 5 bytes but counts
// as 4.
size_t caracteres(std::string_view s) {
  return size_t(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Record JSON as the store keeps it: compact, so the marker search reads its bytes.
std::string gravavel(const Valor& v) {
  auto t = jsonExato::escrever(v);
  if (!t) throw std::runtime_error("tolvi: registro sem forma gravável");
  return *t;
}

std::string quando(const std::string& data, const std::string& hora) {
  // Turns 2026-11-14 and 09:00 into "14/11 às 09:00"; a date of another length is used as it
  // stands.
  if (data.size() == 10) return data.substr(8, 2) + "/" + data.substr(5, 2) + " às " + hora;
  return data + " às " + hora;
}

struct ConsultaAchada {
  std::optional<Valor> v;
  tolviResultado erro;
};
// Gives the caller its own decoded record to edit; edits count only once they are returned in ms.
// A "bloqueio" entry shares the appts collection but isn't an appointment, so it gets the same 404
// as an unknown id.
ConsultaAchada tolviConsultaPara(const Banco& b, const std::string& id) {
  auto v = tolviRegistro(b, "appts", id);
  if (!v || v->tipo != Tipo::objeto || textoDe(v->membro("tipo")) == "bloqueio")
    return {std::nullopt, tolviRecusa(404, "nao_encontrado", "Consulta não encontrada.")};
  return {std::move(v), {}};
}

Valor texto(std::string s) { return Valor(Tipo::texto, std::move(s)); }
Valor numero(int64_t n) { return Valor(Tipo::numero, std::to_string(n)); }

// Statuses of an appointment already called off. tolviRemarcar refuses them, while tolviCancelar
// treats them as done.
bool statusLivre(const std::string& s) { return s == "cancelado" || s == "desm_pac" || s == "desm_dent"; }

tolviResultado statusInvalido(const std::string& status, const char* acao) {
  return tolviRecusa(409, "status_invalido",
                     "A consulta está " + minusculas(tolviStatusTexto(status)) + ": não dá para " + acao + ".");
}

tolviResultado horario(const std::string& mensagem) { return tolviRecusa(409, "horario_indisponivel", mensagem); }

// The record is serialised here, so call this after the last edit; later changes to v would not be
// stored.
tolviFeito mudou(std::string id, const Valor& v, std::string ac) {
  tolviFeito f = feito(200, "appts", id);
  f.ms.push_back({"appts", id, gravavel(v)});
  f.ac = std::move(ac);
  return f;
}
}  // namespace

std::string tolviResumo(std::string_view bytes) { return hexSHA256(bytes); }

std::string arqTolviIdem() { return textoDoCaminho(caminhoFs(pastaDados()) / "tolvi-idem.json"); }

// When no JSON object can be read the result is an empty map, so a damaged or absent file doesn't
// block writes. Entries that aren't objects are skipped.
std::map<std::string, tolviIdemReg> tolviIdemLer() {
  std::map<std::string, tolviIdemReg> m;
  auto j = lerJSONValor(arqTolviIdem());
  if (!j || !j->is_object()) return m;
  for (const auto& [chave, v] : j->items()) {
    if (!v.is_object()) continue;
    tolviIdemReg r;
    membroTolerante(v, "rota", r.rota);
    membroTolerante(v, "corpo", r.corpo);
    membroTolerante(v, "k", r.k);
    membroTolerante(v, "id", r.id);
    membroTolerante(v, "status", r.status);
    membroTolerante(v, "em", r.em);
    m[chave] = std::move(r);
  }
  return m;
}

// Drops entries older than validadeIdem, or with a time that can't be read, from its own copy of
// the map before writing, which keeps the file from growing without end.
void tolviIdemGravar(std::map<std::string, tolviIdemReg> m) {
  auto agora = relogio::agoraSistema();
  std::erase_if(m, [&](const auto& par) {
    auto em = lerRFC3339(par.second.em);
    return !em || agora - *em > validadeIdem;
  });
  ojson j = ojson::object();
  for (const auto& [chave, r] : m)
    j[chave] = ojson{{"rota", r.rota}, {"corpo", r.corpo}, {"k", r.k}, {"id", r.id}, {"status", r.status}, {"em", r.em}};
  std::string caminho = arqTolviIdem();
  // The comma operator fixes the order: tolviSepararEstragado deals with the existing file before
  // gravarJSON writes over it.
  Resultado<void> g = falhaInjetada("tolvi-idem") ? falha("falha de teste ao gravar tolvi-idem.json")
                                                  : (tolviSepararEstragado(caminho), gravarJSON(caminho, j));
  // Only logged, because the clinic's data has already been changed by now and the request must
  // still be answered as done.
  if (!g) logar("tolvi: não gravei as chaves de idempotência: {}", g.error().msg);
}

// Finds the record created under a key by searching the stored text of each appointment, then of
// each patient. It also returns nullopt when the data can't be loaded.
std::optional<std::pair<std::string, std::string>> tolviIdemNoRegistro(const std::string& chave) {
  auto b = bancoAberto();
  std::lock_guard g(b->trava);
  if (!bancoCarregar(*b)) return std::nullopt;
  // chave is a hexadecimal hash, so it needs no JSON escaping. The text must match byte for byte
  // what gravavel writes, with no space after the colon.
  std::string marca = "\"tolviIdem\":\"" + chave + "\"";
  for (const char* k : {"appts", "patients"})
    for (const auto& [id, v] : b->colecoes[k])
      if (v.find(marca) != std::string::npos) return std::pair<std::string, std::string>{k, id};
  return std::nullopt;
}

// Builds the reply from the record as it is now, so a repeated request gets its first status code
// but the current contents, or a 404 if the record is gone. It takes the data lock itself, so
// tolviEscrever calls it outside its own locked block.
tolviResultado tolviRespostaDe(int status, const std::string& k, const std::string& id) {
  tolviConfig cfg = tolviLerCfg();
  auto b = bancoAberto();
  std::lock_guard g(b->trava);
  if (!bancoCarregar(*b)) return indisponiveis();
  tolviLeitor l(*b, cfg, agVisaoDe(b->colecoes, std::set<std::string>{}));
  if (k == "patients") {
    auto vista = l.paciente(id);
    if (!vista) return tolviRecusa(404, "nao_encontrado", "O paciente desta escrita foi excluído.");
    return {status, json(*vista)};
  }
  std::optional<ojson> vista;
  if (auto v = tolviRegistro(*b, "appts", id)) vista = l.consulta(id, *v);
  if (!vista) return tolviRecusa(404, "nao_encontrado", "A consulta desta escrita foi excluída.");
  return {status, json(*vista)};
}

// Cleans free text from the request: runs of spaces and control characters become one space, and
// those at the ends disappear. "  Ana\n Lima " becomes "Ana Lima". The result has at most most
// characters, counted as characters and not bytes.
std::string tolviTexto(const Valor& corpo, const std::string& membro, size_t most) {
  std::string t = textoDe(corpo.membro(membro)), r;
  bool espaco = false;
  for (unsigned char c : t) {
    if (c <= 0x20 || c == 0x7f) {
      // Stays false until something has been kept, which drops leading blanks. A trailing blank is
      // noted but never written, since no character follows it.
      espaco = !r.empty();
      continue;
    }
    if (espaco) r += ' ';
    espaco = false;
    r += char(c);
  }
  // cut at a character boundary: count lead bytes
  size_t n = 0;
  for (size_t i = 0; i < r.size(); ++i) {
    if ((static_cast<unsigned char>(r[i]) & 0xC0) == 0x80) continue;
    // Reached at the lead byte of the first character too many: with most 2, "João" is cut before
    // the ã and gives "Jo".
    if (n++ == most) return r.substr(0, i);
  }
  return r;
}

// Formats a Brazilian number for the patient record: 81999990000 gets 55 in front, has 13 digits,
// and comes out as (81) 99999-0000. Twelve digits give the shorter (81) 3333-4444 form. Check the
// number with tolviTelValido first, because substr throws when there are no digits.
std::string tolviTelFmt(std::string_view tel) {
  std::string d = telDigitos(tel);
  if (d.size() >= 1 && d.size() <= 11) d = "55" + d;
  bool nove = d.size() == 13;
  d = d.substr(2);
  if (nove) return "(" + d.substr(0, 2) + ") " + d.substr(2, 5) + "-" + d.substr(7, 4);
  return "(" + d.substr(0, 2) + ") " + d.substr(2, 4) + "-" + d.substr(6, 4);
}

// Appends an entry to the record's history, starting a new list if hist is missing or isn't a
// list.
void tolviHist(Valor& registro, const std::string& texto, int64_t agoraMs) {
  const Valor* h = registro.membro("hist");
  Valor lista(Tipo::lista);
  if (h && h->tipo == Tipo::lista) lista = *h;
  Valor e(Tipo::objeto);
  e.definir("t", numero(agoraMs));
  e.definir("a", Valor(Tipo::texto, texto));
  e.definir("origem", Valor(Tipo::texto, "tolvi"));
  lista.itens.push_back(std::move(e));
  // Drops from the front, so the oldest entries go first: adding a 21st removes the first.
  if (lista.itens.size() > maximoHist) lista.itens.erase(lista.itens.begin(), lista.itens.end() - maximoHist);
  registro.definir("hist", std::move(lista));
}

// A code outside the table is returned unchanged, so messages and history still show something for
// it.
std::string tolviStatusTexto(std::string_view codigo) {
  static const std::map<std::string, std::string, std::less<>> palavras = {
      {"agendado", "Agendado"},   {"confirmado", "Confirmado"}, {"aguardando", "Aguardando"},
      {"atendimento", "Em atendimento"}, {"atendido", "Atendido"},   {"faltou", "Faltou"},
      {"desm_pac", "Paciente desmarcou"}, {"desm_dent", "Dentista desmarcou"}, {"cancelado", "Cancelado"}};
  auto it = palavras.find(codigo);
  return it == palavras.end() ? std::string(codigo) : it->second;
}

// Converts the requested instant to local date and time, which is how appointments are stored. On
// a computer at -03:00, 2026-11-14T12:00:00Z becomes 2026-11-14, 09:00 and minute 540 of the day.
tolviInicioRes tolviInicio(const Valor& corpo, int64_t agoraMs) {
  auto t = lerRFC3339(aparar(textoDe(corpo.membro("inicio"))));
  if (!t)
    return {std::nullopt, tolviRecusa(400, "inicio_invalido",
                                      "inicio: data e hora ISO 8601 com fuso, por exemplo 2026-11-14T09:00:00-03:00.")};
  DataHora d = localDe(*t);
  // Records keep only hours and minutes, so seconds are refused rather than silently dropped.
  if (d.segundo != 0 || d.nanos != 0)
    return {std::nullopt, tolviRecusa(400, "inicio_invalido", "inicio: em minutos cheios.")};
  if (std::chrono::duration_cast<std::chrono::milliseconds>(t->time_since_epoch()).count() < agoraMs)
    return {std::nullopt, horario("Esse horário já passou.")};
  return {tolviInicioOk{fmt::format("{:04}-{:02}-{:02}", d.ano, d.mes, d.dia), fmt::format("{:02}:{:02}", d.hora, d.minuto),
                        d.hora * 60 + d.minuto},
          {}};
}

// Returns nullopt when the time can be booked, otherwise the first refusal that applies, so the
// order of the checks decides which message the user gets. excluido is the id of an appointment
// being moved, which must not collide with itself; a new booking passes nullopt.
std::optional<tolviResultado> tolviConferirHorario(const agVisao& v, const Valor& prof, const std::string& data,
                                                   std::optional<const Valor*> excluido, int64_t agoraMs,
                                                   int minuto, int minutos) {
  agCfg c = tolviExpediente(v, prof);
  double inicio = double(agParse(data)) + minuto * 60000.0;
  // antec is in hours: with 2 at 09:00, a start at 10:30 is refused because it comes before 11:00.
  if (inicio < agoraMs + c.antec * 3600000.0)
    return horario("Com menos antecedência do que a agenda do profissional aceita (" + jsTextoNum(c.antec) + " h).");
  // A limit that isn't finite counts as 0 days, which leaves only today open and avoids an
  // undefined conversion to int.
  double ate = std::isfinite(c.ate) ? c.ate : 0;
  if (data > agAddDias(tolviDataLocal(agoraMs), int(ate)))
    return horario("Mais longe do que a agenda do profissional abre (" + jsTextoNum(c.ate) + " dias).");
  if (v.googleVelho(&prof, agoraMs))
    return horario(
        "A agenda do Google deste profissional está desatualizada no Tavik; ligue o computador da clínica e tente de "
        "novo.");
  if (!v.noExpediente(c, data, minuto, minutos)) return horario("Fora do expediente do profissional (ou dia bloqueado).");
  if (v.agOcupado(&prof, data, excluido, minuto, minuto + minutos)) return horario("Horário ocupado.");
  return std::nullopt;
}

// Runs with the data lock held by tolviEscrever, which also keeps sincTrava until the record is
// applied. Another write that takes sincTrava therefore can't fill the time between the check and
// the save.
tolviFeito tolviMarcar(Banco& b, const Valor& corpo, int64_t agoraMs, const tolviConfig& cfg) {
  std::string pid = textoDe(corpo.membro("paciente_id"));
  if (pid.empty() || !b.colecoes["patients"].contains(pid))
    return recusado(tolviRecusa(404, "paciente_nao_encontrado", "Paciente não encontrado."));
  auto proc = tolviProcDe(textoDe(corpo.membro("procedimento")), cfg.procs);
  if (!proc)
    return recusado(
        tolviRecusa(400, "procedimento_desconhecido", "Procedimento fora da lista de GET /procedimentos."));
  // Finding the professional needs no appointments, so this first view covers no dates; the one
  // with the booked day comes after the start is known.
  auto prof = tolviProfissional(agVisaoDe(b.colecoes, std::set<std::string>{}), textoDe(corpo.membro("profissional")),
                                cfg.profPadrao);
  if (!prof) return recusado(tolviRecusa(400, "profissional_desconhecido", "Profissional não encontrado na equipe."));
  auto ini = tolviInicio(corpo, agoraMs);
  if (!ini.ok) return recusado(std::move(ini.erro));
  const auto& [data, hora, minuto] = *ini.ok;
  // The previous day is included because an appointment may run past midnight into this one.
  agVisao v = agVisaoDe(b.colecoes, std::set<std::string>{data, agAddDias(data, -1)});
  if (auto r = tolviConferirHorario(v, *prof, data, std::nullopt, agoraMs, minuto, proc->dur)) return recusado(*r);

  std::string id = "a" + tolviID();
  Valor a(Tipo::objeto);
  a.definir("id", texto(id));
  a.definir("pid", texto(pid));
  a.definir("prof", *prof);
  a.definir("date", texto(data));
  a.definir("time", texto(hora));
  a.definir("dur", numero(proc->dur));
  a.definir("tipo", texto("consulta"));
  a.definir("status", texto("agendado"));
  // Stores the configured name, not the text the caller sent.
  a.definir("proc", texto(proc->nome));
  a.definir("obs", texto(""));
  a.definir("origem", texto("tolvi"));
  a.definir("created", numero(agoraMs));
  tolviHist(a, "Agendado para " + quando(data, hora) + " pelo Tolvi", agoraMs);
  tolviFeito f = feito(201, "appts", id);
  f.ms.push_back({"appts", id, gravavel(a)});
  f.ac = "Marcou consulta para " + quando(data, hora);
  return f;
}

// Creates a minimal patient unless the phone is already registered. In that case the first match
// is returned with 200, nothing is written and the name sent is ignored, so repeated calls don't
// create duplicates.
tolviFeito tolviPreCadastro(Banco& b, const Valor& corpo, int64_t agoraMs) {
  std::string nome = tolviTexto(corpo, "nome", 100);
  // Counted in characters: a lone "É" takes two bytes but is still too short.
  if (caracteres(nome) < 2)
    return recusado(tolviRecusa(400, "nome_invalido", "Informe o nome do paciente."));
  std::string tel = textoDe(corpo.membro("telefone"));
  if (!tolviTelValido(tel))
    return recusado(
        tolviRecusa(400, "telefone_invalido", "Informe o telefone com DDD, por exemplo +5581999990000."));
  if (auto ids = tolviPacientesDoTel(b, tel); !ids.empty()) return feito(200, "patients", ids.front());
  std::string id = "p" + tolviID();
  Valor p(Tipo::objeto);
  p.definir("id", texto(id));
  p.definir("nome", texto(nome));
  p.definir("tel", texto(tolviTelFmt(tel)));
  p.definir("created", numero(agoraMs));
  p.definir("teeth", Valor(Tipo::objeto));
  p.definir("origem", texto("tolvi"));
  tolviFeito f = feito(201, "patients", id);
  f.ms.push_back({"patients", id, gravavel(p)});
  f.ac = "Pré-cadastrou o paciente (nome e telefone)";
  return f;
}

tolviFeito tolviConfirmar(Banco& b, const std::string& id, int64_t agoraMs) {
  auto c = tolviConsultaPara(b, id);
  if (!c.v) return recusado(std::move(c.erro));
  Valor& a = *c.v;
  std::string status = textoDe(a.membro("status"));
  // Already confirmed or further along, so the request succeeds without a new history entry or a
  // step back in status.
  if (status == "aguardando" || status == "confirmado" || status == "atendimento") return feito(200, "appts", id);
  // An appointment without a status is treated as agendado and can be confirmed.
  if (status != "agendado" && !status.empty()) return recusado(statusInvalido(status, "confirmar"));
  tolviHist(a, tolviStatusTexto(status) + " → Confirmado (pelo Tolvi)", agoraMs);
  a.definir("status", texto("confirmado"));
  return mudou(id, a, "Confirmou a consulta");
}

// Moves an appointment, keeping its length and professional. The new time goes through the same
// checks as a new booking.
tolviFeito tolviRemarcar(Banco& b, const std::string& id, const Valor& corpo, int64_t agoraMs) {
  auto c = tolviConsultaPara(b, id);
  if (!c.v) return recusado(std::move(c.erro));
  Valor& a = *c.v;
  std::string status = textoDe(a.membro("status"));
  if (statusLivre(status) || status == "atendido" || status == "faltou")
    return recusado(statusInvalido(status, "remarcar"));
  auto ini = tolviInicio(corpo, agoraMs);
  if (!ini.ok) return recusado(std::move(ini.erro));
  const auto& [data, hora, minuto] = *ini.ok;
  std::string dataAntes = textoDe(a.membro("date")), horaAntes = textoDe(a.membro("time"));
  // The same date and time counts as done, before the slot checks could refuse it or the history
  // gain an entry.
  if (data == dataAntes && hora == horaAntes) return feito(200, "appts", id);
  double dur = jsNum(a.membro("dur"));
  // A missing, unreadable or zero length counts as 60 minutes.
  int minutos = std::isfinite(dur) && dur != 0 ? int(dur) : 60;
  agVisao v = agVisaoDe(b.colecoes, std::set<std::string>{data, agAddDias(data, -1)});
  const Valor* prof = v.profDe(a);
  Valor profCopia = prof ? *prof : Valor();
  Valor idPath = texto(id);
  // Uses the record's own id member if it has one, otherwise the key it was found under. idPath is
  // a named variable so that the pointer stays valid during the check.
  const Valor* excluido = a.membro("id") ? a.membro("id") : &idPath;
  if (auto r = tolviConferirHorario(v, profCopia, data, excluido, agoraMs, minuto, minutos)) return recusado(*r);

  a.definir("date", texto(data));
  a.definir("time", texto(hora));
  tolviHist(a, "Remarcado de " + quando(dataAntes, horaAntes) + " para " + quando(data, hora) + " pelo Tolvi", agoraMs);
  // The confirmation was for the old time, so the patient has to confirm again.
  if (status == "confirmado") {
    a.definir("status", texto("agendado"));
    tolviHist(a, "Confirmado → Agendado (remarcada: confirmar de novo)", agoraMs);
  }
  a.remover("waConf");
  // A pending request to reschedule is settled by the move, and the history says so only when
  // there was one.
  if (a.membro("waRemarcar")) {
    a.remover("waRemarcar");
    tolviHist(a, "Pedido de remarcar resolvido", agoraMs);
  }
  return mudou(id, a, "Remarcou a consulta para " + quando(data, hora));
}

// Cancelling twice succeeds without a second history entry, and the later reason is not stored.
// Appointments already attended or missed are refused.
tolviFeito tolviCancelar(Banco& b, const std::string& id, const Valor& corpo, int64_t agoraMs) {
  auto c = tolviConsultaPara(b, id);
  if (!c.v) return recusado(std::move(c.erro));
  Valor& a = *c.v;
  std::string status = textoDe(a.membro("status"));
  if (statusLivre(status)) return feito(200, "appts", id);
  if (status == "atendido" || status == "faltou") return recusado(statusInvalido(status, "cancelar"));
  std::string motivo = tolviTexto(corpo, "motivo", 200);
  tolviHist(a, tolviStatusTexto(status) + " → Paciente desmarcou (pelo Tolvi)" + (motivo.empty() ? "" : ": " + motivo),
            agoraMs);
  a.definir("status", texto("desm_pac"));
  return mudou(id, a, "Cancelou a consulta");
}

// Entry point for every write. pasta is the id of the folder the request was meant for; when
// empty, that check is skipped.
tolviResultado tolviEscrever(const std::string& rota, const std::string& param, const std::string& corpo,
                             const std::string& idem, const std::string& pasta) {
  auto v = jsonExato::decodificar(corpo);
  if (!v || v->tipo != Tipo::objeto) return tolviRecusa(400, "json_invalido", "O corpo deve ser um objeto JSON.");
  // The hash covers the raw bytes, so the same JSON with different spacing counts as another
  // request. The route key includes param, so one key can't serve two appointments.
  std::string rotaChave = rota + " " + param, resumo = tolviResumo(corpo);
  std::string chave;
  if (!idem.empty()) {
    // Mixing in the folder id keeps equal keys from different folders apart. The zero byte
    // separates the two parts, so "ab" with "c" and "a" with "bc" don't hash alike; it is built by
    // length because a "\0" literal would add nothing.
    chave = tolviResumo(idDaPasta() + std::string(1, '\0') + idem);
    auto m = tolviIdemLer();
    if (auto it = m.find(chave); it != m.end()) {
      if (it->second.rota == rotaChave && it->second.corpo == resumo)
        return tolviRespostaDe(it->second.status, it->second.k, it->second.id);
      return tolviRecusa(409, "idempotency_key_reutilizada", "Esta Idempotency-Key já foi usada com outro pedido.");
    }
    // Covers a key missing from the key file, for instance after a failed write. Only newly
    // created records carry the marker, hence the fixed 201.
    if (auto achado = tolviIdemNoRegistro(chave)) return tolviRespostaDe(201, achado->first, achado->second);
  }

  tolviConfig cfg = tolviLerCfg();
  tolviFeito f;
  // Taken before b->trava and held until the changes are applied. Code that needs both locks must
  // take them in this order, or two threads could wait on each other.
  std::unique_lock sinc(sincTrava);
  auto b = bancoAberto();
  {
    std::lock_guard g(b->trava);
    // Compared under the lock, since a different folder may have been opened after the request was
    // sent.
    if (!pasta.empty() && pasta != idDaPasta()) {
      f = recusado(tolviRecusa(503, "clinica_indisponivel",
                               "O computador da clínica não respondeu a tempo. Tente de novo (com a mesma "
                               "Idempotency-Key, nas escritas)."));
    } else if (!bancoCarregar(*b)) {
      f = recusado(indisponiveis());
    } else {
      int64_t agora = tolviAgoraMs();
      if (rota == "POST /consultas")
        f = tolviMarcar(*b, *v, agora, cfg);
      else if (rota == "POST /pacientes")
        f = tolviPreCadastro(*b, *v, agora);
      else if (rota == "POST /consultas/{id}/confirmar")
        f = tolviConfirmar(*b, param, agora);
      else if (rota == "POST /consultas/{id}/remarcar")
        f = tolviRemarcar(*b, param, *v, agora);
      else if (rota == "POST /consultas/{id}/cancelar")
        f = tolviCancelar(*b, param, *v, agora);
      else
        f = recusado(tolviRecusa(404, "nao_encontrado", "Rota não encontrada."));
    }
  }
  // Refusals are not remembered under the key, so the same key can be used to try again.
  if (f.erro) return *f.erro;

  if (!f.ms.empty()) {
    // The marker goes into the new record before it is saved, so the two are stored together.
    // front() is that record, because the access entry is added only afterwards.
    if (!chave.empty() && f.st == 201) {
      auto r = jsonExato::decodificar(f.ms.front().v);
      r->definir("tolviIdem", texto(chave));
      f.ms.front().v = gravavel(*r);
    }
    std::string alvo = f.id;
    // The access entry belongs to a patient: for an appointment that is its pid, while for a
    // patient f.id is already right.
    if (f.k == "appts") alvo = textoDe(jsonExato::decodificar(f.ms.front().v)->membro("pid"));
    // Added to the same batch as the change, so the access entry is handed over for saving along
    // with the record.
    f.ms.push_back(tolviAcessos(*b, {alvo}, f.ac));
    auto r = aplicarMudancasLocaisTravadoDe(*b, f.ms, relogio::milis(), "tolvi");
    if (!r) {
      sinc.unlock();
      logar("tolvi: gravar: {}", r.error().msg);
      return tolviRecusa(503, "dados_indisponiveis",
                         "Não consegui gravar nos dados da clínica. Nada foi mudado; tente de novo.");
    }
  }
  sinc.unlock();

  // Also runs when nothing needed writing, so a repeat of that request is recognised too. If the
  // program stops before this point, a created record is still found through its marker.
  if (!chave.empty()) {
    auto m = tolviIdemLer();
    m[chave] = {rotaChave, resumo, f.k, f.id, f.st, textoRFC3339(relogio::agoraSistema(), true)};
    tolviIdemGravar(std::move(m));
  }
  return tolviRespostaDe(f.st, f.k, f.id);
}
