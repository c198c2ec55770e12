/*
 * Keeps the patient forms in one JSON file and moves each record through its states: "aberto" once
 * created, "recebido" or "vencido" when a poll learns more, "apagar" until the service has
 * confirmed the deletion. formCriar seals the package, posts it and stores the record;
 * formVerificar sends the deletions and collects the answers; formMarcarConcluido only marks, and
 * a later poll does the rest. Writers read the list, change it and write it whole under one hold
 * of formTrava. The service is called with that lock free, so a poll reads the file again before
 * it merges its findings.
 */
#include "links/formularios.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "base/arquivo.hpp"
#include "base/base64.hpp"
#include "base/falhas.hpp"
#include "base/relogio.hpp"
#include "base/resposta.hpp"
#include "base/resumo.hpp"
#include "base/tarefas.hpp"
#include "cloud/conta.hpp"
#include "cloud/copia_nuvem_cripto.hpp"
#include "cloud/nuvem.hpp"
#include "cloud/rotulos.hpp"
#include "data/json_exato.hpp"
#include "data/pasta_conta.hpp"
#include "links/encaminhar.hpp"
#include "plataforma/segredos.hpp"

using namespace std::chrono_literals;

TravaOrdenada formTrava{posto::modulo, "formTrava"};
Despertador formAcordar;

namespace {
// Taken before formTrava and held for a whole poll, service calls included, so the background task
// and a poll asked for by the page run one after the other.
TravaOrdenada formVerTrava{posto::trocaDePasta + 1, "formVerTrava"};
std::atomic<bool> lacoIniciado{false};
constexpr size_t limiteResposta = 4u << 20;

// Goes into the seal beside the nonce. It carries the id, so whoever opens the package must build
// the same text from the same id; adResposta does this for the answer.
std::string adPacote(const std::string& id) {
  return std::string(rotulo::formulario) + id + std::string(rotulo::formPacote);
}
std::string adResposta(const std::string& id) {
  return std::string(rotulo::formulario) + id + std::string(rotulo::formResposta);
}

// The record's key: the secret behind "dpapi:", standard Base64 of 32 bytes; one that does not
// open keeps its own error, one that does not decode to 32 bytes spoils every answer.
Resultado<std::string> chaveDe(const FormLocal& f) {
  auto aberto = abrirSegredo(f.chave);
  if (!aberto) return std::unexpected(aberto.error());
  auto b = base64Decodificar(*aberto);
  if (!b || b->size() != 32) return falha("resposta estragada");
  return std::move(*b);
}

// A missing member, or one of another type, reads as empty, so a damaged record still loads with
// the members that are intact.
std::string texto(const ojson& j, const char* nome) {
  if (!j.is_object()) return "";
  auto it = j.find(nome);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}
// Only a JSON true counts: 1 or "true" reads as false.
bool booleano(const ojson& j, const char* nome) {
  auto it = j.find(nome);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}
}  // namespace

// Whatever is left out here comes back from de() as the same default, so loading and saving keeps
// the record. A new field has to be added to both, since de() takes only the members it knows and
// the next save drops the others.
ojson FormLocal::json() const {
  ojson j = ojson::object();
  j["id"] = id;
  j["chave"] = chave;
  j["pid"] = pid;
  if (!docId.empty()) j["docId"] = docId;
  j["tipo"] = tipo;
  if (!rotulo.empty()) j["rotulo"] = rotulo;
  j["criado"] = criado;
  j["expira"] = expira;
  j["pacHash"] = pacHash;
  j["estado"] = estado;
  if (descartar) j["descartar"] = true;
  if (!resposta.is_null()) j["resposta"] = resposta;
  if (!hash.empty()) j["hash"] = hash;
  if (conferido) j["conferido"] = true;
  if (!respondido.empty()) j["respondido"] = respondido;
  if (!ip.empty()) j["ip"] = ip;
  if (!ua.empty()) j["ua"] = ua;
  return j;
}

// Nothing is validated here: formVerificar checks the id itself before putting it into a service
// path.
FormLocal FormLocal::de(const ojson& j) {
  FormLocal f;
  f.id = texto(j, "id");
  f.chave = texto(j, "chave");
  f.pid = texto(j, "pid");
  f.docId = texto(j, "docId");
  f.tipo = texto(j, "tipo");
  f.rotulo = texto(j, "rotulo");
  f.criado = texto(j, "criado");
  f.expira = texto(j, "expira");
  f.pacHash = texto(j, "pacHash");
  f.estado = texto(j, "estado");
  f.descartar = booleano(j, "descartar");
  if (auto it = j.find("resposta"); it != j.end()) f.resposta = *it;
  f.hash = texto(j, "hash");
  f.conferido = booleano(j, "conferido");
  f.respondido = texto(j, "respondido");
  f.ip = texto(j, "ip");
  f.ua = texto(j, "ua");
  return f;
}

std::string arqFormularios() {
  // No data folder gives an empty path, which formLer reads as no forms and formGravar refuses
  // with the no-account text.
  std::string d = pastaDados();
  return d.empty() ? "" : d + "/Formularios/formularios.json";
}

std::vector<FormLocal> formLer() {
  std::vector<FormLocal> r;
  std::string arq = arqFormularios();
  if (arq.empty()) return r;
  auto bytes = lerArquivo(arq);
  if (!bytes) return r;
  // in the file's own member order: an answer stays as the patient's page wrote it
  ojson v = ojson::parse(*bytes, nullptr, false);
  if (!v.is_array()) return r;
  for (const ojson& x : v)
    if (x.is_object()) r.push_back(FormLocal::de(x));
  return r;
}

// Replaces the whole file. The caller must hold formTrava from its formLer up to this call, or a
// change written in between is lost.
Resultado<void> formGravar(const std::vector<FormLocal>& lista) {
  std::string arq = arqFormularios();
  if (arq.empty()) return falha(textoSemConta);
  ojson a = ojson::array();
  for (const FormLocal& f : lista) a.push_back(f.json());
  return gravarJSON(arq, a);
}

std::string formLink(const FormLocal& f) {
  auto chave = chaveDe(f);
  std::string servidor = nuvemServidor();
  if (!chave || servidor.empty()) return "";
  // A browser does not send what follows "#" to the server, so opening the link does not hand the
  // key to the service.
  return servidor + "/f/" + f.id + "#" + base64URLCodificar(*chave);
}

Resultado<std::pair<FormLocal, std::string>> formCriar(const std::string& pid, const std::string& docId,
                                                       const std::string& tipo, const std::string& rotulo,
                                                       long long dias, std::string_view pacote) {
  // Token, key, id, nonce and sealing each fail with their own error before the service is called,
  // and the record is written only after the service has accepted the form.
  const std::string token = formToken();
  if (token.empty())
    return falha("entre na sua conta do Tavik (Configurações → Conta) para mandar formulários ao paciente");
  auto chave = bytesAleatorios(32);
  if (!chave) return std::unexpected(chave.error());
  auto id = encNovoId();
  if (!id) return std::unexpected(id.error());
  auto nonce = bytesAleatorios(12);
  if (!nonce) return std::unexpected(nonce.error());
  auto selado = formCifra(*chave).selar(*nonce, adPacote(*id), pacote);
  if (!selado) return std::unexpected(selado.error());
  json resp;
  // The nonce travels in front of the sealed bytes, in one Base64 text; answers come back in the
  // same layout and formAbrirResposta cuts them at byte 12.
  if (auto e = nuvemAPIGrande("POST", "/api/formularios", token,
                              ojson{{"id", *id}, {"pacote", base64Codificar(*nonce + *selado)}, {"dias", dias}}, 60s,
                              &resp, limiteResposta);
      !e)
    return std::unexpected(e.error());
  // The 32 key bytes become 44 Base64 characters and then a protected text; chaveDe undoes the two
  // steps in reverse order.
  auto protegida = guardarSegredo(base64Codificar(*chave));
  if (!protegida) return std::unexpected(protegida.error());
  FormLocal f;
  f.id = *id;
  f.chave = *protegida;
  f.pid = pid;
  f.docId = docId;
  f.tipo = tipo;
  f.rotulo = rotulo;
  f.criado = textoRFC3339(relogio::agoraSistema(), true);
  // A reply without a usable "expira" does not fail the creation; the record just has no expiry to
  // show.
  f.expira = resp.is_object() && resp.contains("expira") && resp["expira"].is_string() ? resp["expira"].get<std::string>()
                                                                                        : "";
  // Taken over the package before sealing, byte for byte as given. formAbrirResposta hashes it
  // together with the answer, so a package reformatted on the way here would leave every answer
  // unconfirmed.
  f.pacHash = hexSHA256(pacote);
  f.estado = "aberto";
  {
    std::lock_guard g(formTrava);
    auto lista = formLer();
    // the form this one replaces goes at the next poll
    for (FormLocal& x : lista)
      if (x.estado == "aberto" && x.pid == pid && x.docId == docId && x.tipo == tipo) x.estado = "apagar";
    // Added after the loop above: the new record matches its own pid, docId and tipo and would
    // otherwise be marked "apagar" at once.
    lista.push_back(f);
    if (falhaInjetada("form-gravar")) return falha("write " + arqFormularios() + ": falha de teste");
    if (auto e = formGravar(lista); !e) return std::unexpected(e.error());
  }
  // Wakes the poll after formTrava is released, so a replaced form is deleted at the service
  // without waiting out the interval.
  formAcordar.acordar();
  return std::pair{f, formLink(f)};
}

Resultado<FormResposta> formAbrirResposta(const FormLocal& f, std::string_view envelope) {
  auto chave = chaveDe(f);
  if (!chave) return std::unexpected(chave.error());
  auto env = base64Decodificar(envelope);
  // 12 bytes of nonce and at least 16 of sealed data: an envelope of 28 bytes splits into 12 and
  // 16, one of 27 is refused before the key is used.
  if (!env || env->size() < 28) return falha("resposta estragada");
  auto claro = formCifra(*chave).abrir(env->substr(0, 12), adResposta(f.id), env->substr(12));
  if (!claro) return falha("a resposta não abriu com a chave do link");
  json v = json::parse(*claro, nullptr, false);
  FormResposta r;
  if (!v.is_object() || !v.contains("corpo") || !v["corpo"].is_string() || !v.contains("hash") ||
      !v["hash"].is_string())
    return falha("resposta em formato desconhecido");
  // The answer document travels as a string inside the JSON, not as an object, so its exact bytes
  // survive parsing and can be hashed.
  r.corpo = v["corpo"].get<std::string>();
  if (!jsonExato::valido(r.corpo)) return falha("resposta em formato desconhecido");
  // Hashes the 64 hex digits of the package hash, a newline and the answer, which ties the answer
  // to the package it was given for. A mismatch does not reject the answer; it only leaves
  // conferido false.
  r.hash = hexSHA256(f.pacHash + "\n" + r.corpo);
  r.conferido = r.hash == v["hash"].get<std::string>();
  return r;
}

Resultado<void> formVerificar() {
  std::lock_guard ver(formVerTrava);
  const std::string token = formToken();
  // the folder this poll belongs to: a switch of account meanwhile leaves the new folder alone
  const std::string arq = arqFormularios();
  std::vector<FormLocal> primeira;
  {
    // Works on a copy, so that creating or concluding a form does not wait for the service calls
    // below.
    std::lock_guard g(formTrava);
    primeira = formLer();
  }
  if (token.empty() || primeira.empty()) return {};
  Resultado<void> resultado;

  std::set<std::string> apagados;
  // A deletion that fails is not reported: the record stays "apagar" and the next poll sends it
  // again.
  for (const FormLocal& f : primeira)
    if (f.estado == "apagar" && encIdValido(f.id)) {
      std::string caminho = "/api/formularios/" + f.id + (f.descartar ? "?descartar=1" : "");
      if (nuvemAPIGrande("DELETE", caminho, token, std::nullopt, 20s, nullptr, limiteResposta)) apagados.insert(f.id);
    }

  // The new versions of records by id, applied only at the end, once formTrava is held again.
  std::map<std::string, FormLocal> mudancas;
  bool algumAberto = false;
  for (const FormLocal& f : primeira) algumAberto = algumAberto || f.estado == "aberto";
  if (algumAberto) {
    json lista;
    Resultado<void> falhaResposta;
    if (auto e = nuvemAPIGrande("GET", "/api/formularios/prontos", token, std::nullopt, 30s, &lista, limiteResposta);
        !e) {
      resultado = std::unexpected(e.error());
    } else {
      std::set<std::string> vistos;
      const json itens = lista.is_object() && lista.contains("formularios") && lista["formularios"].is_array()
                             ? lista["formularios"] : json::array();
      for (const json& item : itens) {
        std::string id, respondido;
        bool vencido = false;
        if (!item.is_object() || !membro(item, "id", id) || !membro(item, "respondido", respondido) ||
            !membro(item, "vencido", vencido))
          continue;
        // Noted before the checks below, so a form that is still waiting, or whose answer cannot
        // be fetched or opened, is not taken for expired by the loop after this one.
        vistos.insert(id);
        const FormLocal* local = nullptr;
        for (const FormLocal& f : primeira)
          if (f.id == id && f.estado == "aberto") local = &f;
        // Skips ids with no open record in this folder, such as those of forms the page sealed
        // itself.
        if (!local) continue;
        if (vencido) {
          FormLocal novo = *local;
          novo.estado = "vencido";
          mudancas[id] = novo;
          continue;
        }
        if (respondido.empty() || !encIdValido(id)) continue;
        json resp;
        if (auto e = nuvemAPIGrande("GET", "/api/formularios/" + id + "/resposta", token, std::nullopt, 60s, &resp,
                                    limiteResposta);
            !e) {
          // One failed download does not stop the others. The last such failure becomes the poll's
          // result, and the changes found are still saved.
          falhaResposta = std::unexpected(e.error());
          continue;
        }
        std::string envelope;
        FormLocal novo = *local;
        if (!membro(resp, "resposta", envelope) || !membro(resp, "respondido", novo.respondido) ||
            !membro(resp, "ip", novo.ip) || !membro(resp, "ua", novo.ua))
          continue;
        // an answer that does not open stays at the service and is tried again at the next poll
        auto aberta = formAbrirResposta(*local, envelope);
        if (!aberta) continue;
        novo.estado = "recebido";
        novo.resposta = ojson::parse(aberta->corpo, nullptr, false);
        novo.hash = aberta->hash;
        novo.conferido = aberta->conferido;
        mudancas[id] = novo;
      }
      // An open form missing from the service's list counts as expired. The loop runs over the
      // copy read before the request, so a form created meanwhile is not judged by a list that may
      // be older than it.
      for (const FormLocal& f : primeira)
        if (f.estado == "aberto" && !vistos.contains(f.id)) {
          FormLocal novo = f;
          novo.estado = "vencido";
          mudancas[f.id] = novo;
        }
      if (!falhaResposta) resultado = falhaResposta;
    }
  }
  if (apagados.empty() && mudancas.empty()) return resultado;

  std::lock_guard g(formTrava);
  if (arqFormularios() != arq) return resultado;  // the work is done again in the folder it belongs to
  // Read again because forms may have been created or concluded during the calls; saving the first
  // copy would undo that.
  auto lista = formLer();
  std::erase_if(lista, [&](const FormLocal& f) { return f.estado == "apagar" && apagados.contains(f.id); });
  // a change found here is dropped when the record left the state the poll read (a conclusion wins)
  for (FormLocal& f : lista)
    if (auto it = mudancas.find(f.id); it != mudancas.end() && f.estado == "aberto") f = it->second;
  (void)falhaInjetada("form-juntar");
  if (auto e = formGravar(lista); !e) return e;
  return resultado;
}

std::string formTipo(const std::string& id) {
  std::lock_guard g(formTrava);
  for (const FormLocal& f : formLer())
    if (f.id == id) return f.tipo;
  return "";
}

bool formMarcarConcluido(const std::string& id, bool descartar) {
  std::lock_guard g(formTrava);
  auto lista = formLer();
  bool mudou = false;
  for (FormLocal& f : lista)
    if (f.id == id && f.estado != "apagar") {
      f.estado = "apagar";
      // The patient's answer leaves the record now, while id and descartar stay for the poll that
      // sends the deletion.
      f.resposta = nullptr;
      f.descartar = descartar;
      mudou = true;
    }
  if (mudou) (void)formGravar(lista);
  return mudou;
}

std::chrono::seconds formIntervalo() {
  if (const char* v = std::getenv("TAVIK_FORM_INTERVALO")) {
    char* fim = nullptr;
    long long s = std::strtoll(v, &fim, 10);
    // The whole text must be a number: "15" gives 15 s, while "15s", "0" and an empty value fall
    // back to 60 s.
    if (fim && *fim == '\0' && fim != v && s >= 1) return std::chrono::seconds(s);
  }
  return 60s;
}

void formIniciarLaco() {
  // The exchange sets the flag and reads its old value in one step, so of two callers at the same
  // time just one starts the task.
  if (lacoIniciado.exchange(true)) return;
  emSegundoPlano("formularios", [](std::stop_token st) {
    while (!st.stop_requested()) {
      // Waits first: the first poll comes after one interval or at the first wake. The interval is
      // read anew on each turn.
      formAcordar.esperar(std::chrono::duration_cast<std::chrono::milliseconds>(formIntervalo()), st);
      if (st.stop_requested()) return;
      bool trabalho = false;
      {
        std::lock_guard g(formTrava);
        // Records in "recebido" or "vencido" need nothing more from the service, so a list of only
        // those causes no network traffic.
        for (const FormLocal& f : formLer()) trabalho = trabalho || f.estado == "aberto" || f.estado == "apagar";
      }
      if (!trabalho) continue;
      if (tarefaGuardada)
        tarefaGuardada("formularios", [] { (void)formVerificar(); });
      else
        (void)formVerificar();
    }
  });
}
