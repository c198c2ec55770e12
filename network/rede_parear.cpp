/*
 * Answers the two requests by which a station joins this base. baseParearInicio draws the nonce
 * nB, stores it under the station's nE and sends the base's proof of the code; baseParear looks
 * that challenge up, checks the station's proof and hands out a new station key, keeping its hash
 * in redeCfg. The code, its expiry, the count of wrong proofs and the challenges are shared under
 * redeTrava. Both handlers read the body before locking, so a slow sender does not hold the lock.
 */
#include "network/rede_parear.hpp"

#include <map>
#include <mutex>

#include "base/log.hpp"
#include "base/resposta.hpp"
#include "base/resumo.hpp"
#include "base/texto.hpp"
#include "cloud/copia_nuvem_cripto.hpp"
#include "cloud/rotulos.hpp"
#include "network/rede.hpp"
#include "network/rede_base.hpp"
#include "network/rede_ligacao.hpp"

namespace {
using namespace std::chrono_literals;

constexpr std::string_view textoDepois = "tente de novo daqui a pouco";

struct DesafioRede {
  std::string nB;
  relogio::Instante ate;
};

// All under redeTrava.
std::string codigo;
relogio::Instante expira;
// Counts against the current code, whichever station sent the proof; esquecerCodigo sets it back
// to zero.
int provasErradas = 0;
std::map<std::string, DesafioRede> desafios;

std::string texto(const json& j, const char* nome) {
  std::string v;
  membroTolerante(j, nome, v);
  return v;
}

bool versao2(const json& j) {
  // The type is tested as well as the value because the JSON library holds 2.0 equal to 2, and
  // only the integer is accepted.
  auto it = j.find("v");
  return it != j.end() && it->is_number_integer() && *it == 2;
}

// The station's account against the base's own; answers the refusal.
bool mesmaConta(const json& j, Resposta& r) {
  std::string conta = texto(j, "conta");
  if (redeMesmaConta(conta)) return true;
  jsonResp(r, 403, json{{"erro", redeMsgRecusa(conta)}});
  return false;
}

// Each byte becomes two digits: 32 bytes give the 64 characters hex64 asks for, and 6 bytes give a
// station id of 12.
std::optional<std::string> hexAleatorio(size_t bytes) {
  auto b = bytesAleatorios(bytes);
  if (!b) return std::nullopt;
  return hexMinusculo(*b);
}

// The proof of one side over the current code, bound to the certificate's fingerprint.
std::optional<std::string> prova(std::string_view rotuloLado, const std::string& nE, const std::string& nB,
                                 const std::string& digitalCert) {
  // Derives the key again on each call, so a proof always follows the code in force at that
  // moment. The caller holds redeTrava throughout.
  auto chave = chaveLigacao(codigo, digitalCert);
  if (!chave) return std::nullopt;
  return provaLigacao(*chave, rotuloLado, nE, nB, digitalCert);
}

// At most n bytes, never ending inside a character.
std::string cortarBytes(std::string s, size_t n) {
  // In UTF-8 a byte of the form 10xxxxxx continues a character, so while s[n] is one the cut moves
  // back. With "aé" (61 C3 A9) and n = 2, s[2] is A9, n falls to 1 and "a" remains.
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  s.resize(n);
  return s;
}

void esquecerCodigo() {
  codigo.clear();
  provasErradas = 0;
  desafios.clear();
}
}  // namespace

std::optional<CodigoRede> redeCodigoValendo() {
  if (codigo.empty() || relogio::agoraSistema() > expira) return std::nullopt;
  return CodigoRede{codigo, expira};
}

Resultado<CodigoRede> redeCodigoNovo() {
  auto novo = novoCodigo();
  if (!novo) return std::unexpected(novo.error());
  // The old code is dropped only after the new one is drawn, so a failed draw leaves the old one
  // in force.
  esquecerCodigo();
  codigo = *novo;
  expira = relogio::agoraSistema() + 15min;
  return CodigoRede{codigo, expira};
}

void redeCodigoEsquecer() { esquecerCodigo(); }

std::string codigoEmGrupos(const std::string& c) {
  // Eight characters or fewer would leave the third group empty, so they are returned without
  // dashes.
  if (c.size() <= 8) return c;
  return c.substr(0, 4) + "-" + c.substr(4, 4) + "-" + c.substr(8);
}

bool lerPedidoLigacao(Pedido& p, json& alvo) {
  auto corpo = p.corpo(4096);
  if (!corpo) return false;
  auto v = jsonDecodificar(*corpo);
  if (!v) return false;
  alvo = std::move(*v);
  return true;
}

bool codigoValendo(Resposta& r) {
  if (redeCodigoValendo()) return true;
  jsonResp(r, 403,
           json{{"erro", "O código expirou. Gere um novo no computador base (Configurações → Rede da clínica)."}});
  return false;
}

void desafiosVencidos() {
  auto agora = relogio::agoraSistema();
  std::erase_if(desafios, [&](const auto& d) { return d.second.ate < agora; });
}

void baseParearInicio(Pedido& p, Resposta& r) {
  if (!redeLimite(p.bruto().remote_addr)) return textoResp(r, 429, textoDepois);
  json j;
  bool lido = lerPedidoLigacao(p, j);
  std::lock_guard g(redeTrava);
  if (redeCfg.papel != "base") return textoResp(r, 429, textoDepois);
  std::string nE = lido && j.is_object() ? texto(j, "nE") : "";
  if (!lido || !j.is_object() || !versao2(j) || !hex64(nE)) return jsonResp(r, 400, json{{"erro", textoVersoes}});
  if (!mesmaConta(j, r) || !codigoValendo(r)) return;
  // Expired challenges go first so that they do not count towards the 32. A repeated nE replaces
  // its own entry and therefore passes even when the map is full.
  desafiosVencidos();
  if (!desafios.contains(nE) && desafios.size() >= 32) return textoResp(r, 429, textoDepois);
  auto cert = certBase();
  if (!cert) return jsonResp(r, 500, json{{"erro", cert.error().msg}});
  auto nB = hexAleatorio(32);
  auto pb = nB ? prova(rotulo::ligacaoProvaBase, nE, *nB, cert->digital) : std::nullopt;
  if (!pb) return jsonResp(r, 500, json{{"erro", "não consegui preparar a ligação; tente de novo"}});
  // Stored only once the proof exists, so a failure above leaves no challenge behind. The station
  // has 120 seconds to return with nB.
  desafios[nE] = DesafioRede{*nB, relogio::agoraSistema() + 120s};
  jsonResp(r, 200, json{{"nB", *nB}, {"prova", *pb}, {"nome", redeCfg.nome}});
}

void baseParear(Pedido& p, Resposta& r) {
  if (!redeLimite(p.bruto().remote_addr)) return textoResp(r, 429, textoDepois);
  json j;
  bool lido = lerPedidoLigacao(p, j) && j.is_object();
  std::lock_guard g(redeTrava);
  if (redeCfg.papel != "base") return textoResp(r, 429, textoDepois);
  if (!lido) return textoResp(r, 400, "pedido inválido");
  if (!mesmaConta(j, r)) return;
  if (!versao2(j)) return jsonResp(r, 403, json{{"erro", textoVersoes}});
  if (!codigoValendo(r)) return;
  std::string nE = texto(j, "nE"), nB = texto(j, "nB");
  auto d = desafios.find(nE);
  // The test against end() must come before the two that read through d. The station has to return
  // the very nB it was given for this nE.
  if (nE.empty() || d == desafios.end() || d->second.ate < relogio::agoraSistema() ||
      !mesmoSegredo(nB, d->second.nB))
    return jsonResp(r, 403, json{{"erro", "A ligação não foi começada por este computador. Tente ligar de novo."}});
  desafios.erase(d);  // one attempt per challenge, whatever follows
  auto cert = certBase();
  if (!cert) return jsonResp(r, 500, json{{"erro", cert.error().msg}});
  auto esperada = prova(rotulo::ligacaoProvaEstacao, nE, nB, cert->digital);
  if (!esperada) return jsonResp(r, 500, json{{"erro", "não consegui conferir a ligação; tente de novo"}});
  if (!mesmoSegredo(texto(j, "prova"), *esperada)) {
    // The fifth wrong proof drops the code and the pending challenges; the user must then generate
    // another code on the base.
    if (++provasErradas >= 5) esquecerCodigo();
    return jsonResp(r, 403, json{{"erro", "Código errado. Confira o código mostrado no computador base."}});
  }
  esquecerCodigo();  // one code pairs one station
  // The code is already spent at this point, so when a draw fails the next attempt needs a new
  // one.
  auto chave = hexAleatorio(32);
  auto id = hexAleatorio(6);
  if (!chave || !id) return jsonResp(r, 500, json{{"erro", "não consegui sortear a chave da estação; tente de novo"}});
  std::string nome = aparado(texto(j, "nome"));
  if (nome.empty()) nome = p.bruto().remote_addr;
  nome = cortarBytes(std::move(nome), 60);
  // The key itself leaves in the answer below and is not kept; redeCfg holds its hash, the
  // station's name and the time of pairing.
  redeCfg.estacoes.push_back(RedeEstacao{*id, nome, hashChave(*chave),
                                         textoRFC3339(relogio::agoraSistema(), false), ""});
  if (auto s = redeGravar(); !s) logar("rede: não consegui gravar a estação ligada: {}", s.error().msg);
  logar("rede: estação ligada: {} {}", nome, p.bruto().remote_addr);
  jsonResp(r, 200, json{{"chave", *chave}, {"nome", redeCfg.nome}});
}
