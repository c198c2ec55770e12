/*
 * Handles the "/rede/" requests by which this computer becomes a base, joins one as a station,
 * leaves the network or reports its state. redeRotas registers the handlers, which share redeCfg
 * under redeTrava and save it while still holding the lock. Starting or stopping the base's
 * server, pairing and asking the base come after the lock is released. tornarBase and desligar
 * also raise redeGeracao, so that an estacaoParear running at the same time gives up instead of
 * overwriting the new role.
 */
#include "network/rede_rotas.hpp"

#include "base/log.hpp"
#include "base/resposta.hpp"
#include "data/dados.hpp"
#include "data/ganchos_dados.hpp"
#include "network/ganchos_rede.hpp"
#include "network/papel_local.hpp"
#include "network/rede.hpp"
#include "network/rede_base.hpp"
#include "network/rede_busca.hpp"
#include "network/rede_estacao.hpp"
#include "network/rede_parear.hpp"
#include "network/rede_parear_estacao.hpp"
#include "plataforma/inicio.hpp"

namespace {
// Answers 405 itself, so a handler that gets false only has to return.
bool soPost(Pedido& p, Resposta& r) {
  if (p.metodo() == "POST") return true;
  textoResp(r, 405, "use POST");
  return false;
}

void estado(Pedido&, Resposta& r) {
  // both read files and locks of their own: asked before redeTrava
  bool sinc = gancho::scLigadaArquivo && gancho::scLigadaArquivo();
  bool tolvi = gancho::tolviConfigLigada && gancho::tolviConfigLigada();
  ojson j;
  std::string meuPapel;
  {
    std::lock_guard g(redeTrava);
    meuPapel = redeCfg.papel;
    j = ojson{{"papel", meuPapel}, {"nome", redeCfg.nome}, {"sinc", sinc}};
    if (tolvi && meuPapel != "estacao") j["tolvi"] = true;
    if (meuPapel == "base") {
      ojson l = ojson::array();
      // The stored hash of each station's key is left out of the answer.
      for (const auto& e : redeCfg.estacoes)
        l.push_back(ojson{{"id", e.id}, {"nome", e.nome}, {"criada", e.criada}, {"visto", e.visto}});
      j["estacoes"] = std::move(l);
      j["ips"] = ipsLocais();
      BaseSituacao s = baseSituacaoTravada();
      j["aberta"] = s.aberta;
      if (!s.aberta && !s.erro.empty()) j["erro"] = s.erro;
      if (auto c = redeCodigoValendo()) {
        j["codigo"] = codigoEmGrupos(c->codigo);
        j["expira"] = textoRFC3339(c->expira, false);
      }
    } else if (meuPapel == "estacao") {
      j["base"] = ojson{{"endereco", redeCfg.base.endereco}, {"nome", redeCfg.base.nome}};
    }
  }
  // Asked after the lock is released, because a base that is switched off would otherwise hold
  // redeTrava until the request gives up. meuPapel is the role read above, so both halves of the
  // answer describe the same role.
  if (meuPapel == "estacao") {
    auto ping = pedirBase("GET", "/rede/ping", "");
    j["online"] = bool(ping);
    if (!ping) j["erro"] = ping.error().msg;
  }
  jsonResp(r, 200, j);
}

void tornarBase(const Roteador& roteador, Pedido& p, Resposta& r) {
  if (!soPost(p, r)) return;
  {
    std::lock_guard g(redeTrava);
    if (redeCfg.papel == "estacao")
      return jsonResp(r, 400, json{{"erro", "Este computador está ligado a outra base. Desligue antes."}});
    redeCfg.papel = "base";
    // Makes a pairing that began before this point fail its comparison in estacaoParear, which
    // would otherwise turn the new base into a station.
    ++redeGeracao;
    if (auto s = redeGravar(); !s) logar("rede: não consegui gravar que este computador é a base: {}", s.error().msg);
  }
  // The role is already saved by now: if the server cannot start, the computer stays a base and
  // the answer carries the error.
  auto aberta = baseIniciar([&roteador](Pedido& q, Resposta& s) { roteador.servir(q, s); });
  if (!aberta) return jsonResp(r, 500, json{{"erro", aberta.error().msg}});
  (void)definirInicioComWindows(true);
  liberarRede();
  jsonResp(r, 200, json{{"ok", true}});
}

void codigo(Pedido& p, Resposta& r) {
  if (!soPost(p, r)) return;
  // One lock covers the role check and the new code, as redeCodigoNovo requires, so the role
  // cannot change between them.
  std::lock_guard g(redeTrava);
  if (redeCfg.papel != "base") return jsonResp(r, 400, json{{"erro", "Este computador não é a base."}});
  auto c = redeCodigoNovo();
  if (!c) return jsonResp(r, 500, json{{"erro", c.error().msg}});
  jsonResp(r, 200, json{{"codigo", codigoEmGrupos(c->codigo)}, {"expira", textoRFC3339(c->expira, false)}});
}

void procurar(Pedido&, Resposta& r) {
  auto achadas = procurarBases();
  // null and an empty array differ for the caller: null means that the search itself failed, []
  // that it ran and found no base.
  json bases = nullptr;
  if (achadas) {
    bases = json::array();
    for (const auto& b : *achadas) bases.push_back(json{{"endereco", b.endereco}, {"nome", b.nome}});
  }
  jsonResp(r, 200, json{{"bases", bases}});
}

void conectar(Pedido& p, Resposta& r) {
  if (!soPost(p, r)) return;
  auto corpo = corpoJSON(p, r, 4096);
  if (!corpo) return;
  if (!corpo->is_object()) return textoResp(r, 400, "pedido inválido");
  std::string endereco, cod;
  membroSemCaixa(*corpo, "endereco", endereco);
  membroSemCaixa(*corpo, "codigo", cod);
  {
    std::lock_guard g(redeTrava);
    // A base that has stations would leave them without one, so it is refused; a base with none
    // may still join another.
    if (redeCfg.papel == "base" && !redeCfg.estacoes.empty())
      return jsonResp(r, 400, json{{"erro", "Este computador é a base de outras estações. Pare de compartilhar antes."}});
  }
  // the data this computer held stays in place; a dated copy is kept before it reads the base's
  auto banco = bancoAberto();
  // When nothing is read there is nothing to copy, and pairing goes on. A failed copy stops here,
  // while the role is still unchanged.
  if (auto bytes = lerDados(*banco))
    if (auto c = guardarDadosAntes(*banco, "dados-antes-da-rede-", *bytes); !c)
      return jsonResp(r, 500, json{{"erro", c.error().msg}});
  auto pareada = estacaoParear(endereco, cod);
  if (!pareada) return jsonResp(r, 400, json{{"erro", pareada.error().msg}});
  // The pairing holds in memory but would be lost on closing, so the answer is an error that still
  // carries the base's name.
  if (pareada->erroGravar) {
    logar("rede: não consegui gravar a ligação com a base: {}", pareada->erroGravar->msg);
    return jsonResp(r, 500,
                    json{{"erro", "Este computador foi ligado à base " + pareada->nome + ", mas não consegui gravar isso (" +
                                      pareada->erroGravar->msg + "). Ligue de novo antes de fechar o Tavik."},
                         {"nome", pareada->nome}});
  }
  jsonResp(r, 200, json{{"nome", pareada->nome}});
}

void dadosLocais(Pedido& p, Resposta& r) {
  // Keeps the browser from storing the data in its cache.
  r.set_header("Cache-Control", "no-store");
  auto banco = bancoAberto();
  auto bytes = lerDados(*banco);
  if (!bytes) return textoResp(r, 404, "sem dados");
  // The reception gets only the view the hook makes. When the hook is unset or returns nothing,
  // the answer is an error and not the whole data.
  if (papelDoPedido(p) == "recepcao") {
    auto vista = gancho::dadosParaRecepcao ? gancho::dadosParaRecepcao(*bytes) : std::nullopt;
    if (!vista) return textoResp(r, 500, "não consegui separar a parte clínica destes dados");
    bytes = std::move(vista);
  }
  r.status = 200;
  bytesResp(r, std::move(*bytes), "application/json");
}

void enviarArquivos(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST" || papel() != "estacao") return textoResp(r, 400, "só numa estação");
  EnvioExames e = enviarArquivosParaBase();
  // enviados goes with the error too, so the caller learns how many files were sent before the
  // failure.
  if (e.erro) return jsonResp(r, 500, json{{"erro", e.erro->msg}, {"enviados", e.enviados}});
  jsonResp(r, 200, json{{"enviados", e.enviados}});
}

void remover(Pedido& p, Resposta& r) {
  if (!soPost(p, r)) return;
  std::string id = p.parametro("id");
  std::lock_guard g(redeTrava);
  // An unknown id erases nothing and still ends in ok, so repeating a removal does no harm. The
  // station leaves the list in memory before the save, and a failed save does not bring it back.
  std::erase_if(redeCfg.estacoes, [&](const RedeEstacao& e) { return e.id == id; });
  if (auto s = redeGravar(); !s) {
    logar("rede: não consegui gravar a remoção da estação: {}", s.error().msg);
    return jsonResp(r, 500, json{{"erro", "A estação foi desligada agora, mas não consegui gravar isso (" + s.error().msg +
                                              "). Tente remover de novo antes de fechar o Tavik."}});
  }
  jsonResp(r, 200, json{{"ok", true}});
}

void desligar(Pedido& p, Resposta& r) {
  if (!soPost(p, r)) return;
  std::string era;
  {
    std::lock_guard g(redeTrava);
    era = redeCfg.papel;
    // Taken out first, because the fresh RedeCfg resets every field; the network name is the one
    // value that outlives leaving.
    std::string nome = redeCfg.nome;
    redeCfg = RedeCfg{};
    redeCfg.nome = std::move(nome);
    ++redeGeracao;
    redeCodigoEsquecer();
    estacaoProxyEsquecerTravado();
    if (auto s = redeGravar(); !s) logar("rede: não consegui gravar a saída da rede: {}", s.error().msg);
  }
  // redeCfg no longer tells the former role, so the copy in era decides whether there is a server
  // to stop.
  if (era == "base") {
    baseParar();
    certDescartarEstragado();
    baseErroLimpar();
  }
  jsonResp(r, 200, json{{"era", era}});
}
}  // namespace

void redeRotas(Roteador& r) {
  r.registrar("/rede/estado", estado);
  // Captures the router by reference, and tornarBase passes it on to the base's server, which
  // answers stations through these same routes. The router must therefore outlive both.
  r.registrar("/rede/base", [&r](Pedido& p, Resposta& s) { tornarBase(r, p, s); });
  r.registrar("/rede/codigo", codigo);
  r.registrar("/rede/procurar", procurar);
  r.registrar("/rede/conectar", conectar);
  r.registrar("/rede/dados-locais", dadosLocais);
  r.registrar("/rede/enviar-arquivos", enviarArquivos);
  r.registrar("/rede/remover", remover);
  r.registrar("/rede/desligar", desligar);
}
