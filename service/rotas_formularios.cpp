// "/api/formularios": patient forms by secure link. The account puts a form's sealed package
// for a number of days, with the digest of its key's proof, and collects the sealed answer; the
// patient's form page ("/api/f/") reads the package and posts one answer with the proof
// ("X-Tavik-Prova"), so that knowing the id alone answers nothing. The service holds no key: it
// keeps the sealed texts as they came, and drops them 30 days after the form expired.
#include <chrono>

#include "base/base64.hpp"
#include "base/log.hpp"
#include "base/relogio.hpp"
#include "base/resumo.hpp"
#include "service/grupos.hpp"

namespace {
constexpr size_t limitePacote = 4u << 20;
constexpr size_t minimoResposta = 28;
constexpr size_t limiteResposta = 4u << 20;
constexpr auto guarda = std::chrono::hours(24 * 30);

Resultado<void> formEsquema(Banco& b) {
  return b.esquema(R"(
    CREATE TABLE IF NOT EXISTS formularios (
      id TEXT PRIMARY KEY,
      conta TEXT NOT NULL REFERENCES contas(id),
      pacote TEXT NOT NULL,
      expira TEXT NOT NULL,
      respondido TEXT NOT NULL DEFAULT '',
      resposta TEXT NOT NULL DEFAULT '',
      ip TEXT NOT NULL DEFAULT '',
      ua TEXT NOT NULL DEFAULT '',
      apagado INTEGER NOT NULL DEFAULT 0);
    CREATE INDEX IF NOT EXISTS formularios_conta ON formularios (conta);
  )");
}

bool hexMinusculo64(std::string_view t) {
  return t.size() == 64 && t.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// ^[A-Za-z0-9_-]{16,32}$
bool idValido(std::string_view id) {
  if (id.size() < 16 || id.size() > 32) return false;
  for (char c : id)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

std::string idDoCaminho(Chamada& c, std::string_view prefixo, std::string_view sufixo = "") {
  std::string_view resto = c.pedido.caminho();
  if (!resto.starts_with(prefixo) || !resto.ends_with(sufixo) || resto.size() < prefixo.size() + sufixo.size())
    return "";
  resto = resto.substr(prefixo.size(), resto.size() - prefixo.size() - sufixo.size());
  return idValido(resto) ? std::string(resto) : "";
}

std::string agoraMenos(std::chrono::hours h) { return textoRFC3339(relogio::agoraSistema() - h, true); }

// Sealed texts of forms expired more than 30 days ago go; the rows stay to answer 410.
void podar(Banco& b) {
  (void)b.executar("UPDATE formularios SET pacote = '', resposta = '' WHERE expira < ? AND pacote != ''",
                   {agoraMenos(guarda)});
}

void criar(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  auto j = c.corpoJSON(limitePacote);
  if (!j) return;
  std::string id, pacote, prova;
  long long dias = 0;
  if (!j->is_object() || !membro(*j, "id", id) || !membro(*j, "pacote", pacote) || !membro(*j, "dias", dias) ||
      !membro(*j, "prova", prova) || !idValido(id) || pacote.empty() || !base64Decodificar(pacote) ||
      !hexMinusculo64(prova) || dias < 1 || dias > 30)
    return c.erro(400,
                  "Pedido inválido: \"id\", \"pacote\" selado em Base64, \"prova\" e \"dias\" de 1 a 30.");
  std::string expira = textoRFC3339(relogio::agoraSistema() + std::chrono::hours(24 * dias), true);
  Banco& b = c.servico.banco();
  auto w = b.executar(
      "INSERT INTO formularios (id, conta, pacote, expira, prova) VALUES (?,?,?,?,?) ON CONFLICT (id) DO NOTHING",
      {id, s->conta, pacote, expira, prova});
  if (!w) return c.falhaInterna("formularios", w.error());
  if (*w == 0) return c.erro(409, "Este formulário já existe.");
  c.ok(json{{"expira", expira}});
}

void prontos(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  Banco& b = c.servico.banco();
  podar(b);
  auto r = b.consultar("SELECT id, respondido, expira FROM formularios WHERE conta = ? AND apagado = 0 ORDER BY rowid",
                       {s->conta});
  if (!r) return c.falhaInterna("formularios", r.error());
  const std::string agora = agoraTexto();
  json lista = json::array();
  for (const Linha& l : *r)
    lista.push_back({{"id", l.texto(0)}, {"respondido", l.texto(1)}, {"vencido", l.texto(1).empty() && l.texto(2) < agora}});
  c.ok(json{{"formularios", lista}});
}

void resposta(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  std::string id = idDoCaminho(c, "/api/formularios/", "/resposta");
  auto r = id.empty() ? Resultado<std::vector<Linha>>(std::vector<Linha>{})
                      : c.servico.banco().consultar(
                            "SELECT resposta, respondido, ip, ua FROM formularios "
                            "WHERE id = ? AND conta = ? AND apagado = 0 AND respondido != '' AND resposta != ''",
                            {id, s->conta});
  if (!r) return c.falhaInterna("formularios", r.error());
  if (r->empty()) return c.erro(404, "Resposta não encontrada.");
  const Linha& l = r->front();
  c.ok(json{{"resposta", l.texto(0)}, {"respondido", l.texto(1)}, {"ip", l.texto(2)}, {"ua", l.texto(3)}});
}

// The form goes: its sealed texts are dropped at once ("descartar=1" says the answer was never
// read; either way nothing of it stays), the row stays so that its page answers 410.
void apagar(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  std::string id = idDoCaminho(c, "/api/formularios/");
  if (id.empty()) return c.erro(404, "Formulário não encontrado.");
  auto w = c.servico.banco().executar(
      "UPDATE formularios SET apagado = 1, pacote = '', resposta = '' WHERE id = ? AND conta = ?", {id, s->conta});
  if (!w) return c.falhaInterna("formularios", w.error());
  c.ok(json{{"ok", true}});
}

// The patient's page: the package while the form is open.
struct Aberto {
  bool existe = false, fechado = false;
  std::string pacote, expira, respondido, prova;
};
Resultado<Aberto> lerAberto(Chamada& c, const std::string& id) {
  Aberto a;
  if (id.empty()) return a;
  auto r = c.servico.banco().consultar(
      "SELECT pacote, expira, respondido, apagado, prova FROM formularios WHERE id = ?", {id});
  if (!r) return std::unexpected(r.error());
  if (r->empty()) return a;
  const Linha& l = r->front();
  a.existe = true;
  a.pacote = l.texto(0);
  a.expira = l.texto(1);
  a.respondido = l.texto(2);
  a.fechado = l.inteiro(3) != 0 || a.expira < agoraTexto() || a.pacote.empty();
  a.prova = l.texto(4);
  return a;
}

void pacotePublico(Chamada& c) {
  auto a = lerAberto(c, idDoCaminho(c, "/api/f/"));
  if (!a) return c.falhaInterna("formularios", a.error());
  if (!a->existe) return c.erro(404, "Formulário não encontrado.");
  if (a->fechado) return c.erro(410, "Este formulário venceu ou foi cancelado pelo consultório.");
  c.ok(json{{"pacote", a->pacote}, {"expira", a->expira}});
}

void responder(Chamada& c) {
  std::string id = idDoCaminho(c, "/api/f/", "/resposta");
  auto a = lerAberto(c, id);
  if (!a) return c.falhaInterna("formularios", a.error());
  if (!a->existe) return c.erro(404, "Formulário não encontrado.");
  if (a->fechado) return c.erro(410, "Este formulário venceu ou foi cancelado pelo consultório.");
  // a form registered before proofs were kept has none to answer with
  if (a->prova.empty() || hexSHA256(c.pedido.cabecalho("X-Tavik-Prova")) != a->prova)
    return c.erro(403, "A prova da chave do formulário não confere. Abra o link completo que o consultório mandou.");
  auto j = c.corpoJSON(limiteResposta * 4 / 3 + 64);
  if (!j) return;
  std::string texto;
  std::optional<std::string> bytes;
  if (!j->is_object() || !membro(*j, "resposta", texto) || !(bytes = base64Decodificar(texto)) ||
      bytes->size() < minimoResposta || bytes->size() > limiteResposta)
    return c.erro(400, "A resposta não veio no formato selado esperado.");
  // one answer per form: the update takes only a form still without one
  auto w = c.servico.banco().executar(
      "UPDATE formularios SET resposta = ?, respondido = ?, ip = ?, ua = ? WHERE id = ? AND respondido = '' AND apagado = 0",
      {texto, agoraTexto(), c.endereco(), c.pedido.cabecalho("User-Agent"), id});
  if (!w) return c.falhaInterna("formularios", w.error());
  if (*w == 0) return c.erro(409, "Este formulário já foi respondido.");
  // the account gets a notice; the answer is kept even when the notice fails
  auto dono = c.servico.banco().consultar("SELECT conta FROM formularios WHERE id = ?", {id});
  if (dono && !dono->empty())
    if (auto n = notifAnotar(c.servico.banco(), dono->front().texto(0), "formulario", json{{"id", id}}); !n)
      logar("formularios: aviso não anotado: {}", n.error().msg);
  c.ok(json{{"ok", true}});
}
}  // namespace

Resultado<void> rotasFormularios(Servico& s) {
  if (auto r = formEsquema(s.banco()); !r) return r;
  if (auto r = s.banco().colunaSeFaltar("formularios", "prova", "TEXT NOT NULL DEFAULT ''"); !r) return r;
  s.rota("POST /api/formularios", criar);
  s.rota("GET /api/formularios/prontos", prontos);
  s.rota("GET /api/formularios/", resposta);
  s.rota("DELETE /api/formularios/", apagar);
  s.rota("GET /api/f/", pacotePublico);
  s.rota("POST /api/f/", responder);
  return {};
}
