/*
 * Serves the local routes that start, show, change and end a professional's binding to Google
 * Calendar. ligar stores a pending sign-in under a random state and opens the browser; Google's
 * return reaches volta, which uses up that entry, trades the code for tokens and writes the
 * binding. The handlers that rewrite a binding call gaInterromper, then take gaPassadaTrava, then
 * edit through gaMudar, and wake the pass once the write has succeeded. A gaMudar callback returns
 * whether it changed anything; a professional not found is told apart by a flag set inside it.
 */
#include "calendar/gagenda_rotas.hpp"

#include <mutex>
#include <regex>
#include <shared_mutex>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/resposta.hpp"
#include "base/tarefas.hpp"
#include "base/texto.hpp"
#include "calendar/gagenda.hpp"
#include "calendar/gagenda_config.hpp"
#include "calendar/gagenda_google.hpp"
#include "calendar/gagenda_ocupados.hpp"
#include "calendar/gagenda_regras.hpp"
#include "calendar/gagenda_tarefa.hpp"
#include "data/pasta_conta.hpp"
#include "network/papel_local.hpp"
#include "network/rede.hpp"
#include "plataforma/abrir.hpp"
#include "plataforma/sistema.hpp"
#include "sync/sinc_estado.hpp"

std::function<Resultado<void>(const std::string&)> gaAbrirEndereco = abrirURL;

namespace {
using namespace std::chrono_literals;

std::string agoraRFC3339() { return textoRFC3339(relogio::agoraSistema(), false); }

// Works one character at a time, so the ampersands it writes are not escaped again. It is needed
// because gaPagina's messages can include error text that comes from outside this code.
std::string escaparHTML(std::string_view s) {
  std::string r;
  for (char c : s) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      case '\'': r += "&#39;"; break;
      default: r += c;
    }
  }
  return r;
}

// The result page of the sign-in return: the browser shows it in the tab Google sent back.
void gaPagina(Resposta& r, int status, const std::string& mensagem) {
  r.status = status;
  // Blocks scripts, images and any other load; inline style stays allowed because the page carries
  // its own style element.
  r.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  r.set_header("Cache-Control", "no-store");
  // The address of this page holds the code and state sent by Google, so it must not travel on as
  // a referrer.
  r.set_header("Referrer-Policy", "no-referrer");
  std::string html =
      "<!doctype html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>Tavik e Google Agenda</title><style>"
      "body{font:16px/1.5 system-ui,-apple-system,\"Segoe UI\",Roboto,sans-serif;max-width:32rem;"
      "margin:15vh auto 0;padding:0 16px;color:#14233a;background:#fff}h1{font-size:1.25rem}"
      "</style></head><body><h1>Tavik e Google Agenda</h1><p>" +
      escaparHTML(mensagem) + "</p></body></html>\n";
  r.set_content(html, "text/html; charset=utf-8");
}

// The request names a key, not an address, so abrir can open nothing but these entries. A new page
// needs a new entry here.
const std::map<std::string, std::string> links = {
    {"calendly", "https://calendly.com/app/availability/calendar_settings"},
    {"syncselect", "https://calendar.google.com/calendar/syncselect"},
};

void erroJSON(Resposta& r, int status, const std::string& msg, const char* codigo = nullptr) {
  json v = {{"erro", msg}};
  if (codigo) v["codigo"] = codigo;
  jsonResp(r, status, v);
}

// The text starts empty, so a field that membroTolerante leaves unfilled comes out as empty text,
// which the callers then reject or fail to find.
std::string texto(const json& j, const char* k) {
  std::string v;
  membroTolerante(j, k, v);
  return v;
}

void abrir(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return erroJSON(r, 405, "use POST");
  auto it = links.find(p.parametro("pagina"));
  if (it == links.end()) return erroJSON(r, 400, "página desconhecida");
  (void)gaAbrirEndereco(it->second);
  jsonResp(r, 200, json{{"ok", true}});
}

// With no account open the answer stops after the first three fields, so the reader of this JSON
// must cope with the others being absent.
void estado(Pedido& p, Resposta& r) {
  json v = {{"disponivel", !gaCliente().first.empty()},
            {"estacao", papel() == "estacao" || gaDeEstacao(p)},
            {"profs", json::object()}};
  if (contaPorteiro()) return jsonResp(r, 200, v);
  // a station's request with an empty role is a reception user's
  const std::string papelP = papelDoPedido(p);
  // Reception gets the same fields as the others, but with the e-mail blanked.
  const bool recepcao = papelP == "recepcao" || papelP.empty();
  const std::string pasta = pastaDados();
  gaConfig c;
  {
    // The lock lasts just long enough to copy the configuration; the JSON is built from the copy.
    std::lock_guard g(gaArquivoTrava);
    c = gaLer(pasta);
  }
  // A binding is shown as on only while it has a token and is not being deleted. One with a token
  // and apagar set gives ligado false, semAcesso false and apagando true.
  for (const auto& [id, b] : c.profs)
    v["profs"][id] = {{"ligado", !b.token.empty() && !b.apagar},
                      {"semAcesso", b.token.empty()},
                      {"email", recepcao ? "" : b.email},
                      {"desde", b.desde},
                      {"detalhe", b.detalhe},
                      {"erro", b.erro},
                      {"ultima", b.ultima},
                      {"faltam", b.faltam},
                      {"bloqueio", b.bloqueio},
                      {"apagando", b.apagar},
                      {"enviados", b.enviados.size()},
                      {"ocup", b.ocup}};
  v["calNome"] = "Tavik";
  v["comp"] = gaComputador();
  v["restos"] = c.restos.size();
  // True while there are bindings and sync is on but its first round has not finished.
  v["esperaSinc"] = !c.profs.empty() && scLigada() && scPrimeiraFeita.load() == 0;
  jsonResp(r, 200, v);
}

void ligar(Pedido& p, Resposta& r) {
  json corpo;
  if (!gaPodeMudar(r, p) || !gaLerPedido(r, p, corpo)) return;
  // regex_match demands that the whole text fits, so an empty id or one of 41 characters is
  // refused. The static keeps the pattern from being rebuilt on each request.
  static const std::regex forma("[A-Za-z0-9_-]{1,40}");
  std::string prof = texto(corpo, "prof");
  if (!std::regex_match(prof, forma)) return erroJSON(r, 400, "profissional inválido");
  if (gaDeEstacao(p))
    return erroJSON(r, 409,
                    "Ligue o Google Agenda no computador base da clínica: o login do Google abre no navegador do "
                    "computador que guarda os dados.",
                    "na-base");
  const auto [cliente, _] = gaCliente();
  if (cliente.empty())
    return erroJSON(r, 409, "O Google Agenda ainda não está disponível nesta versão do Tavik.", "indisponivel");
  std::string pasta, conta;
  {
    // Folder and account are copied under one lock, so a switch cannot pair the old folder with
    // the new account. volta compares both later.
    std::shared_lock g(pcEstadoTrava);
    pasta = pcEstado.modo == 0 ? pastaBaseSistema() : pcEstado.pasta;
    conta = pcEstado.conta;
  }
  // The state is the key by which volta finds this entry. The verifier stays in memory; only the
  // challenge derived from it goes into the address.
  const std::string estadoTexto = gaSorteio(32), verif = gaSorteio(48);
  {
    const auto agora = relogio::agoraSistema();
    std::lock_guard g(gaPedidosTrava);
    // Abandoned sign-ins are swept out here, when the next one starts. One begun at 10:00 has ate
    // 10:10, so a call at 10:10 or later removes it.
    std::erase_if(gaPedidos, [&](const auto& e) { return e.second.ate <= agora; });
    gaPedidos[estadoTexto] = {prof, verif, pasta, conta, agora + 10min};
  }
  // Offline access with forced consent makes Google issue a refresh token even to an account that
  // agreed before; novaLigacao stores that token as the binding's access.
  std::string url = gaURLAuth() + "?access_type=offline&client_id=" + codificarURL(cliente) +
                    "&code_challenge=" + gaDesafio(verif) + "&code_challenge_method=S256&prompt=consent" +
                    "&redirect_uri=" + codificarURL(gaRedirecao()) + "&response_type=code&scope=" +
                    codificarURL(gaEscopos()) + "&state=" + codificarURL(estadoTexto);
  (void)gaAbrirEndereco(url);
  // The address also goes back in the answer, because the result of opening the browser is
  // ignored.
  jsonResp(r, 200, json{{"url", url}});
}

// The new binding of a completed sign-in, with what it keeps of the old one.
bool novaLigacao(gaConfig& c, const std::string& prof, const gaTroca& t, const gaNaConfig& naConfig) {
  auto velha = c.profs.find(prof);
  const bool existe = velha != c.profs.end();
  // The old binding was still waiting for its calendar to be deleted. Replacing it would lose that
  // calendar's id and access, so both move to the list of old calendars, which the pass works
  // through.
  if (existe && velha->second.apagar && !velha->second.cal.empty() &&
      (!velha->second.token.empty() || !velha->second.tokenCif.empty()))
    c.restos.push_back({velha->second.token, velha->second.tokenCif, velha->second.cal, velha->second.email, prof, ""});
  gaProf n;
  n.token = t.refresh;
  n.email = t.email;
  n.desde = agoraRFC3339();
  n.ocup = t.ocupado;
  // The calendar noted in the shared configuration is taken up only when it belongs to the same
  // Google account, compared by a digest of the lowercase e-mail.
  if (!naConfig.cal.empty() && naConfig.gconta == gaResumo(minusculas(t.email))) n.cal = naConfig.cal;
  // Signing in again with the same account keeps the local calendar, the list of sent events and
  // the detail choice, so the pass can carry on from there. The error, the block and the release
  // are not copied and start from their defaults. With another account none of this is kept.
  if (existe && !velha->second.apagar && velha->second.email == t.email) {
    n.cal = velha->second.cal;
    n.enviados = velha->second.enviados;
    n.detalhe = velha->second.detalhe;
    n.detalheEm = velha->second.detalheEm;
    n.detalhePor = velha->second.detalhePor;
  }
  c.profs[prof] = std::move(n);
  return true;
}

void volta(Pedido& p, Resposta& r) {
  const std::string semPedido = "O login do Google demorou demais ou já foi usado. Nada foi ligado: ligue de novo pelo Tavik.";
  const std::string mudou = "A conta do Tavik mudou durante o login do Google. Nada foi ligado: ligue de novo.";
  std::optional<gaPedido> pedido;
  uint64_t geracaoPasta = 0;
  {
    std::lock_guard g(gaPedidosTrava);
    // The entry is erased on first lookup, before any check, so a reloaded or repeated return
    // finds nothing, even after a cancelled or failed attempt.
    if (auto it = gaPedidos.find(p.parametro("state")); it != gaPedidos.end()) {
      pedido = it->second;
      gaPedidos.erase(it);
    }
    // Remembered for the check after the exchange: a folder closed and reopened meanwhile has the
    // same path and account, which gaMesmaPasta alone cannot tell apart.
    geracaoPasta = gaGeracaoPasta;
  }
  if (!pedido || relogio::agoraSistema() > pedido->ate) return gaPagina(r, 400, semPedido);
  if (!p.parametro("error").empty())
    return gaPagina(r, 200, "O Google Agenda não foi ligado (o login do Google foi cancelado). Pode fechar esta aba.");
  if (!gaMesmaPasta(pedido->pasta, pedido->conta)) return gaPagina(r, 409, mudou);
  // This network call runs with no lock held. Whatever was checked before it may have changed by
  // the time it returns, hence the second check further down.
  auto t = gaTrocarCodigo(paradaDoPrograma(), p.parametro("code"), pedido->verif);
  if (!t && gaSemPermissaoCalendario(t.error())) {
    logar("google agenda: login sem a permissão do calendário (caixa desmarcada na tela do Google)");
    return gaPagina(r, 200,
                    "Faltou marcar a caixa do Google Agenda na tela do Google (a que fala em criar agendas e ver, "
                    "criar, alterar e excluir eventos nelas). Nada foi ligado: volte ao Tavik, clique em Ligar com o "
                    "Google de novo e marque essa caixa.");
  }
  if (!t) {
    logar("google agenda: login: {}", gaMotivo(t.error()));
    return gaPagina(r, 502, "Não consegui terminar o login com o Google (" + t.error().msg +
                                "). Nada foi ligado: tente de novo pelo Tavik.");
  }
  // The interruption comes before the lock so that a running pass is told to stop first; the other
  // way round, this request would wait for the pass to end by itself.
  gaInterromper();
  std::lock_guard g(gaPassadaTrava);
  // Repeated under the lock, just before writing, so that the tokens are not stored for a folder
  // or account that is no longer the open one.
  if (!gaMesmaPasta(pedido->pasta, pedido->conta) || gaGeracaoPasta != geracaoPasta)
    return gaPagina(r, 409, mudou);
  gaNaConfig naConfig = gaLerNaConfig(pedido->prof);
  auto w = gaMudar(pedido->pasta, [&](gaConfig& c) { return novaLigacao(c, pedido->prof, *t, naConfig); });
  if (!w)
    return gaPagina(r, 500, "Não consegui guardar o acesso neste computador (" + w.error().msg + "). Nada foi ligado.");
  // Noted only after the local write succeeded; otherwise the configuration would announce a
  // binding that this computer does not hold.
  gaAnotarNaConfig(pedido->prof, true, "", t->email);
  gaPassadaAcordar();
  gaPagina(r, 200, "Pronto: o Google Agenda está ligado ao Tavik. Pode fechar esta aba e voltar ao Tavik.");
}

// Only wakes the task: the answer does not mean that the busy times have been read yet.
void ocupadosAgora(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  gaOcupAcordar();
  jsonResp(r, 200, json{{"ok", true}});
}

// Unbinds in one of two ways: the binding is erased at once, or it stays marked with apagar so
// that its access remains available for deleting the calendar.
void desligar(Pedido& p, Resposta& r) {
  json corpo;
  if (!gaPodeMudar(r, p) || !gaLerPedido(r, p, corpo)) return;
  const std::string prof = texto(corpo, "prof");
  bool apagar = false;
  membroTolerante(corpo, "apagar", apagar);
  gaInterromper();
  std::lock_guard g(gaPassadaTrava);
  bool achou = false, marcou = false;
  auto w = gaMudar(pastaDados(), [&](gaConfig& c) {
    auto it = c.profs.find(prof);
    if (it == c.profs.end()) return false;
    achou = true;
    gaProf& b = it->second;
    // Deleting needs a token, a known calendar and no recorded error about the access. With erro
    // at "religar", even a request with apagar true just erases the binding, and the calendar
    // stays in Google.
    if (apagar && !b.token.empty() && !b.cal.empty() && b.erro != "religar" && b.erro != "permissao") {
      b.apagar = true;
      b.bloqueio = 0;
      b.podeTirar = false;
      marcou = true;
    } else {
      c.profs.erase(it);
    }
    return true;
  });
  if (!w)
    return erroJSON(r, 500, "Não consegui desligar (" + w.error().msg + "). Nada foi mudado; tente de novo.");
  // An unknown professional skips this block and still gets ok, so repeating the request does no
  // harm.
  if (achou) {
    // The last argument is true when the binding is already gone and false when it still waits for
    // the calendar's deletion.
    gaAnotarNaConfig(prof, false, "", "", !marcou);
    gaOcupMexer(gaGeracao.load(), pastaDados(), prof, gaOcupTirar(prof));
  }
  gaPassadaAcordar();
  jsonResp(r, 200, json{{"ok", true}});
}

void opcoes(Pedido& p, Resposta& r) {
  json corpo;
  if (!gaPodeMudar(r, p) || !gaLerPedido(r, p, corpo)) return;
  const std::string prof = texto(corpo, "prof"), detalhe = texto(corpo, "detalhe");
  bool ciente = false;
  membroTolerante(corpo, "ciente", ciente);
  // Empty is the choice that shows no patient data, so going back to it needs no acknowledgement;
  // "proc" and "nome" are refused without ciente.
  if (detalhe != "" && detalhe != "proc" && detalhe != "nome") return erroJSON(r, 400, "opção inválida");
  if (!detalhe.empty() && !ciente)
    return erroJSON(r, 400, "Confirme o aviso sobre a LGPD para mostrar dados do paciente no Google.");
  // Resolved before gaPassadaTrava is taken, because redeMembroNome may lock contaTrava and the
  // two are thus not nested.
  const std::string autor = redeMembroNome(p);
  gaInterromper();
  std::lock_guard g(gaPassadaTrava);
  bool achou = false;
  auto w = gaMudar(pastaDados(), [&](gaConfig& c) {
    auto it = c.profs.find(prof);
    if (it == c.profs.end()) return false;
    achou = true;
    // The choice, its time and its author are written together as the record of who accepted
    // showing patient data.
    it->second.detalhe = detalhe;
    it->second.detalheEm = agoraRFC3339();
    it->second.detalhePor = autor;
    return true;
  });
  if (!w)
    return erroJSON(r, 500, "Não consegui guardar a escolha neste computador (" + w.error().msg +
                                "). Nada foi mudado; tente de novo.");
  if (!achou) return erroJSON(r, 409, "Este profissional não está ligado ao Google Agenda neste computador.");
  // Written as JSON so that an empty choice appears in the log as a pair of quotes.
  logar("google agenda: o que aparece no evento mudou para {} (por {})", jsonCompacto(json(detalhe)), autor);
  gaPassadaAcordar();
  jsonResp(r, 200, json{{"ok", true}});
}

void podeTirar(Pedido& p, Resposta& r) {
  json corpo;
  if (!gaPodeMudar(r, p) || !gaLerPedido(r, p, corpo)) return;
  const std::string prof = texto(corpo, "prof");
  gaInterromper();
  // Declared outside the block so that the lock is released before the answer is written.
  Resultado<void> w;
  {
    std::lock_guard g(gaPassadaTrava);
    w = gaMudar(pastaDados(), [&](gaConfig& c) {
      auto it = c.profs.find(prof);
      // A release is recorded only while a block exists, so it cannot be given in advance for a
      // later one. Otherwise the file stays as it is and the answer is still ok.
      if (it == c.profs.end() || it->second.bloqueio <= 0) return false;
      it->second.podeTirar = true;
      return true;
    });
  }
  if (!w)
    return erroJSON(r, 500, "Não consegui guardar a liberação neste computador (" + w.error().msg +
                                "). Nada foi tirado do Google; tente de novo.");
  gaPassadaAcordar();
  jsonResp(r, 200, json{{"ok", true}});
}
}  // namespace

void gagendaRotas(Roteador& r) {
  gaSrvRotas(r);
  r.registrar("/gagenda/abrir", abrir);
  r.registrar("/gagenda/estado", estado);
  r.registrar("/gagenda/ligar", ligar);
  // The browser arrives here through Google's redirect, which cannot carry the session secret.
  r.registrar("/gagenda/volta", volta, Acesso::aberta);
  r.registrar("/gagenda/ocupados/agora", ocupadosAgora);
  r.registrar("/gagenda/desligar", desligar);
  r.registrar("/gagenda/opcoes", opcoes);
  r.registrar("/gagenda/pode-tirar", podeTirar);
}
