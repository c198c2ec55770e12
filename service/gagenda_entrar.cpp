// A professional's Google sign-in through the service: "ligar" keeps the request behind a
// single-use ticket and answers its address; "ir/<ticket>" sends the browser to Google with the
// service's own client, PKCE and return path; "volta" exchanges the code, keeps the refresh token
// sealed and seals the calendar and the Google address with the professional's key.
#include <openssl/rand.h>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/resumo.hpp"
#include "base/texto.hpp"
#include "calendar/gagenda_servico_chave.hpp"
#include "service/gagenda.hpp"
#include "service/senhas.hpp"

namespace {
// Ten minutes, 600,000 ms. ligar gives the ticket this long to be opened and ir starts the count
// again for the stay at Google, so a whole sign-in can take almost twenty.
constexpr long long validadeMs = 10 * 60 * 1000;

// The URL-safe alphabet lets the result go into a path or a query. Without random bytes the
// process stops, since going on with the zero-filled buffer would make tickets, states and
// verifiers predictable.
std::string aleatorio64(size_t bytes) {
  std::string b(bytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), int(bytes)) != 1) std::abort();
  return base64URLCodificar(b);
}

// The address the program reached: the one it checks the ticket's address against.
std::string enderecoDoServico(Chamada& c) {
  const auto& req = c.pedido.bruto();
  return std::string(req.ssl ? "https://" : "http://") + c.pedido.cabecalho("Host");
}

// An absent key and a value of another type both read as empty, so callers test for empty and need
// not handle JSON type errors.
std::string texto(const json& j, const char* k) {
  auto it = j.find(k);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// A short page for the browser tab that went to Google: one of this file's fixed sentences, never
// anything of the request.
void pagina(Chamada& c, int status, const std::string& frase) {
  // frase is joined into the HTML without escaping, which is why it has to stay a fixed sentence.
  // The policy default-src 'none' keeps the page from loading anything.
  c.resposta.status = status;
  c.resposta.set_header("Cache-Control", "no-store");
  c.resposta.set_header("Content-Security-Policy", "default-src 'none'");
  c.resposta.set_content("<!doctype html><html lang=\"pt-BR\"><meta charset=\"utf-8\"><title>Tavik</title><p>" +
                             frase + "</p></html>",
                         "text/html; charset=utf-8");
}

// {"prof", "chave", "profNome", "calAnt", "gcontaAnt", ...} → {"url"}
void ligar(Chamada& c) {
  auto s = gagendaSessao(c);
  if (!s) return;
  if (s->papel != "titular") return c.erro(403, "Só o titular da conta liga o Google Agenda.", {{"codigo", "so-titular"}});
  auto j = c.corpoJSON(8u << 10);
  if (!j) return;
  if (!j->is_object()) return c.erro(400, "pedido inválido");
  std::string prof = texto(*j, "prof");
  auto chave = gaChaveDe(texto(*j, "chave"));
  if (prof.empty() || prof.size() > 200 || !chave) return c.erro(400, "pedido inválido");
  // Asks whether a Google client is configured before anything is stored; the result is dropped,
  // so the return address can be empty. Otherwise the user would get a ticket that ir could not
  // serve.
  if (auto g = gagendaGoogle(c.servico, ""); !g) return c.erro(409, "O serviço do Tavik ainda não oferece o Google Agenda.");
  // The key is needed again in volta, which is called by the browser and does not carry it, so it
  // waits in the ticket's row, sealed.
  auto selada = selarNoServico(c.servico.pastaDados(), *chave);
  if (!selada) return c.falhaInterna("gagenda", selada.error());
  std::string bilhete = aleatorio64(32), base = enderecoDoServico(c);
  // The row holds the ticket's SHA-256; the ticket itself goes out in the answered address. The
  // return address is stored because OAuth wants the same redirect_uri in the authorization
  // request and in the code exchange, which happen in ir and volta.
  auto r = c.servico.banco().executar(
      "INSERT INTO gagenda_bilhetes (resumo, conta, prof, chave, cal_ant, gconta_ant, volta, expira) "
      "VALUES (?,?,?,?,?,?,?,?)",
      {hexSHA256(bilhete), s->conta, prof, *selada, texto(*j, "calAnt"), texto(*j, "gcontaAnt"),
       base + "/api/gagenda/volta", relogio::milis() + validadeMs});
  if (!r) return c.falhaInterna("gagenda", r.error());
  (void)c.servico.banco().executar("DELETE FROM gagenda_bilhetes WHERE expira < ?", {relogio::milis() - validadeMs});
  c.ok(json{{"url", base + "/api/gagenda/ir/" + bilhete}});
}

void ir(Chamada& c) {
  const std::string& caminho = c.pedido.caminho();
  // The ticket is whatever follows the last slash; one that matches no row gets the 410 page
  // below.
  std::string bilhete = caminho.substr(caminho.rfind('/') + 1);
  Banco& b = c.servico.banco();
  // This look fetches the return address and turns spent tickets away early, but does not claim
  // the ticket: two requests can both pass it, and the UPDATE below decides between them.
  auto r = b.consultar("SELECT volta FROM gagenda_bilhetes WHERE resumo = ? AND usado = 0 AND expira >= ?",
                       {hexSHA256(bilhete), relogio::milis()});
  if (!r) return c.falhaInterna("gagenda", r.error());
  const std::string velho = "Este endereço já foi usado ou passou do prazo. Peça de novo no Tavik.";
  if (r->empty()) return pagina(c, 410, velho);
  auto g = gagendaGoogle(c.servico, r->front().texto(0));
  if (!g) return pagina(c, 409, "O serviço do Tavik ainda não oferece o Google Agenda.");
  // verif is the PKCE verifier: its challenge goes to Google now and the text itself in volta's
  // exchange, so it is sealed to be opened again. estado returns in the state parameter and is
  // only compared, so its digest is enough.
  std::string verif = aleatorio64(48), estado = aleatorio64(24);
  auto verifSelado = selarNoServico(c.servico.pastaDados(), verif);
  if (!verifSelado) return c.falhaInterna("gagenda", verifSelado.error());
  // the ticket works once: only the request that flips it goes on
  auto u = b.executar("UPDATE gagenda_bilhetes SET usado = 1, estado = ?, verif = ?, expira = ? "
                      "WHERE resumo = ? AND usado = 0",
                      {hexSHA256(estado), *verifSelado, relogio::milis() + validadeMs, hexSHA256(bilhete)});
  if (!u) return c.falhaInterna("gagenda", u.error());
  // Of two simultaneous openings, the first UPDATE changes 1 row; the second no longer finds usado
  // = 0, changes 0 and ends here.
  if (*u != 1) return pagina(c, 410, velho);
  c.resposta.status = 302;
  c.resposta.set_header("Cache-Control", "no-store");
  // The parameters join with "&" when the endpoint already has a query. access_type=offline with
  // prompt=consent makes Google issue a refresh token even to someone who agreed before; without
  // one the service could not reach the calendar later.
  c.resposta.set_header("Location", g->auth + (g->auth.find('?') == std::string::npos ? "?" : "&") +
                                        "access_type=offline&client_id=" + codificarURL(g->id) +
                                        "&code_challenge=" + gaDesafio(verif) +
                                        "&code_challenge_method=S256&prompt=consent&redirect_uri=" +
                                        codificarURL(g->volta) + "&response_type=code&scope=" +
                                        codificarURL(gaEscopos()) + "&state=" + codificarURL(estado));
}

// The stored state of one professional after a sign-in; the row of another sign-in is replaced.
Resultado<void> guardarLigacao(Banco& b, const std::string& conta, const std::string& prof, const std::string& kid,
                               const std::string& token, const std::string& cal, bool reusado,
                               const std::string& calC, const std::string& emailC) {
  // listado is the opposite of reusado: a reused calendar gets 0, so the next passada reads and
  // adopts its events, and a new one gets 1, having none. The event records go in the same
  // transaction, because old fingerprints would make passada skip events it should write.
  return b.transacao([&]() -> Resultado<void> {
    auto r = b.executar(
        "INSERT INTO gagenda_profs (conta, prof, kid, ligado, erro, ver, email_c, cal_c, cal_ok, bloqueio, token, "
        "cal, listado, pode_tirar) VALUES (?,?,?,1,'','',?,?,1,0,?,?,?,0) "
        "ON CONFLICT (conta, prof) DO UPDATE SET kid = excluded.kid, ligado = 1, erro = '', ver = '', "
        "email_c = excluded.email_c, cal_c = excluded.cal_c, cal_ok = 1, bloqueio = 0, token = excluded.token, "
        "cal = excluded.cal, listado = excluded.listado, pode_tirar = 0",
        {conta, prof, kid, emailC, calC, token, cal, reusado ? 0LL : 1LL});
    if (!r) return std::unexpected(r.error());
    auto e = b.executar("DELETE FROM gagenda_eventos WHERE conta = ? AND prof = ?", {conta, prof});
    if (!e) return std::unexpected(e.error());
    return {};
  });
}

void volta(Chamada& c) {
  std::string estado = c.pedido.parametro("state");
  Banco& b = c.servico.banco();
  // usado = 1 with a matching estado means ir has already sent this ticket to Google; a ticket
  // that was never opened has no state to match.
  auto r = b.consultar(
      "SELECT resumo, conta, prof, chave, cal_ant, gconta_ant, volta, verif FROM gagenda_bilhetes "
      "WHERE estado = ? AND usado = 1 AND expira >= ?",
      {hexSHA256(estado), relogio::milis()});
  if (!r) return c.falhaInterna("gagenda", r.error());
  if (estado.empty() || r->empty())
    return pagina(c, 410, "Este retorno do Google já foi usado ou passou do prazo. Ligue de novo no Tavik.");
  const Linha l = r->front();
  // whatever follows, the return is spent and the professional's key leaves the store
  (void)b.executar("DELETE FROM gagenda_bilhetes WHERE resumo = ?", {l.texto(0)});
  const std::string conta = l.texto(1), prof = l.texto(2);
  // Checked after the row is deleted, so another try needs a new ticket, while an earlier binding
  // in gagenda_profs stays as it was.
  if (!c.pedido.parametro("error").empty())
    return pagina(c, 200, "O Google não deu o acesso. Nada mudou; pode fechar esta janela.");
  auto g = gagendaGoogle(c.servico, l.texto(6));
  auto chave = abrirNoServico(c.servico.pastaDados(), l.texto(3));
  auto verif = abrirNoServico(c.servico.pastaDados(), l.texto(7));
  if (!g || !chave || !verif) return pagina(c, 409, "O serviço do Tavik não conseguiu ligar o Google Agenda agora.");
  const std::string falhou = "Não consegui falar com o Google. Tente ligar de novo no Tavik.";
  auto t = gaTrocarCodigo({}, c.pedido.parametro("code"), *verif, *g);
  if (!t) {
    if (gaSemPermissaoCalendario(t.error()))
      return pagina(c, 200, "Faltou marcar a permissão do calendário no Google. Ligue de novo no Tavik e marque-a.");
    logar("gagenda: troca do código: {}", gaMotivo(t.error()));
    return pagina(c, 502, falhou);
  }
  // The new refresh token is used at once: creating the calendar needs an access, and a token that
  // does not work is found before the binding is stored.
  auto acesso = gaAcesso({}, t->refresh, *g);
  if (!acesso) return pagina(c, 502, falhou);
  // the calendar of the binding before it, when the same Google account signed in again
  std::string cal = l.texto(4);
  // Reuse needs an earlier calendar, its account tag, an address from Google and equal tags. With
  // cal_ant set but gconta_ant empty, for instance, a new calendar is made, since nothing shows
  // that this account owns the old one.
  bool reusado = !cal.empty() && !l.texto(5).empty() && !t->email.empty() && l.texto(5) == gagendaTag(t->email);
  if (!reusado) {
    auto novo = gaCriarCalendario({}, *acesso, *g);
    if (!novo) {
      logar("gagenda: criar o calendário: {}", gaMotivo(novo.error()));
      return pagina(c, 502, falhou);
    }
    cal = *novo;
  }
  // Two seals for two readers: the refresh token under the service's key, because passada has to
  // open it, and the calendar id and address under the professional's key.
  auto token = selarNoServico(c.servico.pastaDados(), t->refresh);
  if (!token) return c.falhaInterna("gagenda", token.error());
  std::string calC = gaSelar(*chave, conta, prof, "cal", cal);
  std::string emailC = t->email.empty() ? "" : gaSelar(*chave, conta, prof, "email", t->email);
  auto w = guardarLigacao(b, conta, prof, gaKid(*chave), *token, cal, reusado, calC, emailC);
  if (!w) return c.falhaInterna("gagenda", w.error());
  pagina(c, 200, "Pronto: o Google Agenda está ligado ao Tavik. Pode fechar esta janela.");
}
}  // namespace

// ir's path ends in a slash because the ticket follows it; the other two are complete paths.
void gagendaRotasEntrar(Servico& s) {
  s.rota("POST /api/gagenda/ligar", ligar);
  s.rota("GET /api/gagenda/ir/", ir);
  s.rota("GET /api/gagenda/volta", volta);
}
