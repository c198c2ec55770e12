// The member's request for the data key and its check, the holder's list and approval of the
// requests, and the member management passed through to the account service.
#include <openssl/crypto.h>

#include <chrono>

#include "backup/copia_nuvem_comparar.hpp"
#include "backup/membros.hpp"
#include "base/base64.hpp"
#include "base/http.hpp"
#include "base/log.hpp"
#include "base/resposta.hpp"
#include "base/texto.hpp"
#include "cloud/conta.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "cloud/nuvem.hpp"
#include "plataforma/segredos.hpp"

using namespace std::chrono_literals;

namespace {
constexpr size_t limiteCorpo = 4096;
// 4 MiB, the most accepted for an answer from the service.
constexpr size_t limiteResposta = 4u << 20;

Resultado<void> servico(std::string_view metodo, const std::string& caminho, const std::string& token,
                        const std::optional<ojson>& corpo, json* resposta) {
  return nuvemAPIGrande(metodo, caminho, token, corpo, 20s, resposta, limiteResposta);
}

// The private key kept in "parPriv"; none when it is absent or does not open.
std::optional<std::string> privadaGuardada(const std::string& protegida) {
  if (protegida.empty()) return std::nullopt;
  auto aberta = abrirSegredo(protegida);
  if (!aberta) return std::nullopt;
  auto bytes = base64Decodificar(*aberta);
  // Bytes that do not give a public key count as no key at all, which makes pedirChaveAoTitular
  // create a new pair.
  if (!bytes || !pubDaPrivada(*bytes)) return std::nullopt;
  return *bytes;
}

// An unfilled slot reads the same as no stored key.
std::string parPriv() { return gancho::scParPriv ? gancho::scParPriv() : std::string(); }

// A refusal by the service keeps its status; a lack of network is 503; what failed here before
// any request is a plain refusal (it is not a network problem).
void responderFalha(Resposta& r, const Erro& e) {
  // The status travels in the body while the reply itself is 400, so the page can tell a refusal
  // by the service from one made here.
  if (const auto* s = erroComo<errServico>(e))
    return jsonResp(r, 400, json{{"erro", s->mensagem}, {"status", s->status}});
  if (erroComo<errSemRede>(e)) return jsonResp(r, 503, json{{"erro", cnTextoErro(e)}, {"semRede", true}});
  jsonResp(r, 400, json{{"erro", cnTextoErro(e)}});
}

bool soPOST(Pedido& p, Resposta& r) {
  // On any other method the 405 has already been written, so a caller that gets false must simply
  // return.
  if (p.metodo() == "POST") return true;
  textoResp(r, 405, "use POST");
  return false;
}

// The body's object of texts; missing keys and an undecodable body give empty texts.
std::string textoDe(const std::optional<json>& j, const char* nome) {
  std::string v;
  if (j && j->is_object()) membroTolerante(*j, nome, v);
  return v;
}
std::optional<json> corpoTolerante(Pedido& p) {
  auto c = p.corpo(limiteCorpo);
  return c ? jsonDecodificar(*c) : std::nullopt;
}

// Passes one call to the service: 400 without a login, the service's object on success.
void passar(Resposta& r, std::string_view metodo, const std::string& caminho, const std::optional<ojson>& corpo) {
  std::string token = contaTokenAgora();
  // Checked before the call, so nothing goes to the service without a token.
  if (token.empty()) return jsonResp(r, 400, json{{"erro", "Entre na conta antes."}});
  json resp;
  if (auto x = servico(metodo, caminho, token, corpo, &resp); !x) return responderFalha(r, x.error());
  // A success without a body still gives the page an object, {}.
  jsonResp(r, 200, resp.is_null() ? json::object() : resp);
}

void membrosRota(Pedido& p, Resposta& r) {
  // Every method other than POST lists the members; only POST creates one.
  if (p.metodo() != "POST") return passar(r, "GET", "/api/conta/membros", std::nullopt);
  auto j = corpoTolerante(p);
  passar(r, "POST", "/api/conta/membros",
         ojson{{"usuario", textoDe(j, "usuario")}, {"nome", textoDe(j, "nome")}, {"papel", textoDe(j, "papel")},
               {"senha", textoDe(j, "senha")}});
}

void membroSenhaRota(Pedido& p, Resposta& r) {
  if (!soPOST(p, r)) return;
  auto j = corpoTolerante(p);
  // The id comes from the request, so it is encoded before it becomes part of the service's path.
  passar(r, "POST", "/api/conta/membros/" + codificarURL(p.parametro("id")) + "/senha",
         ojson{{"senha", textoDe(j, "senha")}});
}

void membroTirarRota(Pedido& p, Resposta& r) {
  if (!soPOST(p, r)) return;
  // The page's POST becomes a DELETE at the service.
  passar(r, "DELETE", "/api/conta/membros/" + codificarURL(p.parametro("id")), std::nullopt);
}

void pedirChaveRota(Pedido& p, Resposta& r) {
  if (!soPOST(p, r)) return;
  auto c = pedirChaveAoTitular();
  if (!c) return responderFalha(r, c.error());
  jsonResp(r, 200, json{{"codigo", *c}});
}

void chaveChegouRota(Pedido&, Resposta& r) {
  ChaveChegou c = chaveDoTitularChegou();
  json j{{"pronta", c.pronta}, {"codigo", c.codigo}};
  // Failures are reported inside a 200 reply, so the code can still be shown beside the error.
  if (c.erro) j["erro"] = cnTextoErro(*c.erro);
  jsonResp(r, 200, j);
}

void pedidosRota(Pedido&, Resposta& r) {
  std::string token = contaTokenAgora();
  // Without a login there is nothing to approve, so the page gets an empty list instead of an
  // error.
  if (token.empty()) return jsonResp(r, 200, json{{"pedidos", json::array()}});
  json resp;
  if (auto x = servico("GET", "/api/conta/chave/pedidos", token, std::nullopt, &resp); !x) {
    // A 403 is also answered as an empty list; other failures are passed on.
    if (const auto* s = erroComo<errServico>(x.error()); s && s->status == 403)
      return jsonResp(r, 200, json{{"pedidos", json::array()}});
    return responderFalha(r, x.error());
  }
  // An answer of another shape becomes an empty list, so the loop below always has an array to
  // walk.
  json lista = resp.is_object() && resp.contains("pedidos") && resp["pedidos"].is_array() ? resp["pedidos"]
                                                                                          : json::array();
  // The code is worked out here from each request's public key, replacing any "codigo" the service
  // sent, so the digits depend on the key alone. Entries without a text "pub" stay in the list
  // without one.
  for (auto& pedido : lista)
    if (pedido.is_object() && pedido.contains("pub") && pedido["pub"].is_string())
      pedido["codigo"] = codigoChave(pedido["pub"].get<std::string>());
  bool temChave = false;
  // True only when the slot is filled, the call succeeds and the pointer it gives is not null.
  if (gancho::scSegredos)
    if (auto s = gancho::scSegredos(); s && *s) temChave = true;
  jsonResp(r, 200, json{{"pedidos", lista}, {"temChave", temChave}});
}

void aprovarRota(Pedido& p, Resposta& r) {
  if (!soPOST(p, r)) return;
  auto c = p.corpo(limiteCorpo);
  auto j = c ? jsonDecodificar(*c) : std::nullopt;
  std::string id, pub, conf;
  bool recusar = false;
  // Unlike the tolerant reading in the other routes, a field that membro rejects or an empty id
  // stops the request here, before anything is sealed or sent. This holds for refusals too.
  if (!j || !j->is_object() || !membro(*j, "id", id) || !membro(*j, "pub", pub) || !membro(*j, "conf", conf) ||
      !membro(*j, "recusar", recusar) || id.empty())
    return textoResp(r, 400, "pedido inválido");
  ojson corpo;
  // A refusal needs neither matching digits nor the data key, so a computer without the key can
  // still refuse.
  if (recusar) {
    corpo = ojson{{"recusar", true}};
  } else {
    // The digits are checked against the same pub the envelope is sealed for below, so they vouch
    // for the very key that will be able to open it. This must stay ahead of the sealing.
    if (!confereCodigoFim(pub, conf))
      return jsonResp(r, 400,
                      json{{"erro",
                            "Os números não conferem com o código do outro aparelho. Confira na tela dele e digite os "
                            "21 números; se não baterem, recuse o pedido."},
                           {"codigo", "codigo-nao-confere"}});
    auto seg = gancho::scSegredos ? gancho::scSegredos() : falha("sem chave");
    // Covers both a failed call and a null pointer, before (*seg)->dados is read.
    if (!seg || !*seg)
      return jsonResp(r, 400, json{{"erro", "Este computador não tem a chave dos dados (ligue a cópia na nuvem ou a "
                                            "sincronização nele antes)."}});
    const auto& dados = (*seg)->dados;
    auto envelope = embrulharParaMembro(std::string_view(reinterpret_cast<const char*>(dados.data()), dados.size()), pub);
    if (!envelope) return jsonResp(r, 400, json{{"erro", envelope.error().msg}});
    corpo = ojson{{"embrulho", *envelope}};
  }
  passar(r, "POST", "/api/conta/chave/pedidos/" + codificarURL(id), corpo);
}
}  // namespace

Resultado<std::string> pedirChaveAoTitular() {
  std::string token = contaTokenAgora();
  if (token.empty()) return falha("entre na conta antes");
  // Reusing the stored pair keeps the code the same when the request is repeated; a new pair would
  // leave an envelope sealed for the old one unable to open.
  auto privada = privadaGuardada(parPriv());
  std::string pub;
  if (privada) {
    auto x = pubDaPrivada(*privada);
    if (!x) return std::unexpected(x.error());
    pub = *x;
  } else {
    auto par = parMembroNovo();
    if (!par) return std::unexpected(par.error());
    auto protegida = guardarSegredo(base64Codificar(par->privada));
    if (!protegida) return falha("não consegui guardar a chave deste computador: " + protegida.error().msg);
    if (!gancho::scGuardarParPriv) return falha("não consegui guardar a chave deste computador: sem sincronização");
    // The private key is stored before the public one is sent: if saving fails, no request goes
    // out for a key this computer could not use later.
    if (auto g = gancho::scGuardarParPriv(*protegida); !g)
      return falha("não consegui guardar a chave deste computador: " + g.error().msg);
    pub = par->pub;
  }
  if (auto x = servico("POST", "/api/conta/chave/pedir", token, ojson{{"pub", pub}}, nullptr); !x)
    return std::unexpected(x.error());
  // Made from the same text that was sent, so the holder's computer gets equal digits if that text
  // arrives unchanged.
  return codigoChave(pub);
}

ChaveChegou chaveDoTitularChegou() {
  ChaveChegou c;
  std::string token = contaTokenAgora();
  // An empty "parPriv" means no request is waiting here.
  std::string protegida = token.empty() ? std::string() : parPriv();
  if (token.empty() || protegida.empty()) {
    c.erro = Erro("nenhum pedido de chave neste computador");
    return c;
  }
  auto aberta = abrirSegredo(protegida);
  if (!aberta) {
    c.erro = aberta.error();
    return c;
  }
  auto privada = base64Decodificar(*aberta);
  // A stored key that cannot be used is reported, not replaced: unlike pedirChaveAoTitular, this
  // check makes no new pair.
  auto pub = privada ? pubDaPrivada(*privada) : falha("chave deste computador inválida");
  if (!pub) {
    c.erro = pub.error();
    return c;
  }
  // Set before the service is asked, so the failures from here on still carry the code.
  c.codigo = codigoChave(*pub);
  json resp;
  if (auto x = servico("GET", "/api/conta/chave/minha", token, std::nullopt, &resp); !x) {
    c.erro = x.error();
    return c;
  }
  bool nenhum = false, pendente = false;
  std::string envelope;
  if (resp.is_object()) {
    membroTolerante(resp, "nenhum", nenhum);
    membroTolerante(resp, "pendente", pendente);
    membroTolerante(resp, "embrulho", envelope);
  }
  // "parPriv" is left as it is, so asking again reuses the pair and shows the same code.
  if (nenhum) {
    c.erro = Erro("o pedido foi recusado ou passou de 7 dias; peça de novo");
    return c;
  }
  // Still waiting: pronta stays false with no erro, which is how the caller tells this from a
  // failure.
  if (pendente) return c;
  auto chave = abrirDoTitular(envelope, *privada);
  if (!chave) {
    c.erro = chave.error();
    return c;
  }
  auto guardada = cnGuardarChave(*chave);
  // Wiped before the result is looked at, so the clear key goes from this buffer whether or not
  // protecting it worked.
  OPENSSL_cleanse(chave->data(), chave->size());
  if (!guardada) {
    c.erro = guardada.error();
    return c;
  }
  if (!gancho::scGuardarChaveRecebida) {
    c.erro = Erro("a sincronização não está neste programa");
    return c;
  }
  // The hook stores the key and empties "parPriv" together. A failure earlier in this function
  // leaves "parPriv" in place, so the check can be repeated; after success a further call finds no
  // request.
  if (auto g = gancho::scGuardarChaveRecebida(*guardada); !g) {
    c.erro = g.error();
    return c;
  }
  logar("chave dos dados recebida do titular");
  // Set only once the key has been stored, so true means the data key is already in the sync
  // state.
  c.pronta = true;
  return c;
}

void membrosRotas(Roteador& r) {
  r.registrar("/conta/membros", membrosRota);
  r.registrar("/conta/membros/senha", membroSenhaRota);
  r.registrar("/conta/membros/tirar", membroTirarRota);
  r.registrar("/sinc/pedir-chave", pedirChaveRota);
  r.registrar("/sinc/chave-chegou", chaveChegouRota);
  r.registrar("/sinc/pedidos", pedidosRota);
  r.registrar("/sinc/aprovar", aprovarRota);
}
