/*
 * Serves the panel's routes for the integration: showing its state, creating and revoking the
 * token, saving settings and clearing given-up webhooks. Handlers that change something first pass
 * tolviPodeMudar, which answers a refusal itself. Creating and revoking go to the cloud service
 * before the local configuration changes, so a refusal there leaves this computer as it was.
 * tolviRotas also starts the two background loops, and tolviAcordar wakes them to a changed
 * configuration.
 */
#include "assistant/tolvi_painel.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/rand.h>

#include <atomic>
#include <memory>
#include <set>
#include <stdexcept>

#include "assistant/tolvi_fila.hpp"
#include "assistant/tolvi_webhook.hpp"
#include "assistant/tolvi_norm.hpp"
#include "assistant/tolvi_rele.hpp"
#include "base/config.hpp"
#include "base/log.hpp"
#include "base/resposta.hpp"
#include "base/tarefas.hpp"
#include "base/texto.hpp"
#include "cloud/conta.hpp"
#include "cloud/nuvem.hpp"
#include "data/pasta_conta.hpp"
#include "network/papel_local.hpp"
#include "network/rede.hpp"
#include "plataforma/segredos.hpp"

using namespace std::chrono_literals;

namespace {
constexpr size_t limiteCorpo = 16384;
constexpr size_t limiteServico = 4u << 20;
constexpr const char* textoSemServico = "Sem conexão com o serviço do Tavik. Confira a internet e tente de novo.";
constexpr const char* textoNaEstacao = "Ligue o Tolvi no computador base da clínica (o que guarda os dados).";
constexpr const char* textoPedidoInvalido = "pedido inválido";
constexpr const char* textoURL =
    "O endereço do webhook precisa começar com https:// (sem usuário e senha no endereço).";

void recusar(Resposta& r, int status, const std::string& erro) { jsonResp(r, status, json{{"erro", erro}}); }

// A refusal of the service passes its status and sentence on; anything else is "no connection".
void erroDoServico(Resposta& r, const Erro& e) {
  if (const errServico* s = erroComo<errServico>(e)) return recusar(r, s->status, s->mensagem);
  recusar(r, 502, textoSemServico);
}

// The papel carried by a request marks it as coming from a station.
bool deEstacao(const Pedido& p) { return p.papel.has_value(); }

// Owns the libcurl handle and frees it once, so it must not be copied. h is null when curl_url
// fails, which the caller has to test before use.
struct Url {
  CURLU* h = curl_url();
  ~Url() { curl_url_cleanup(h); }
  // The part, or nothing when the address has none.
  std::optional<std::string> parte(CURLUPart qual) const {
    char* s = nullptr;
    if (curl_url_get(h, qual, &s, 0) != CURLUE_OK || !s) return std::nullopt;
    std::string r = s;
    // libcurl allocated the text, so it is copied first and released with curl_free.
    curl_free(s);
    return r;
  }
};

// Code points of the text, or nothing when it is not UTF-8 or holds a control character.
std::optional<size_t> letrasSemControle(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    size_t k = sequenciaUTF8(s, i);
    if (k == 0) return std::nullopt;
    unsigned char c0 = static_cast<unsigned char>(s[i]);
    if (c0 < 0x20 || c0 == 0x7f) return std::nullopt;
    // The control characters U+0080 to U+009F are encoded as C2 80 to C2 9F, so the second byte
    // decides; from C2 A0 on the characters are printable.
    if (c0 == 0xc2 && k == 2 && static_cast<unsigned char>(s[i + 1]) <= 0x9f) return std::nullopt;
    i += k;
  }
  return n;
}

// Checks the shape alone, and one malformed row rejects the whole list. Ranges and duplicates are
// left to tolviProcsValidos.
std::optional<std::vector<tolviProc>> procsDoPedido(const json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<tolviProc> r;
  for (const auto& x : v) {
    tolviProc p;
    if (!x.is_object() || !membro(x, "nome", p.nome) || !membro(x, "dur", p.dur)) return std::nullopt;
    r.push_back(std::move(p));
  }
  return r;
}

void responderSemConta(Resposta& r) { jsonResp(r, 409, json{{"erro", textoSemConta}, {"semConta", true}}); }

void situacao(Pedido& p, Resposta& r) {
  // Refusals here are answered with status 200 and liberado false, so the panel can ask for the
  // state in any role.
  if (papelDoPedido(p) != "titular" || deEstacao(p)) return jsonResp(r, 200, json{{"liberado", false}});
  std::string token = contaTokenAgora();
  if (token.empty()) return jsonResp(r, 200, json{{"liberado", false}, {"semConta", true}});
  json v;
  auto e = nuvemAPIGrande("GET", "/api/tolvi", token, std::nullopt, 15s, &v, limiteServico);
  // The local fields are added to this value by name below, which would throw on a list or a plain
  // text.
  if (e && !v.is_object()) e = falha("resposta sem objeto");
  if (!e) {
    const errServico* s = erroComo<errServico>(e.error());
    return jsonResp(r, 200, json{{"liberado", false}, {"erro", s ? s->mensagem : textoSemServico}});
  }
  tolviConfig c = tolviLerCfg();
  tolviEstado st = tolviEstadoLer();
  json procs = json::array();
  for (const auto& x : c.procs) procs.push_back({{"nome", x.nome}, {"dur", x.dur}});
  // From here the state of this computer is laid over the service's answer and replaces members of
  // the same name.
  v["recebendo"] = st.recebendo;
  v["ultimoContato"] = st.ultimoContato;
  v["erroLocal"] = st.erroLocal;
  v["ligadoAqui"] = tolviAtivo(c);
  v["url"] = c.url.empty() ? tolviURLPadrao() : c.url;
  v["procs"] = std::move(procs);
  v["profPadrao"] = c.profPadrao;
  // The panel learns just whether a secret is stored, not its value.
  v["temSegredo"] = !c.segredo.empty();
  v["aviso"] = c.erro;
  v["urlPadrao"] = tolviURLPadrao();
  v["base"] = nuvemServidor() + "/tolvi/v1";
  v["webhooks"] = tolviWebSituacao();
  jsonResp(r, 200, v);
}

void gerar(Pedido& p, Resposta& r) {
  if (!tolviPodeMudar(p, r)) return;
  auto corpo = tolviLerPedido(p, r);
  if (!corpo) return;
  if (!corpo->is_object()) return recusar(r, 400, textoPedidoInvalido);
  std::vector<std::string> escopos;
  std::string senha;
  if (!membro(*corpo, "escopos", escopos) || !membro(*corpo, "senha", senha))
    return recusar(r, 400, textoPedidoInvalido);
  std::string token = contaTokenAgora();
  if (token.empty()) return responderSemConta(r);

  json v;
  auto e = nuvemAPIGrande("POST", "/api/tolvi/token", token, ojson{{"escopos", escopos}, {"senha", senha}}, 30s,
                          &v, limiteServico);
  std::string novo, criado;
  std::vector<std::string> dados;
  // A successful call is still treated as failed unless all three members are there and the token
  // is not empty, so nothing local is switched on without a token.
  if (e && (!membro(v, "token", novo) || !membro(v, "criado", criado) || !membro(v, "escopos", dados) || novo.empty()))
    e = falha("resposta do serviço sem o token");
  if (!e) return erroDoServico(r, e.error());

  // The plain secret goes into the answer below, while the configuration receives the protected
  // form.
  std::string segredo = tolviSegredoNovo();
  auto protegido = guardarSegredo(segredo);
  if (!protegido) {
    logar("tolvi: proteger o segredo dos webhooks: {}", protegido.error().msg);
    return recusar(r, 500, "Não consegui proteger o segredo dos webhooks neste computador.");
  }
  // Read once, so the saved server and the address in the answer agree.
  std::string servidor = nuvemServidor();
  auto gravado = tolviMudar([&](tolviConfig& c) {
    c.ligado = true;
    c.servidor = servidor;
    c.criado = criado;
    c.segredo = *protegido;
    c.erro.clear();
    // An address chosen earlier survives a new token; only an empty one gets the default.
    if (c.url.empty()) c.url = tolviURLPadrao();
  });
  // By now the token exists at the service, which is why the sentence asks the user to revoke it
  // and create another.
  if (!gravado) {
    logar("tolvi: gravar tolvi.json depois de criar o token: {}", gravado.error().msg);
    return recusar(r, 500,
                   "O token foi criado, mas não consegui guardar a integração neste computador. Revogue e gere de novo.");
  }
  // Comes after the save, so that the awakened loop finds the new configuration.
  tolviAcordar.acordar();
  logar("tolvi: token criado e integração ligada neste computador");
  // The body holds the token and the secret in plain text, so no cache may keep it.
  r.set_header("Cache-Control", "no-store");
  jsonResp(r, 200,
           ojson{{"token", novo}, {"segredo", segredo}, {"criado", criado}, {"escopos", dados},
                 {"url", servidor + "/tolvi/v1"}});
}

void revogar(Pedido& p, Resposta& r) {
  if (!tolviPodeMudar(p, r)) return;
  std::string token = contaTokenAgora();
  if (token.empty()) return responderSemConta(r);
  // The service goes first: if it cannot revoke the token, the local integration stays on and the
  // user can try again.
  if (auto e = nuvemAPIGrande("DELETE", "/api/tolvi/token", token, std::nullopt, 20s, nullptr, limiteServico); !e)
    return erroDoServico(r, e.error());
  (void)tolviMudar([](tolviConfig& c) {
    c.ligado = false;
    c.segredo.clear();
    c.erro.clear();
  });
  // Clears the waiting events as well. A failure is only logged, because the token is already
  // revoked.
  if (auto l = tolviWebLimpar(true); !l) logar("tolvi: limpar a fila de webhooks: {}", l.error().msg);
  tolviAcordar.acordar();
  logar("tolvi: token revogado; integração desligada neste computador");
  jsonResp(r, 200, json{{"ok", true}});
}

void config(Pedido& p, Resposta& r) {
  if (!tolviPodeMudar(p, r)) return;
  auto corpo = tolviLerPedido(p, r);
  if (!corpo) return;
  std::optional<std::string> url, prof;
  std::optional<std::vector<tolviProc>> procs;
  if (!corpo->is_object()) return recusar(r, 400, textoPedidoInvalido);
  // Each of the three settings is optional: a missing or null member leaves the stored value
  // alone, while a wrong type refuses the whole request.
  if (auto it = corpo->find("url"); it != corpo->end() && !it->is_null()) {
    if (!it->is_string()) return recusar(r, 400, textoPedidoInvalido);
    url = it->get<std::string>();
  }
  if (auto it = corpo->find("procs"); it != corpo->end() && !it->is_null()) {
    procs = procsDoPedido(*it);
    if (!procs) return recusar(r, 400, textoPedidoInvalido);
  }
  if (auto it = corpo->find("profPadrao"); it != corpo->end() && !it->is_null()) {
    if (!it->is_string()) return recusar(r, 400, textoPedidoInvalido);
    prof = it->get<std::string>();
  }
  // All checks run before tolviMudar, so a request with one bad setting saves none of them. An
  // empty address is valid and makes situacao show the default.
  if (url)
    if (std::string m = tolviURLValida(*url); !m.empty()) return recusar(r, 400, m);
  if (procs)
    if (std::string m = tolviProcsValidos(*procs); !m.empty()) return recusar(r, 400, m);
  if (prof && prof->size() > 64) return recusar(r, 400, textoPedidoInvalido);

  auto gravado = tolviMudar([&](tolviConfig& c) {
    if (url) c.url = aparado(*url);
    if (procs) {
      c.procs.clear();
      // Saved in the collapsed form, the same one tolviProcsValidos measured and compared.
      for (const auto& x : *procs) c.procs.push_back({tolviColapsar(x.nome), x.dur});
    }
    if (prof) c.profPadrao = *prof;
  });
  if (!gravado) {
    logar("tolvi: gravar tolvi.json: {}", gravado.error().msg);
    return recusar(r, 500, "Não consegui guardar neste computador.");
  }
  jsonResp(r, 200, json{{"ok", true}});
}

void limpar(Pedido& p, Resposta& r) {
  if (!tolviPodeMudar(p, r)) return;
  // With false, events still waiting for delivery stay in the queue.
  if (auto l = tolviWebLimpar(false); !l) {
    logar("tolvi: limpar os webhooks desistidos: {}", l.error().msg);
    return recusar(r, 500, "Não consegui guardar neste computador.");
  }
  jsonResp(r, 200, json{{"ok", true}});
}
}  // namespace

std::string tolviURLPadrao() { return "https://" TAVIK_TOLVI_HOST "/webhook/tavik"; }

// On false the response is already written, so the caller must return without touching it.
bool tolviPodeMudar(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") {
    textoResp(r, 405, "use POST");
    return false;
  }
  if (papelDoPedido(p) != "titular") {
    jsonResp(r, 403, json{{"erro", "Só o titular da conta mexe na integração com o Tolvi."}, {"codigo", "so-titular"}});
    return false;
  }
  // Refuses both a request that comes from a station and one made on a computer that is itself a
  // station, as the integration lives with the clinic's data.
  if (deEstacao(p) || papel() == "estacao") {
    recusar(r, 409, textoNaEstacao);
    return false;
  }
  if (contaPorteiro()) {
    responderSemConta(r);
    return false;
  }
  return true;
}

// On nothing the 400 is already answered. A value of any JSON type is returned, so callers that
// need an object test for it.
std::optional<json> tolviLerPedido(Pedido& p, Resposta& r) {
  auto v = jsonPrimeiroValor(p.inicioDoCorpo(limiteCorpo));
  if (!v) {
    recusar(r, 400, textoPedidoInvalido);
    return std::nullopt;
  }
  return v;
}

std::string tolviSegredoNovo() {
  unsigned char b[32];
  // Throws instead of going on with bytes that were not filled. The 32 bytes become 64 hexadecimal
  // digits.
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("tolvi: sem números aleatórios do sistema");
  std::string r;
  for (unsigned char x : b) r += fmt::format("{:02x}", x);
  return r;
}

// Returns the sentence to show, or an empty text when the address is acceptable; an empty address
// is.
std::string tolviURLValida(std::string_view texto) {
  std::string u = aparado(texto);
  if (u.empty()) return "";
  if (u.size() > 300) return textoURL;
  Url url;
  // The flag lets libcurl parse schemes it does not support, so the decision falls to the scheme
  // check below.
  if (!url.h || curl_url_set(url.h, CURLUPART_URL, u.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return textoURL;
  std::string esquema = minusculas(url.parte(CURLUPART_SCHEME).value_or(""));
  // Plain http passes just when this environment variable is exactly "1".
  bool httpLiberado = envOu("TAVIK_TOLVI_WEBHOOK_HTTP", "") == "1";
  if (esquema != "https" && !(esquema == "http" && httpLiberado)) return textoURL;
  if (url.parte(CURLUPART_HOST).value_or("").empty()) return textoURL;
  if (url.parte(CURLUPART_USER) || url.parte(CURLUPART_PASSWORD)) return textoURL;
  return "";
}

std::string tolviProcsValidos(const std::vector<tolviProc>& linhas) {
  if (linhas.empty() || linhas.size() > 60) return "A tabela precisa de 1 a 60 procedimentos.";
  std::set<std::string> vistos;
  for (const auto& l : linhas) {
    std::string nome = tolviColapsar(l.nome);
    auto letras = letrasSemControle(nome);
    // Counts code points and not bytes, so an accented letter counts as one of the 60.
    if (nome.empty() || !letras || *letras > 60) return "Cada procedimento precisa de um nome (até 60 letras).";
    // 5, 10 and 480 pass; 47 is refused because it is not a multiple of 5.
    if (l.dur < 5 || l.dur > 480 || l.dur % 5 != 0)
      return "A duração de " + nome + " precisa ser de 5 a 480 minutos, de 5 em 5.";
    // Duplicates are judged by comparison form: "Limpeza" and "Profilaxia" clash, since both
    // become "raspagem/profilaxia". tolviProcDe would only ever find the first of them.
    if (!vistos.insert(tolviNormProc(nome)).second) return nome + " aparece duas vezes na tabela.";
  }
  return "";
}

void tolviRotas(Roteador& r) {
  static std::atomic<bool> iniciado{false};
  // exchange returns the former value, so the loops start once per process even if routes are
  // registered again. The configuration is loaded before they run.
  if (!iniciado.exchange(true)) {
    tolviRecarregar();
    emSegundoPlano("tolvi: pedidos", tolviLoop);
    emSegundoPlano("tolvi: avisos", tolviWebLoop);
  }
  tolviRotasPainel(r);
}

// Registers the handlers without starting the loops, for a router that needs just the routes.
void tolviRotasPainel(Roteador& r) {
  r.registrar("/tolvi/situacao", situacao);
  r.registrar("/tolvi/gerar", gerar);
  r.registrar("/tolvi/revogar", revogar);
  r.registrar("/tolvi/config", config);
  r.registrar("/tolvi/webhooks/limpar", limpar);
}
