// "/api/relatorios": the error reports of the program, with the account's token or without one.
#include <re2/re2.h>

#include "service/grupos.hpp"
#include "service/limites.hpp"

namespace {
// A batch of the program holds at most 25; a little more room costs nothing.
constexpr size_t maxItens = 50;
// 1 MiB. Fifty reports with every text at its limit carry 50 × 19,520 = 976,000 bytes of text,
// which leaves 72,576 for keys, numbers and JSON escapes.
constexpr size_t limiteCorpo = 1u << 20;

// One text field of a report: its JSON key, its limit and whether an empty value refuses the
// report. The order of the table is the order of the columns in the insert.
struct Campo {
  const char* nome;
  size_t maxBytes;
  bool exigido;
};
// The program's limits count code points; these count bytes, four to a code point.
constexpr Campo textos[] = {{"tipo", 40, true},       {"area", 164, false},
                            {"mensagem", 2004, true}, {"pilha", 16004, false},
                            {"placa", 804, false},    {"windows", 400, false},
                            {"versao", 64, false},    {"quando", 40, false}};

// The report's columns in the order of the insert, or an error sentence.
std::optional<std::vector<Valor>> item(const json& j, std::string& erro) {
  static const RE2 hash("[0-9a-f]{16}");
  if (!j.is_object()) return erro = "cada relatório é um objeto", std::nullopt;
  std::vector<Valor> v;
  auto h = j.find("hash");
  if (h == j.end() || !h->is_string() || !RE2::FullMatch(h->get<std::string>(), hash))
    return erro = "relatório sem identidade válida", std::nullopt;
  // The hash stays first, since the handler takes it from the front of the row.
  v.emplace_back(h->get<std::string>());
  for (const auto& c : textos) {
    auto it = j.find(c.nome);
    std::string t;
    // A missing or null optional text is stored as "", which the NOT NULL columns accept.
    if (it != j.end() && !it->is_null()) {
      if (!it->is_string()) return erro = std::string("\"") + c.nome + "\" deve ser texto", std::nullopt;
      t = it->get<std::string>();
    }
    if (c.exigido && t.empty()) return erro = std::string("falta \"") + c.nome + "\"", std::nullopt;
    if (t.size() > c.maxBytes) return erro = std::string("\"") + c.nome + "\" longo demais", std::nullopt;
    v.emplace_back(t);
  }
  // "vezes" must come last: the handler adds the last value of the row to the stored count.
  for (const char* n : {"build", "vezes"}) {
    auto it = j.find(n);
    // Without a value, "vezes" is 1, so the report counts once, and "build" is 0. A null is
    // refused here, unlike in the texts.
    long long x = n[0] == 'v' ? 1 : 0;
    if (it != j.end()) {
      if (!it->is_number_integer() || it->get<long long>() < 0)
        return erro = std::string("\"") + n + "\" deve ser um número inteiro", std::nullopt;
      x = it->get<long long>();
    }
    v.emplace_back(x);
  }
  return v;
}

void relatorios(Chamada& c) {
  bool recusado = false;
  auto s = c.sessaoSeHouver(recusado);
  if (recusado) return;
  auto j = c.corpoJSON(limiteCorpo);
  if (!j) return;
  auto itens = j->is_object() ? j->find("itens") : j->end();
  if (!j->is_object() || itens == j->end() || !itens->is_array())
    return c.erro(400, "Pedido de relatórios inválido: falta a lista \"itens\".");
  if (itens->size() > maxItens)
    return c.erro(400, "Relatórios demais num pedido (no máximo " + std::to_string(maxItens) + ").");
  // reports per account, or per address without a token, within the hour
  static Janela anonimos(limitesNuvem().anonimosPorEndereco, std::chrono::hours(1));
  // Both windows are static: requests share them, and each limit is read only once.
  static Janela daConta(limitesNuvem().relatoriosPorConta, std::chrono::hours(1));
  // The cost is the number of reports, so 10 reports use 10 of the quota; an empty list still
  // costs 1.
  if (auto w = (s ? daConta : anonimos).contar(s ? s->conta : c.endereco(), std::max<size_t>(itens->size(), 1));
      w.count())
    return c.esperar(w, "Relatórios demais em pouco tempo. Espere " + std::to_string(w.count()) +
                            " segundos e tente de novo.");
  // The whole batch is checked before anything is written, so one invalid report refuses them all,
  // with the quota already spent.
  std::vector<std::vector<Valor>> linhas;
  for (const auto& i : *itens) {
    std::string erro;
    auto v = item(i, erro);
    if (!v) return c.erro(400, "Relatório inválido: " + erro + ".");
    linhas.push_back(std::move(*v));
  }
  Banco& b = c.servico.banco();
  std::string recebido = agoraTexto();
  auto r = b.transacao([&]() -> Resultado<void> {
    // The same hash twice in one batch also merges: counts of 1 and 2 leave one row with 3. That
    // row keeps the texts of the first report.
    for (auto& v : linhas) {
      // Without a session the account is null, and the SQL "IS" matches null to null where "="
      // would not. Anonymous reports with the same hash therefore share a row.
      Valor conta = s ? Valor(s->conta) : Valor(nullptr);
      // a report already here is counted again, not stored twice
      auto visto = b.executar(
          "UPDATE relatorios SET vezes = vezes + ?, recebido = ? WHERE hash = ? AND conta IS ?",
          {v.back(), recebido, v.front(), conta});
      if (!visto) return std::unexpected(visto.error());
      if (*visto > 0) continue;
      // Only now may the front change, as the update needed the hash there. The 11 values become
      // 14, one for each placeholder.
      v.insert(v.begin(), {recebido, conta, s ? Valor(s->membro) : Valor(nullptr)});
      auto w = b.executar(
          "INSERT INTO relatorios (recebido, conta, membro, hash, tipo, area, mensagem, pilha, "
          "placa, windows, versao, quando, build, vezes) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
          v);
      if (!w) return std::unexpected(w.error());
    }
    return {};
  });
  if (!r) return c.falhaInterna("relatórios", r.error());
  // Merged reports count here too.
  c.ok(json{{"ok", true}, {"recebidos", linhas.size()}});
}
}  // namespace

Resultado<void> rotasRelatorios(Servico& s) {
  // The table must exist before the route is registered; the index serves the update's search by
  // hash.
  if (auto r = s.banco().esquema(R"(
        CREATE TABLE IF NOT EXISTS relatorios (
          id INTEGER PRIMARY KEY,
          recebido TEXT NOT NULL,
          conta TEXT REFERENCES contas(id),
          membro TEXT,
          hash TEXT NOT NULL,
          tipo TEXT NOT NULL,
          area TEXT NOT NULL,
          mensagem TEXT NOT NULL,
          pilha TEXT NOT NULL,
          placa TEXT NOT NULL,
          windows TEXT NOT NULL,
          versao TEXT NOT NULL,
          quando TEXT NOT NULL,
          build INTEGER NOT NULL,
          vezes INTEGER NOT NULL);
        CREATE INDEX IF NOT EXISTS relatorios_hash ON relatorios (hash);
      )");
      !r)
    return r;
  s.rota("POST /api/relatorios", relatorios);
  return {};
}
