// "/api/contrarref": counter-referral reports by secure link. The account puts a report sealed in
// the browser for a number of days; the colleague's report page ("/r/") reads the sealed bytes
// through "/api/r/" with the key it holds in the link's fragment. The service never sees a key.
#include <filesystem>

#include <re2/re2.h>

#include "base/arquivo.hpp"
#include "base/relogio.hpp"
#include "service/grupos.hpp"

namespace fs = std::filesystem;

namespace {
constexpr size_t limiteRelatorio = 9u << 20;
constexpr size_t minimoRelatorio = 29;
constexpr long long diasPadrao = 30;
constexpr long long diasMaximo = 60;

Resultado<void> colegaEsquema(Banco& b) {
  return b.esquema(R"(
    CREATE TABLE IF NOT EXISTS contrarref (
      id TEXT PRIMARY KEY,
      conta TEXT NOT NULL REFERENCES contas(id),
      criado TEXT NOT NULL,
      expira TEXT NOT NULL,
      apagado INTEGER NOT NULL DEFAULT 0);
    CREATE INDEX IF NOT EXISTS contrarref_conta ON contrarref (conta);
  )");
}

const RE2& formaId() {
  static const RE2 forma("[A-Za-z0-9_-]{22}");
  return forma;
}

// The id after the prefix, empty when it is not a link id.
std::string idDoCaminho(Chamada& c, std::string_view prefixo) {
  std::string_view p = c.pedido.caminho();
  if (!p.starts_with(prefixo)) return "";
  std::string id(p.substr(prefixo.size()));
  return RE2::FullMatch(id, formaId()) ? id : "";
}

std::string arquivoRelatorio(Chamada& c, const std::string& id) {
  return (fs::path(c.servico.pastaBlobs()) / "contrarref" / id).string();
}

// "dias": 1 to 60, 0 asks for the usual 30; anything else is refused.
std::optional<long long> diasPedidos(const std::string& t) {
  if (t.empty() || t.size() > 3 || t.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  long long n = std::stoll(t);
  if (n == 0) return diasPadrao;
  if (n > diasMaximo) return std::nullopt;
  return n;
}

void guardar(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  std::string id = idDoCaminho(c, "/api/contrarref/");
  if (id.empty()) return c.erro(400, "Id de relatório fora da forma.");
  auto dias = diasPedidos(c.pedido.parametro("dias"));
  if (!dias) return c.erro(400, "\"dias\" vai de 1 a 60 (0: 30 dias).");
  auto corpo = c.corpo(limiteRelatorio, false);
  if (!corpo) return;
  if (corpo->size() < minimoRelatorio || ((*corpo)[0] != 1 && (*corpo)[0] != 2))
    return c.erro(400, "O relatório não é um objeto selado do Tavik.");
  Banco& b = c.servico.banco();
  // an id belongs to the account that put it first; the same account may put it again (a retry)
  auto dono = b.consultar("SELECT conta FROM contrarref WHERE id = ?", {id});
  if (!dono) return c.falhaInterna("contrarref", dono.error());
  if (!dono->empty() && dono->front().texto(0) != s->conta) return c.erro(409, "Este id de relatório já existe.");
  const std::string arq = arquivoRelatorio(c, id);
  if (auto p = criarPasta(fs::path(arq).parent_path().string()); !p) return c.falhaInterna("contrarref", p.error());
  if (auto w = escreverAtomico(arq, *corpo); !w) return c.falhaInterna("contrarref", w.error());
  const std::string criado = agoraTexto();
  const std::string expira = textoRFC3339(relogio::agoraSistema() + std::chrono::hours(24 * *dias), true);
  auto w = b.executar(
      "INSERT INTO contrarref (id, conta, criado, expira) VALUES (?,?,?,?) ON CONFLICT (id) DO UPDATE SET "
      "criado = excluded.criado, expira = excluded.expira, apagado = 0",
      {id, s->conta, criado, expira});
  if (!w) return c.falhaInterna("contrarref", w.error());
  c.ok(json{{"criado", criado}, {"expira", expira}});
}

void apagar(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  std::string id = idDoCaminho(c, "/api/contrarref/");
  auto w = id.empty() ? Resultado<long long>(0)
                      : c.servico.banco().executar(
                            "UPDATE contrarref SET apagado = 1 WHERE id = ? AND conta = ? AND apagado = 0", {id, s->conta});
  if (!w) return c.falhaInterna("contrarref", w.error());
  if (*w == 0) return c.erro(404, "Relatório não encontrado.");
  std::error_code ec;
  fs::remove(arquivoRelatorio(c, id), ec);  // the sealed bytes go at once; the row keeps the id taken
  c.ok(json{{"ok", true}});
}

void listar(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  auto r = c.servico.banco().consultar(
      "SELECT id, criado, expira FROM contrarref WHERE conta = ? AND apagado = 0 AND expira > ? ORDER BY criado, id",
      {s->conta, agoraTexto()});
  if (!r) return c.falhaInterna("contrarref", r.error());
  json links = json::array();
  for (const Linha& l : *r) links.push_back({{"id", l.texto(0)}, {"criado", l.texto(1)}, {"expira", l.texto(2)}});
  c.ok(json{{"links", links}});
}

// The colleague's report page: the sealed bytes while the link is open.
void relatorioPublico(Chamada& c) {
  std::string id = idDoCaminho(c, "/api/r/");
  auto r = id.empty() ? Resultado<std::vector<Linha>>(std::vector<Linha>{})
                      : c.servico.banco().consultar(
                            "SELECT 1 FROM contrarref WHERE id = ? AND apagado = 0 AND expira > ?", {id, agoraTexto()});
  if (!r) return c.falhaInterna("contrarref", r.error());
  if (r->empty()) return c.erro(404, "Este relatório venceu ou foi cancelado pelo consultório.");
  auto bytes = lerArquivo(arquivoRelatorio(c, id));
  if (!bytes) return c.erro(404, "Este relatório venceu ou foi cancelado pelo consultório.");
  c.resposta.status = 200;
  c.resposta.set_header("Cache-Control", "no-store");
  c.resposta.set_content(std::move(*bytes), "application/octet-stream");
}
}  // namespace

Resultado<void> rotasColega(Servico& s) {
  if (auto r = colegaEsquema(s.banco()); !r) return r;
  s.rota("GET /api/contrarref", listar);
  s.rota("PUT /api/contrarref/", guardar);
  s.rota("DELETE /api/contrarref/", apagar);
  s.rota("GET /api/r/", relatorioPublico);
  return {};
}
