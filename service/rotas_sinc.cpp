// "/api/sinc/": the account's sync as the service knows it. For now the computers of the account:
// those that made storage calls with their "X-Tavik-Computador" and "X-Tavik-Nome".
#include <mutex>
#include <set>
#include <tuple>

#include "service/grupos.hpp"
#include "base/log.hpp"

namespace {
// What this process already wrote, so that a run of storage calls writes once.
std::mutex vistosTrava;
std::set<std::tuple<std::string, std::string, std::string>> vistos;

void estado(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  auto r = c.servico.banco().consultar(
      "SELECT id, nome FROM sinc_computadores WHERE conta = ? ORDER BY visto, id", {s->conta});
  if (!r) return c.falhaInterna("sinc", r.error());
  std::string este = c.pedido.cabecalho("X-Tavik-Computador");
  json computadores = json::array();
  for (const auto& l : *r)
    computadores.push_back({{"id", l.texto(0)}, {"nome", l.texto(1)}, {"este", l.texto(0) == este}});
  c.ok(json{{"computadores", std::move(computadores)}});
}
}  // namespace

void anotarComputador(Banco& b, const std::string& conta, const std::string& id, const std::string& nome) {
  auto chave = std::make_tuple(conta, id, nome);
  {
    std::lock_guard g(vistosTrava);
    if (vistos.contains(chave)) return;
  }
  auto r = b.executar(
      "INSERT INTO sinc_computadores (conta, id, nome, visto) VALUES (?, ?, ?, ?) "
      "ON CONFLICT (conta, id) DO UPDATE SET nome = excluded.nome",
      {conta, id, nome, agoraTexto()});
  if (!r) {
    logar("sinc: não consegui anotar o computador: {}", r.error().msg);
    return;
  }
  std::lock_guard g(vistosTrava);
  vistos.insert(chave);
}

Resultado<void> rotasSinc(Servico& s) {
  auto e = s.banco().esquema(R"(
    CREATE TABLE IF NOT EXISTS sinc_computadores (
      conta TEXT NOT NULL REFERENCES contas(id),
      id TEXT NOT NULL,
      nome TEXT NOT NULL,
      visto TEXT NOT NULL,
      PRIMARY KEY (conta, id));
  )");
  if (!e) return e;
  s.rota("GET /api/sinc/estado", estado);
  return {};
}
