/*
 * Decides which login role a station's request carries, and writes the headers that decision
 * reads. On the base, redePapelEstacao looks up the token's hash in a map kept in memory and on
 * disk; papelConferir asks the account service when the entry is missing, belongs to another
 * account or is over an hour old. papeisTrava guards that map and is released while the service is
 * asked. tokenLocalTrava guards the station's opened token separately.
 */
#include "network/rede_papeis.hpp"

#include <chrono>
#include <mutex>
#include <set>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/trava_ordenada.hpp"
#include "cloud/atualizacao.hpp"
#include "cloud/conta.hpp"
#include "cloud/nuvem.hpp"
#include "data/pasta_conta.hpp"
#include "network/papel_local.hpp"
#include "network/rede.hpp"
#include "network/rede_ligacao.hpp"

namespace {
// held while the sealed token is opened
TravaOrdenada tokenLocalTrava{posto::modulo, "tokenLocalTrava"};
// The sealed text and the server that tokenGuardado was opened for; a change in either makes it
// stale.
std::string tokenCifradoGuardado;  // under tokenLocalTrava
std::string tokenServidorGuardado;
std::string tokenGuardado;

TravaOrdenada papeisTrava{posto::modulo, "papeisTrava"};
bool papeisCarregado = false;  // under papeisTrava, as the rest
std::string papeisPasta;
std::map<std::string, PapelConferido> papeisEstacao;
// Hashes whose hourly check is under way, so that other requests with the same token go on with
// the old role instead of asking the service too.
std::set<std::string> papeisConferindo;

Erro erroCodigo(const char* texto, const char* codigo) {
  Erro e(texto);
  e.codigo = codigo;
  return e;
}

long long segundosAgora() {
  return std::chrono::duration_cast<std::chrono::seconds>(relogio::agoraSistema().time_since_epoch()).count();
}

// The caller holds papeisTrava.
void papeisCarregar() {
  std::string pasta = pastaDados();
  // The map belongs to one data folder: when pastaDados() changes, the old entries are dropped and
  // the new folder's file is read. An absent or malformed file leaves the map empty, and each
  // token is then checked afresh.
  if (papeisCarregado && papeisPasta == pasta) return;
  papeisCarregado = true;
  papeisPasta = pasta;
  papeisEstacao.clear();
  auto v = lerJSONValor(arqPapeisEstacao());
  if (!v || !v->is_object()) return;
  for (auto& [hash, e] : v->items()) {
    if (!e.is_object()) continue;
    PapelConferido p;
    membroTolerante(e, "papel", p.papel);
    membroTolerante(e, "conta", p.conta);
    membroTolerante(e, "em", p.em);
    papeisEstacao[hash] = std::move(p);
  }
}

// The caller holds papeisTrava. A failed write leaves the change in memory only.
void papeisGravar() {
  ojson j = ojson::object();
  for (auto& [hash, e] : papeisEstacao) j[hash] = ojson{{"papel", e.papel}, {"conta", e.conta}, {"em", e.em}};
  if (auto g = gravarJSON(arqPapeisEstacao(), j); !g)
    logar("rede: não consegui gravar os papéis das estações: {}", g.error().msg);
}
}  // namespace

std::string redeTokenLocal() {
  contaCfg c;
  {
    std::lock_guard g(contaTrava);
    c = contaLer();
  }
  std::string servidor = nuvemServidor();
  std::lock_guard g(tokenLocalTrava);
  // While the account's own server differs from the current one this never holds, and contaToken
  // decides again on each call.
  if (c.tokenCifrado == tokenCifradoGuardado && servidor == tokenServidorGuardado && c.servidor == servidor)
    return tokenGuardado;
  tokenGuardado = contaToken(c);
  tokenCifradoGuardado = c.tokenCifrado;
  tokenServidorGuardado = servidor;
  return tokenGuardado;
}

void redeCabecalhosPapel(std::vector<std::pair<std::string, std::string>>& h) {
  // HTTP header names ignore case, so they are compared in lowercase; copies already in h go
  // first, which leaves one of each after the additions below.
  std::erase_if(h, [](auto& par) {
    std::string n = par.first;
    for (char& ch : n) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    return n == "x-tavik-papel" || n == "x-tavik-token" || n == "x-tavik-atu";
  });
  h.emplace_back("X-Tavik-Papel", redePapelLocal());
  std::string token = redeTokenLocal();
  if (token.empty()) return;
  h.emplace_back("X-Tavik-Token", token);
  h.emplace_back("X-Tavik-Atu", atuResumo());
}

Resultado<PapelConferido> papelValidar(const std::string& token, const std::string& atualizacao) {
  json resp;
  auto r = nuvemAPIGrande("POST", "/api/conta/validar", token, ojson{{"atualizacao", atualizacao}},
                          std::chrono::seconds(8), &resp, 4u << 20);
  if (!r) return std::unexpected(r.error());
  PapelConferido p;
  if (const json* conta = membroSemCaixa(resp, "conta"); conta && conta->is_object())
    membroSemCaixa(*conta, "id", p.conta);
  if (const json* membro = membroSemCaixa(resp, "membro"); membro && membro->is_object())
    membroSemCaixa(*membro, "papel", p.papel);
  // An answer that names no role counts as "titular". An answer without an account id leaves
  // p.conta empty, and papelConferir then refuses it for not matching the expected account.
  if (p.papel.empty()) p.papel = "titular";
  p.em = segundosAgora();
  return p;
}

std::string arqPapeisEstacao() { return pastaDados() + "/rede-papeis.json"; }

Resultado<PapelConferido> papelConferir(const std::string& hashToken, const std::string& token,
                                        const std::string& atualizacao, const std::string& conta) {
  // Asked before the lock is taken, so that a service that takes its full 8 seconds does not hold
  // up requests whose role is already known.
  auto r = papelValidar(token, atualizacao);
  std::lock_guard g(papeisTrava);
  papeisCarregar();
  if (r && r->conta == conta) {
    papeisEstacao[hashToken] = *r;
    papeisGravar();
    return r;
  }
  const errServico* s = r ? nullptr : erroComo<errServico>(r.error());
  // Two outcomes drop the entry: a login that belongs to another account, and a 401 or 403 from
  // the service. Other failures, such as a timeout, keep it, so that redePapelEstacao can fall
  // back on the old role.
  if (r || (s && (s->status == 401 || s->status == 403))) {
    papeisEstacao.erase(hashToken);
    papeisGravar();
    return std::unexpected(erroCodigo(textoLoginNaoVale, codigoLoginNaoVale));
  }
  return std::unexpected(r.error());
}

Resultado<std::string> redePapelEstacao(const Pedido& p) {
  std::string conta = idDaPasta();
  if (conta == "-") conta.clear();
  // With no account there is nothing to check a token against, so the station's own header gives
  // the role.
  if (conta.empty()) return p.cabecalho("X-Tavik-Papel");
  std::string token = p.cabecalho("X-Tavik-Token");
  if (token.empty()) return std::unexpected(erroCodigo(textoEstacaoAntiga, codigoEstacaoAntiga));
  std::string hash = hashChave(token);
  std::string atu = p.cabecalho("X-Tavik-Atu");

  std::unique_lock g(papeisTrava);
  papeisCarregar();
  auto it = papeisEstacao.find(hash);
  bool valida = it != papeisEstacao.end() && it->second.conta == conta;
  // An entry checked at second 10000 is still used as it is at 13600 and checked again from 13601
  // on.
  if (valida && segundosAgora() - it->second.em > 3600 && !papeisConferindo.contains(hash)) {
    // Copied before unlocking, because papelConferir may erase or replace the entry that it points
    // to.
    std::string antigo = it->second.papel;
    papeisConferindo.insert(hash);
    g.unlock();
    auto r = papelConferir(hash, token, atu, conta);
    g.lock();
    papeisConferindo.erase(hash);
    g.unlock();
    if (r) return r->papel;
    // Only a refused login takes the old role away. After another failure em is unchanged, so the
    // next request tries the check again.
    if (r.error().codigo == codigoLoginNaoVale) return std::unexpected(r.error());
    return antigo;
  }
  if (valida) return it->second.papel;
  g.unlock();
  auto r = papelConferir(hash, token, atu, conta);
  if (r) return r->papel;
  if (r.error().codigo == codigoLoginNaoVale) return std::unexpected(r.error());
  return std::string();  // the service cannot say: the reception's share, asked again next time
}

void comPapelEstacao(Pedido& p, const std::string& papel) { p.papel = papel.empty() ? "recepcao" : papel; }
