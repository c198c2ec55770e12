/*
 * Issues the note of a payment in such a way that a lost answer or a repeated request need not
 * produce a second one. contextoNFSe joins settings, certificate, client and numbering state into
 * a context that is reused until its key changes; emitirUma then takes one note through
 * validation, its stored record, numbering, signing and sending. The record under the payment's
 * reference decides the path: an access key means issued, and "enviando" means a send whose
 * outcome is unknown. In that case, and when Sefin reports the number as used, recuperar asks what
 * became of the number, and renumerar moves on if another payment holds it.
 */
#include "nfse/emissao.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <climits>

#include "base/arquivo.hpp"
#include "base/arquivo_sistema.hpp"
#include "base/falhas.hpp"
#include "base/log.hpp"
#include "nfse/assinatura.hpp"
#include "signing/certwin.hpp"

using json = nlohmann::json;

namespace {

const std::string conselho =
    " Tente de novo em alguns minutos; antes de reenviar, o Tavik confere de novo e a nota não será duplicada. Se "
    "continuar assim, confira no Emissor Nacional (portal da NFS-e) se a nota deste pagamento já saiu.";

// A missing, null or differently typed field reads as empty, so a field cleared with nullptr
// counts as absent; verdade reads such a field as false.
std::string texto(const json& r, const char* k) {
  auto it = r.find(k);
  return it != r.end() && it->is_string() ? it->get<std::string>() : "";
}
bool verdade(const json& r, const char* k) {
  auto it = r.find(k);
  return it != r.end() && it->is_boolean() && it->get<bool>();
}
long long inteiro(const json& r, const char* k) {
  auto it = r.find(k);
  return it == r.end() ? 0 : inteiroDoEstado(*it);
}

// The text tells the user that nothing was sent, so it fits only failures that come before
// cliente.emitir.
std::string erroGravar(const Erro& e) {
  return "Não consegui gravar o registro das notas neste computador (" + e.msg +
         "). A nota não foi enviada; confira o espaço no disco e tente de novo.";
}

bool cinquentaDigitos(const std::string& c) {
  return c.size() == 50 && c.find_first_not_of("0123456789") == std::string::npos;
}

// The reference as the older form of the code had it: letters and digits, the last 20.
std::string codigoAntigo(const std::string& ref) {
  std::string s;
  for (char c : ref)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) s += c;
  return s.size() > 20 ? s.substr(s.size() - 20) : s;
}

json errosJSON(const std::vector<nfseErro>& l) {
  json a = json::array();
  for (const auto& e : l) {
    json x = {{"codigo", e.codigo}, {"descricao", e.descricao}};
    if (!e.complemento.empty()) x["complemento"] = e.complemento;
    a.push_back(x);
  }
  return a;
}

std::optional<std::shared_ptr<nfseCtx>>& cache() {
  static std::optional<std::shared_ptr<nfseCtx>> c;
  return c;
}

resNota novoRes(std::string ref, std::string status, std::string mensagem = "") {
  resNota r;
  r.ref = std::move(ref);
  r.status = std::move(status);
  r.mensagem = std::move(mensagem);
  return r;
}


}  // namespace

void to_json(nlohmann::ordered_json& j, const resNota& r) {
  j = nlohmann::ordered_json{{"ref", r.ref}, {"status", r.status}};
  auto texto = [&](const char* k, const std::string& v) {
    if (!v.empty()) j[k] = v;
  };
  texto("chave", r.chave);
  texto("numero", r.numero);
  texto("emitidaEm", r.emitidaEm);
  texto("ambiente", r.ambiente);
  if (r.jaEmitida) j["jaEmitida"] = true;
  if (r.recuperada) j["recuperada"] = true;
  texto("mensagem", r.mensagem);
  if (!r.erros.empty()) j["erros"] = r.erros;
  if (!r.alertas.empty()) j["alertas"] = r.alertas;
}

// One mutex for the whole process, made on first use. The functions here do not lock it
// themselves, so holding it is the caller's part.
std::mutex& nfseTrava() {
  static std::mutex m;
  return m;
}

Resultado<std::shared_ptr<nfseCtx>> contextoNFSe() {
  auto a = lerCfgArq();
  if (!a) return std::unexpected(a.error());
  auto cfg = normalizarNFSe(*a);
  if (!cfg) return std::unexpected(cfg.error());
  struct stat stCfg{};
  long long mCfg = ::stat(arqConfigNFSe().c_str(), &stCfg) == 0 ? modificadoNs(stCfg) : 0;
  // The key gains the settings file's time and the certificate's mark below; igual holds it by
  // reference and so sees the finished key. A certificate file with a new time or size forces a
  // new context even when the settings stay the same.
  std::string chave = pastaNFSe() + '\0';
  nfseCert cert;
  auto igual = [&] { return cache() && (*cache())->chave == chave; };
  if (cfg->certWin) {
    chave += std::to_string(mCfg) + '\0' + cfg->certWin->sha1;
    if (igual()) return *cache();
    auto c = certNFSeDoWindows(*cfg->certWin);
    if (!c) return std::unexpected(c.error());
    if (auto m = nfseCertDaClinica(*cfg, c->docTipo, c->docNum)) return falha(*m);
    cert = *c;
  } else {
    struct stat st{};
    if (::stat(cfg->arqCert.c_str(), &st) != 0)
      return falha("o arquivo do certificado A1 não foi encontrado; instale de novo em Configurações → Nota fiscal");
    chave += std::to_string(mCfg) + " " + std::to_string(modificadoNs(st)) + " " + std::to_string((long long)st.st_size);
    if (igual()) return *cache();
    auto b = lerArquivo(cfg->arqCert);
    if (!b) return falha("o arquivo do certificado A1 não foi encontrado; instale de novo em Configurações → Nota fiscal");
    auto c = lerCertificado(*b, cfg->senha);
    if (!c) return std::unexpected(c.error());
    cert = *c;
  }
  auto estado = abrirEstadoNFSe(cfg->ambiente);
  if (!estado) return std::unexpected(estado.error());
  // The settings can only raise the next number: with 100 configured, a stored 7 becomes 100 but a
  // stored 150 stays, so numbers already used are not handed out again.
  if (estado->proximoNumero < cfg->numeroInicial) {
    estado->proximoNumero = cfg->numeroInicial;
    (void)estado->gravar();  // the next successful write carries it
  }
  auto ctx = std::make_shared<nfseCtx>();
  ctx->cfg = *cfg;
  ctx->cert = std::move(cert);
  ctx->cliente = novoSefin(ctx->cfg, ctx->cert);
  ctx->estado = std::move(*estado);
  ctx->chave = chave;
  cache() = ctx;
  return ctx;
}

// Drops only the cache's share: a context already handed out lives on until its holders release
// it, and the next contextoNFSe builds a new one.
void descartarContextoNFSe() { cache().reset(); }

// Gives ref the next free number and keeps the old one: with nDPS 7 and next number 9, the record
// gets 9, 7 joins "anteriores" and the next becomes 10. Failed writes are not reported here;
// emitirUma checks its own write of the record before it sends.
json nfseCtx::renumerar(const std::string& ref) {
  long long n = estado.proximoNumero;
  if (estado.proximoNumero < LLONG_MAX) ++estado.proximoNumero;
  (void)estado.gravar();
  json anteriores = json::array();
  if (auto it = estado.emissoes.find(ref); it != estado.emissoes.end()) {
    if (auto a = it->find("anteriores"); a != it->end() && a->is_array()) anteriores = *a;
    anteriores.push_back(inteiro(*it, "nDPS"));
  }
  return estado.atualizarGravando(ref, json{{"nDPS", n}, {"enviando", false}, {"anteriores", anteriores}}).first;
}

// Four outcomes: an error when ownership cannot be settled, an empty Achado when Sefin has no note
// for the Id, a record when the note is this payment's, and renumerar when it is not. Callers must
// keep them apart, since taking a new number on mere doubt could issue the payment twice.
Resultado<nfseCtx::Achado> nfseCtx::recuperar(const std::string& ref, const json& r) {
  // The Id as sent comes first, because one rebuilt from the current settings differs once series,
  // municipality or provider has changed.
  std::string id = texto(r, "idDps");
  if (id.empty()) id = idDPS(cfg, inteiro(r, "nDPS"));
  auto k = cliente.chavePorDPS(id);
  if (!k) return std::unexpected(k.error());
  if (k->empty()) return Achado{};
  auto xml = cliente.consultar(*k);
  if (!xml) return std::unexpected(xml.error());
  if (xml->empty()) return falha("a Sefin achou a nota " + *k + ", mas não devolveu o conteúdo dela.");
  std::string codigo = tagXML(*xml, "cIntContrib");
  std::string numero = tagXML(*xml, "nNFSe"), dhProc = tagXML(*xml, "dhProc");
  if (codigo == codRef(ref)) {
    auto reg = estado
                   .atualizarGravando(ref, json{{"ultimoErro", nullptr},
                                                {"chave", *k},
                                                {"numero", numero.empty() ? texto(r, "numero") : numero},
                                                {"emitidaEm", dhProc.empty() ? agoraISO() : dhProc},
                                                {"enviando", false}})
                   .first;
    return Achado{reg, false};
  }
  // The old code cannot prove ownership: references "a-1" and "a1" both give "a1". So the note is
  // not adopted, nor is its number given up.
  if (!codigo.empty() && codigo == codigoAntigo(ref))
    return falha("a nota " + *k + " tem o código deste pagamento no formato antigo, que não garante que seja dele.");
  if (!codigo.empty()) {
    // Kept under its own code for estado.adotar, which emitirUma tries when a payment has no
    // record yet.
    estado.encontradas[codigo] = json{{"nDPS", inteiro(r, "nDPS")}, {"chave", *k}, {"numero", numero}, {"emitidaEm", dhProc}};
    (void)estado.gravar();
  }
  return Achado{std::nullopt, true};
}

// An "incerta" result from a send leaves "enviando" set in the record, so the next call starts by
// asking Sefin; a definite refusal clears it. R is a copy of the record, so a step that changes
// the record must renew R before a later step reads it.
resNota nfseCtx::emitirUma(const nfseNota& dada) {
  auto valida = validarNota(dada);
  if (!valida) return novoRes(dada.ref, "invalida", valida.error().msg);
  const nfseNota& nota = *valida;
  const std::string& ref = nota.ref;
  auto resultado = [&](std::string status) { return novoRes(ref, std::move(status)); };
  auto emitidaDe = [&](const json& r) {
    resNota x = resultado("emitida");
    x.chave = texto(r, "chave");
    x.numero = texto(r, "numero");
    x.emitidaEm = texto(r, "emitidaEm");
    x.ambiente = cfg.ambiente;
    return x;
  };
  auto comMensagem = [&](std::string status, std::string msg) { return novoRes(ref, std::move(status), std::move(msg)); };
  auto guardarFalhaCert = [&](const Erro& e) {
    if (erroCertDoLote(e)) falhaCert = e;
  };
  auto registro = [&]() -> std::optional<json> {
    auto it = estado.emissoes.find(ref);
    return it == estado.emissoes.end() ? std::nullopt : std::optional<json>(*it);
  };

  std::optional<json> R = registro();
  // 2. cancelled elsewhere, as the page says
  if (R && !texto(*R, "chave").empty() && !verdade(*R, "cancelada") &&
      std::find(nota.canceladas.begin(), nota.canceladas.end(), texto(*R, "chave")) != nota.canceladas.end()) {
    // so that a second live note of one payment can always be traced to its cause
    logar("nfse: nota {} dada como cancelada pela página", texto(*R, "chave"));
    R = estado.atualizarGravando(ref, json{{"cancelada", true}, {"canceladaEm", agoraISO()}, {"canceladaFora", true}}).first;
  }
  // 3. another request found this payment's note under one of our numbers
  if (!R) {
    if (auto a = estado.adotar(ref, codRef(ref))) {
      resNota x = emitidaDe(*a);
      x.jaEmitida = x.recuperada = true;
      return x;
    }
  }
  // 4. a cancelled note is set aside for a new one
  if (R && !texto(*R, "chave").empty() && verdade(*R, "cancelada")) {
    // The key moves to "historico" and is cleared; otherwise the next step would return the
    // cancelled note as already issued.
    json historico = R->contains("historico") && (*R)["historico"].is_array() ? (*R)["historico"] : json::array();
    historico.push_back(json{{"chave", texto(*R, "chave")}, {"numero", texto(*R, "numero")},
                             {"canceladaEm", texto(*R, "canceladaEm")}});
    (void)estado.atualizarGravando(ref, json{{"chave", nullptr}, {"numero", nullptr}, {"emitidaEm", nullptr},
                                              {"historico", historico}, {"cancelada", false}});
    R = renumerar(ref);
  }
  // 5. already issued
  if (R && !texto(*R, "chave").empty()) {
    resNota x = emitidaDe(*R);
    x.jaEmitida = true;
    return x;
  }
  // 6. the number
  auto reservado = estado.reservar(ref);
  if (!reservado) return comMensagem("erro", erroGravar(reservado.error()));
  R = *reservado;
  // 7. an earlier send without an answer: ask before sending again
  if (verdade(*R, "enviando")) {
    auto a = recuperar(ref, *R);
    if (!a) {
      guardarFalhaCert(a.error());
      return comMensagem("incerta",
                         "Não foi possível confirmar se a tentativa anterior gerou a nota: " + a.error().msg + conselho);
    }
    if (a->registro) {
      resNota x = emitidaDe(*a->registro);
      x.recuperada = true;
      return x;
    }
    // With no note found the same number is sent again, so if the first send still arrives late,
    // the conflict shows as E0014.
    if (a->renumerar) R = renumerar(ref);
  }
  // 8. send
  for (int envios = 0;; ++envios) {
    // At most 30 sends; only a number held by a note that is not this payment's leads to another
    // round.
    if (envios >= 30) {
      resNota x = resultado("rejeitada");
      x.erros = {{"E0014", "Numeração da DPS em conflito. Ajuste o número inicial da DPS nas configurações da nota fiscal.", ""}};
      return x;
    }
    long long n = inteiro(*R, "nDPS");
    auto [id, xml] = montarDPS(cfg, n, nota);
    auto assinado = assinarXML(xml, "infDPS", id, cfg, cert);
    if (!assinado) {
      guardarFalhaCert(assinado.error());
      return comMensagem("erro", "Não foi possível assinar a nota: " + assinado.error().msg);
    }
    if (falhaInjetada("nfse-enviando")) return comMensagem("erro", erroGravar(Erro("falha injetada antes do envio")));
    // Written before the send: if the program stops before the answer is stored, "enviando" makes
    // the next call check first. When this write fails, nothing is sent.
    auto [antes, gravou] = estado.atualizarGravando(
        ref, json{{"idDps", id}, {"enviando", true}, {"tentativas", inteiro(*R, "tentativas") + 1},
                  {"valor", nota.valor}, {"tomador", nota.tomador.documento}, {"data", nota.data}});
    R = antes;
    if (!gravou) return comMensagem("erro", erroGravar(gravou.error()));
    auto r = cliente.emitir(gzipB64(*assinado));
    // a failed write after the answer stays in memory, as the next successful write carries it
    bool semGravar = falhaInjetada("nfse-resposta");
    auto atualizar = [&](const json& campos) {
      if (!semGravar) return estado.atualizarGravando(ref, campos).first;
      json& reg = estado.emissoes[ref];
      for (const auto& [k, v] : campos.items()) reg[k] = v;
      return reg;
    };
    if (!r) {
      guardarFalhaCert(r.error());
      // Only an error of type certo counts as proof that no note came of the send; for the others
      // "enviando" stays set.
      if (r.error().tipo != TipoErro::certo)
        return comMensagem("incerta",
                           r.error().msg + " Tente de novo: antes de reenviar, o Tavik confere se a nota já foi gerada.");
      R = atualizar(json{{"enviando", false}, {"ultimoErro", r.error().msg}});
      return comMensagem("erro", r.error().msg);
    }
    if (r->ok) {
      // Accepted without a usable key: the record keeps "enviando" and the Id, by which recuperar
      // can look for the key on the next call.
      if (!cinquentaDigitos(r->chave))
        return comMensagem("incerta", "A Sefin aceitou o envio, mas não devolveu a chave de acesso da nota." + conselho);
      R = atualizar(json{{"ultimoErro", nullptr}, {"chave", r->chave}, {"numero", r->numero},
                         {"emitidaEm", r->dhProc.empty() ? agoraISO() : r->dhProc}, {"enviando", false}});
      resNota x = emitidaDe(*R);
      x.alertas = r->alertas;
      return x;
    }
    std::vector<nfseErro> erros = r->erros;
    // A refusal without a list still gives the page a reason: status 422 becomes code "HTTP422".
    if (erros.empty()) erros = {{"HTTP" + std::to_string(r->status), "Rejeitada sem mensagem de erro.", ""}};
    bool conflito = std::any_of(erros.begin(), erros.end(), [](const nfseErro& e) { return e.codigo == "E0014"; });
    if (!conflito) {
      R = atualizar(json{{"enviando", false}, {"ultimoErro", errosJSON(erros)}});
      resNota x = resultado("rejeitada");
      x.erros = erros;
      return x;
    }
    // The number already in use may carry this very payment's note from an earlier send, so its
    // owner is looked up before a new number is taken.
    auto a = recuperar(ref, *R);
    if (!a) {
      guardarFalhaCert(a.error());
      return comMensagem("incerta", "A Sefin diz que a DPS nº " + std::to_string(n) +
                                        " já foi usada, mas não consegui conferir de quem é a nota: " + a.error().msg +
                                        conselho);
    }
    if (a->registro) {
      resNota x = emitidaDe(*a->registro);
      x.recuperada = true;
      return x;
    }
    // No note is visible yet, so its owner is unknown; a new number now could give the payment a
    // second note.
    if (!a->renumerar)
      return comMensagem("incerta", "A Sefin diz que a DPS nº " + std::to_string(n) +
                                        " já foi usada, mas ainda não mostra a nota dela." + conselho);
    R = renumerar(ref);
  }
}
