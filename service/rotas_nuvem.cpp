// "/api/nuvem/": the account's sealed blocks, the key file and the storage figures. Blocks are
// kept exactly as they came and never opened: the service has no key to open them with.
#include <re2/re2.h>

#include <cstdlib>
#include <filesystem>

#include "service/grupos.hpp"
#include "service/senhas.hpp"
#include "base/arquivo.hpp"
#include "base/config.hpp"

namespace fs = std::filesystem;

namespace {
constexpr size_t limiteBloco = (8u << 20) + 64;  // the longest chunk, sealed
constexpr size_t limiteChaves = 65536;
constexpr size_t limiteLista = 8u << 20;  // about 120,000 block ids
constexpr long long cotaPadrao = 20LL << 30;

const RE2& formaId() {
  static const RE2 r("[0-9a-f]{64}");
  return r;
}

// Bytes each account may keep: "TAVIK_NUVEM_COTA" when set, else 20 GiB.
long long cota() {
  static const long long c = [] {
    std::string v = envSempre("TAVIK_NUVEM_COTA", "");
    char* fim = nullptr;
    long long n = v.empty() ? 0 : std::strtoll(v.c_str(), &fim, 10);
    return n > 0 && fim && *fim == '\0' ? n : cotaPadrao;
  }();
  return c;
}

// The session, the computer's headers and, when sent, the proof of the data key; answers the
// refusal itself.
std::optional<Sessao> conferir(Chamada& c) {
  static const RE2 computador("[A-Za-z0-9_-]{16,64}");
  static const RE2 contaSegura("[A-Za-z0-9_-]{1,64}");
  auto s = c.sessao();
  if (!s) return std::nullopt;
  if (!RE2::FullMatch(s->conta, contaSegura)) {
    c.falhaInterna("nuvem", Erro("conta com id fora da forma: " + s->conta));
    return std::nullopt;
  }
  std::string nome = c.pedido.cabecalho("X-Tavik-Nome");
  if (!RE2::FullMatch(c.pedido.cabecalho("X-Tavik-Computador"), computador) || nome.empty() ||
      nome.size() > 255) {
    c.erro(400, "Pedido sem a identificação do computador (X-Tavik-Computador e X-Tavik-Nome).");
    return std::nullopt;
  }
  anotarComputador(c.servico.banco(), s->conta, c.pedido.cabecalho("X-Tavik-Computador"), nome);
  if (c.pedido.temCabecalho("X-Tavik-Prova")) {
    std::string prova = c.pedido.cabecalho("X-Tavik-Prova");
    if (!RE2::FullMatch(prova, formaId())) {
      c.erro(400, "Prova da chave fora da forma (X-Tavik-Prova).");
      return std::nullopt;
    }
    auto r =
        c.servico.banco().consultar("SELECT prova FROM nuvem_chaves WHERE conta = ?", {s->conta});
    if (!r) {
      c.falhaInterna("nuvem", r.error());
      return std::nullopt;
    }
    if (!r->empty() && r->front().texto(0) != prova) {
      c.erro(403,
             "A chave da cópia na nuvem deste computador não é a chave da conta. Ligue a "
             "cópia de novo com a senha de segurança.");
      return std::nullopt;
    }
  }
  return s;
}

// Bytes the account keeps: its blocks and its key file.
Resultado<long long> usado(Banco& b, const std::string& conta) {
  auto r = b.consultar(
      "SELECT (SELECT COALESCE(SUM(tamanho), 0) FROM nuvem_blocos WHERE conta = ?1) + "
      "(SELECT COALESCE(SUM(LENGTH(CAST(dados AS BLOB))), 0) FROM nuvem_chaves WHERE conta = ?1)",
      {conta});
  if (!r) return std::unexpected(r.error());
  return r->front().inteiro(0);
}

std::string arquivoBloco(Chamada& c, const std::string& conta, const std::string& id) {
  return (fs::path(c.servico.pastaBlobs()) / "nuvem" / conta / id.substr(0, 2) / id).string();
}

std::string idDoCaminho(Chamada& c) {
  const std::string& p = c.pedido.caminho();
  return p.substr(p.rfind('/') + 1);
}

void guardarBloco(Chamada& c) {
  auto s = conferir(c);
  if (!s) return;
  std::string id = idDoCaminho(c);
  if (!RE2::FullMatch(id, formaId())) return c.erro(400, "Id de bloco fora da forma.");
  auto corpo = c.corpo(limiteBloco, false);
  if (!corpo) return;
  if (corpo->size() < 33 || !corpo->starts_with("TNB1"))
    return c.erro(400, "O bloco não é um objeto selado do Tavik.");

  // written aside first; it takes its name inside the transaction, so the quota holds
  std::string final = arquivoBloco(c, s->conta, id);
  std::string lado = final + "." + idAleatorio() + ".tmp";
  if (auto r = escreverAtomico(lado, *corpo); !r) return c.falhaInterna("nuvem", r.error());
  Banco& b = c.servico.banco();
  bool cheio = false;
  long long uso = 0;
  auto r = b.transacao([&]() -> Resultado<void> {
    auto ja = b.consultar("SELECT 1 FROM nuvem_blocos WHERE conta = ? AND id = ?", {s->conta, id});
    if (!ja) return std::unexpected(ja.error());
    auto u = usado(b, s->conta);
    if (!u) return std::unexpected(u.error());
    uso = *u;
    if (!ja->empty()) return {};  // same content, same id: the first copy stays
    if (uso + (long long)corpo->size() > cota()) {
      cheio = true;
      return {};
    }
    std::error_code ec;
    fs::rename(lado, final, ec);
    if (ec) return falha("rename " + final + ": " + ec.message());
    auto w = b.executar(
        "INSERT INTO nuvem_blocos (conta, id, tamanho, criado) VALUES (?,?,?,?)",
        {s->conta, id, (long long)corpo->size(), agoraTexto()});
    if (!w) {
      fs::remove(final, ec);
      return std::unexpected(w.error());
    }
    uso += (long long)corpo->size();
    return {};
  });
  std::error_code ec;
  fs::remove(lado, ec);
  if (!r) return c.falhaInterna("nuvem", r.error());
  if (cheio)
    return c.erro(413,
                  "A nuvem desta conta está cheia: o Tavik guarda até " +
                      std::to_string(cota() >> 20) + " MiB por conta.",
                  json{{"usado", uso}, {"cota", cota()}});
  c.ok(json{{"ok", true}, {"usado", uso}, {"cota", cota()}});
}

void lerBloco(Chamada& c) {
  auto s = conferir(c);
  if (!s) return;
  std::string id = idDoCaminho(c);
  if (!RE2::FullMatch(id, formaId())) return c.erro(400, "Id de bloco fora da forma.");
  auto r = c.servico.banco().consultar("SELECT 1 FROM nuvem_blocos WHERE conta = ? AND id = ?",
                                       {s->conta, id});
  if (!r) return c.falhaInterna("nuvem", r.error());
  if (r->empty()) return c.erro(404, "Este bloco não está na nuvem.");
  auto bytes = lerArquivo(arquivoBloco(c, s->conta, id));
  if (!bytes) return c.falhaInterna("nuvem", bytes.error());
  c.resposta.status = 200;
  c.resposta.set_content(std::move(*bytes), "application/octet-stream");
}

// {"ids": [...]} → {"faltam": the ids the account does not have, in the order asked}.
void conferirBlocos(Chamada& c) {
  auto s = conferir(c);
  if (!s) return;
  auto j = c.corpoJSON(limiteLista);
  if (!j) return;
  auto ids = j->is_object() ? j->find("ids") : j->end();
  if (ids == j->end() || !ids->is_array()) return c.erro(400, "Pedido sem a lista \"ids\".");
  for (auto& id : *ids)
    if (!id.is_string() || !RE2::FullMatch(id.get<std::string>(), formaId()))
      return c.erro(400, "Id de bloco fora da forma.");
  auto r = c.servico.banco().consultar(
      "SELECT value FROM json_each(?) WHERE value NOT IN "
      "(SELECT id FROM nuvem_blocos WHERE conta = ?) ORDER BY key",
      {ids->dump(), s->conta});
  if (!r) return c.falhaInterna("nuvem", r.error());
  json faltam = json::array();
  for (auto& l : *r) faltam.push_back(l.texto(0));
  c.ok(json{{"faltam", faltam}});
}

void estado(Chamada& c) {
  auto s = conferir(c);
  if (!s) return;
  Banco& b = c.servico.banco();
  auto u = usado(b, s->conta);
  auto n = b.consultar(
      "SELECT (SELECT COUNT(*) FROM nuvem_blocos WHERE conta = ?1), "
      "(SELECT COUNT(*) FROM nuvem_chaves WHERE conta = ?1)",
      {s->conta});
  if (!u) return c.falhaInterna("nuvem", u.error());
  if (!n) return c.falhaInterna("nuvem", n.error());
  c.ok(json{{"usado", *u},
            {"cota", cota()},
            {"blocos", n->front().inteiro(0)},
            {"chaves", n->front().inteiro(1) > 0}});
}

// The key file holds the data key only wrapped; the proof sent with its first upload becomes
// the account's, and later writes must carry the same one.
void guardarChaves(Chamada& c) {
  auto s = conferir(c);
  if (!s) return;
  if (!c.pedido.temCabecalho("X-Tavik-Prova"))
    return c.erro(400, "Pedido sem a prova da chave (X-Tavik-Prova).");
  auto corpo = c.corpo(limiteChaves);
  if (!corpo) return;
  auto j = jsonDecodificar(*corpo);
  if (!j || !j->is_object()) return c.erro(400, "O arquivo de chaves não é um objeto JSON.");
  Banco& b = c.servico.banco();
  bool cheio = false;
  auto r = b.transacao([&]() -> Resultado<void> {
    auto u = usado(b, s->conta);
    if (!u) return std::unexpected(u.error());
    if (*u + (long long)corpo->size() > cota()) {
      cheio = true;
      return {};
    }
    auto w = b.executar(
        "INSERT INTO nuvem_chaves (conta, dados, prova, computador, gravada) VALUES (?,?,?,?,?) "
        "ON CONFLICT(conta) DO UPDATE SET dados = excluded.dados, computador = "
        "excluded.computador, "
        "gravada = excluded.gravada",
        {s->conta, *corpo, c.pedido.cabecalho("X-Tavik-Prova"),
         c.pedido.cabecalho("X-Tavik-Computador"), agoraTexto()});
    if (!w) return std::unexpected(w.error());
    return {};
  });
  if (!r) return c.falhaInterna("nuvem", r.error());
  if (cheio) return c.erro(413, "A nuvem desta conta está cheia.");
  c.ok(json{{"ok", true}});
}

void lerChaves(Chamada& c) {
  auto s = conferir(c);
  if (!s) return;
  auto r =
      c.servico.banco().consultar("SELECT dados FROM nuvem_chaves WHERE conta = ?", {s->conta});
  if (!r) return c.falhaInterna("nuvem", r.error());
  if (r->empty()) return c.erro(404, "Esta conta ainda não tem chave da cópia na nuvem.");
  c.resposta.status = 200;
  c.resposta.set_content(r->front().texto(0), "application/json; charset=utf-8");
}
}  // namespace

Resultado<void> rotasNuvem(Servico& s) {
  auto e = s.banco().esquema(R"(
    CREATE TABLE IF NOT EXISTS nuvem_blocos (
      conta TEXT NOT NULL REFERENCES contas(id),
      id TEXT NOT NULL,
      tamanho INTEGER NOT NULL,
      criado TEXT NOT NULL,
      PRIMARY KEY (conta, id));
    CREATE TABLE IF NOT EXISTS nuvem_chaves (
      conta TEXT PRIMARY KEY REFERENCES contas(id),
      dados TEXT NOT NULL,
      prova TEXT NOT NULL,
      computador TEXT NOT NULL,
      gravada TEXT NOT NULL);
  )");
  if (!e) return e;
  s.rota("PUT /api/nuvem/bloco/", guardarBloco);
  s.rota("GET /api/nuvem/bloco/", lerBloco);
  s.rota("POST /api/nuvem/blocos", conferirBlocos);
  s.rota("GET /api/nuvem/estado", estado);
  s.rota("PUT /api/nuvem/chaves", guardarChaves);
  s.rota("GET /api/nuvem/chaves", lerChaves);
  return {};
}
