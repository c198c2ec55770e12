/*
 * Wraps request handling in two layers. The outer one runs its checks in a fixed order and answers
 * the first failure itself, 403 for the caller and 409 for the account; the inner one offers the
 * request to optional hooks before the router. Both hold the router by reference, so it must
 * outlive the handlers they return.
 */
#include "shell/guarda.hpp"

#include <algorithm>

#include "base/config.hpp"
#include "dictation/ganchos_ditado.hpp"
#include "shell/ganchos.hpp"
#include "base/resposta.hpp"
#include "plataforma/segredo.hpp"

namespace {
void proibido(Resposta& r) { textoResp(r, 403, "proibido"); }
}  // namespace

bool rotaDaPasta(const std::string& c) {
  // Tested before the prefixes, since "/voz/" below would otherwise exclude it.
  if (c == "/voz/aprendidas") return true;
  for (std::string_view p : {"/conta/", "/atualizacao/", "/ia/", "/voz/", "/videos/"})
    if (c.starts_with(p)) return false;
  for (std::string_view e : {"/tavik-ping", "/sistema/sair", "/sistema/inicio", "/sistema/sessao",
                             "/instalar-modelo", "/sistema/grafico"})
    if (c == e) return false;
  // A path not listed counts as account data, so a new route gets the account checks by default.
  return true;
}

Manipulador protegido(std::vector<std::string> origens, const Roteador& rotas, Manipulador proximo) {
  return [origens = std::move(origens), &rotas, proximo = std::move(proximo)](Pedido& p, Resposta& r) {
    r.set_header("X-Content-Type-Options", "nosniff");
    const std::string& c = p.caminho();
    std::string host = p.cabecalho("Host");
    // A page whose own domain name resolves to this machine still sends that name here, and is
    // refused.
    if (host != endereco() && host != "localhost:" + porta()) return proibido(r);

    bool leitura = p.metodo() == "GET" || p.metodo() == "HEAD";
    std::string origem = p.cabecalho("Origin");
    // A missing Origin passes: programs other than browsers usually send none.
    if (!leitura && !origem.empty() &&
        std::find(origens.begin(), origens.end(), origem) == origens.end())
      return proibido(r);

    switch (rotas.acesso(p)) {
      case Acesso::aberta:
        break;
      case Acesso::segredoOuK:
        if (!xTavikOK(p.cabecalho("X-Tavik")) && !xTavikOK(p.parametro("k"))) return proibido(r);
        break;
      case Acesso::segredo:
        if (!xTavikOK(p.cabecalho("X-Tavik"))) return proibido(r);
        break;
    }

    // A plain link cannot set headers, so the parameter stands in, but never replaces a header
    // already sent.
    if (!p.temCabecalho("X-Tavik-Pasta") && c == "/backup" && p.temParametro("pasta"))
      p.definirCabecalho("X-Tavik-Pasta", p.parametro("pasta"));
    std::string daJanela = p.cabecalho("X-Tavik-Pasta");
    std::string aberta = gancho::idDaPasta ? gancho::idDaPasta() : "";
    // With "b" open, a window naming "a" gets 409; so it does when the id is "-".
    if (!daJanela.empty() && rotaDaPasta(c) && !aberta.empty() && aberta != daJanela)
      return textoResp(r, 409, "Esta janela é de outra conta do Tavik. Feche-a e abra o Tavik de novo.");

    bool semConta = gancho::contaPorteiro && gancho::contaPorteiro();
    if (!leitura && rotaDaPasta(c) && semConta)
      return jsonResp(r, 409,
                      json{{"erro", textoSemConta}, {"semConta", true}});
    proximo(p, r);
  };
}

Manipulador despachante(const Roteador& roteador) {
  return [&roteador](Pedido& p, Resposta& r) {
    if (gancho::recusarPeloLoginLocal && gancho::recusarPeloLoginLocal(p, r)) return;
    if (gancho::recusarClinicaDaRecepcao && gancho::recusarClinicaDaRecepcao(p, r)) return;
    if (gancho::servirDaBase && gancho::servirDaBase(p, r)) return;
    roteador.servir(p, r);
  };
}
