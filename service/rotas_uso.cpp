// "/api/uso": the weekly usage totals of the program (feature names and counts only). An
// administrator refuses an account's counts with "tavik-nuvem uso recusar --conta ...".
#include <re2/re2.h>

#include "service/grupos.hpp"
#include "service/uso.hpp"

namespace {
// A program sends at most 200 items a request.
constexpr size_t maxItens = 200;
// 65536 bytes, which leaves about 327 bytes an item in a full request of 200. It caps the body
// before the items can be counted.
constexpr size_t limiteCorpo = 64u << 10;

// Safe to repeat, since existing tables are kept: both rotasUso and usoRecusar run it, so either
// may come first on a new database.
Resultado<void> usoEsquema(Banco& b) {
  return b.esquema(R"(
    CREATE TABLE IF NOT EXISTS uso (
      conta TEXT NOT NULL REFERENCES contas(id),
      semana TEXT NOT NULL,
      evento TEXT NOT NULL,
      n INTEGER NOT NULL,
      recebido TEXT NOT NULL,
      PRIMARY KEY (conta, semana, evento));
    CREATE TABLE IF NOT EXISTS uso_recusadas (
      conta TEXT PRIMARY KEY REFERENCES contas(id));
  )");
}

// Counts are allowed by default: only a row in uso_recusadas refuses them, so an empty result
// means true.
Resultado<bool> liberada(Banco& b, const std::string& conta) {
  auto r = b.consultar("SELECT 1 FROM uso_recusadas WHERE conta = ?", {conta});
  if (!r) return std::unexpected(r.error());
  return r->empty();
}

void estado(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  auto l = liberada(c.servico.banco(), s->conta);
  if (!l) return c.falhaInterna("uso", l.error());
  c.ok(json{{"liberado", *l}});
}

// {"s": week key, "e": event name, "n": the week's total}, or an error sentence.
std::optional<std::vector<Valor>> item(const json& j, std::string& erro) {
  static const RE2 semana("[0-9]{4}-W[0-9]{2}");
  // FullMatch needs the whole text to match, so the patterns carry no anchors. A name has 1 to 64
  // characters and can't start with a dot, underscore or hyphen.
  static const RE2 evento("[a-z0-9][a-z0-9._-]{0,63}");
  if (!j.is_object()) return erro = "cada item é um objeto", std::nullopt;
  auto s = j.find("s"), e = j.find("e"), n = j.find("n");
  if (s == j.end() || !s->is_string() || !RE2::FullMatch(s->get<std::string>(), semana))
    return erro = "semana inválida", std::nullopt;
  if (e == j.end() || !e->is_string() || !RE2::FullMatch(e->get<std::string>(), evento))
    return erro = "evento inválido", std::nullopt;
  // 0 and 10000 both pass; 3.0 and "3" don't, as neither is a JSON integer. An unsigned value too
  // big for long long turns negative in the conversion and is refused too.
  if (n == j.end() || !n->is_number_integer() || n->get<long long>() < 0 || n->get<long long>() > 10000)
    return erro = "contagem inválida", std::nullopt;
  // receber binds these by position, so their order must stay week, event, count.
  return std::vector<Valor>{s->get<std::string>(), e->get<std::string>(), n->get<long long>()};
}

void receber(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  auto j = c.corpoJSON(limiteCorpo);
  if (!j) return;
  auto itens = j->is_object() ? j->find("itens") : j->end();
  if (!j->is_object() || itens == j->end() || !itens->is_array())
    return c.erro(400, "Pedido de uso inválido: falta a lista \"itens\".");
  if (itens->size() > maxItens)
    return c.erro(400, "Itens demais num pedido (no máximo " + std::to_string(maxItens) + ").");
  Banco& b = c.servico.banco();
  auto l = liberada(b, s->conta);
  if (!l) return c.falhaInterna("uso", l.error());
  if (!*l) return c.erro(403, "As estatísticas de uso desta conta estão desligadas no serviço.");
  // Every item is checked before the transaction starts, so one bad item refuses the whole request
  // and nothing is written.
  std::vector<std::vector<Valor>> linhas;
  for (const auto& i : *itens) {
    std::string erro;
    auto v = item(i, erro);
    if (!v) return c.erro(400, "Item de uso inválido: " + erro + ".");
    linhas.push_back(std::move(*v));
  }
  std::string recebido = agoraTexto();
  // each item is the week's total so far: it replaces what came before
  auto r = b.transacao([&]() -> Resultado<void> {
    // If a request repeats a week and event, the later item wins: 5 and then 8 leaves 8, not 13.
    // Sending a request again therefore doesn't inflate the totals.
    for (const auto& v : linhas) {
      auto w = b.executar(
          "INSERT INTO uso (conta, semana, evento, n, recebido) VALUES (?,?,?,?,?) "
          "ON CONFLICT (conta, semana, evento) DO UPDATE SET n = excluded.n, recebido = excluded.recebido",
          {s->conta, v[0], v[1], v[2], recebido});
      if (!w) return std::unexpected(w.error());
    }
    return {};
  });
  if (!r) return c.falhaInterna("uso", r.error());
  // Counts the items accepted, repeats included, so it can exceed the rows stored; an empty list
  // answers 0.
  c.ok(json{{"ok", true}, {"recebidos", linhas.size()}});
}
}  // namespace

// "conta" may be an id or an email; the id found is what gets stored, because liberada looks up by
// id.
Resultado<void> usoRecusar(Banco& b, const std::string& conta, bool recusar) {
  if (auto e = usoEsquema(b); !e) return e;
  auto c = b.consultar("SELECT id FROM contas WHERE id = ? OR email = ?", {conta, conta});
  if (!c) return std::unexpected(c.error());
  if (c->empty()) return falha(TipoErro::entrada, "conta não encontrada: " + conta);
  // Repeating either choice changes nothing. Totals already in uso stay; a refusal only stops new
  // ones.
  auto w = recusar ? b.executar("INSERT OR IGNORE INTO uso_recusadas (conta) VALUES (?)", {c->front().texto(0)})
                   : b.executar("DELETE FROM uso_recusadas WHERE conta = ?", {c->front().texto(0)});
  if (!w) return std::unexpected(w.error());
  return {};
}

Resultado<void> rotasUso(Servico& s) {
  // The tables must exist before the handlers query them; on failure no route is registered.
  if (auto r = usoEsquema(s.banco()); !r) return r;
  s.rota("GET /api/uso", estado);
  s.rota("POST /api/uso", receber);
  return {};
}
