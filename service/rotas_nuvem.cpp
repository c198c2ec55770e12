// "/api/nuvem/": the account's sealed blocks, the key file, the versions with their sealed
// manifests, the backup computer and the storage figures, and the wipe that moves them all to
// the account's trash. Blocks and manifests are kept exactly as they came and never opened: the
// service has no key to open them with. Every version is kept; nothing is pruned.
#include <fcntl.h>
#include <re2/re2.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "cloud/rotulos.hpp"
#include "service/grupos.hpp"
#include "service/teste.hpp"
#include "service/senhas.hpp"
#include "base/arquivo.hpp"
#include "base/arquivo_sistema.hpp"
#include "base/descritor.hpp"
#include "base/config.hpp"
#include "base/log.hpp"

namespace fs = std::filesystem;

namespace {
constexpr size_t limiteBloco = (8u << 20) + 64;  // the longest chunk, sealed
constexpr size_t limiteChaves = 65536;
constexpr size_t limiteLista = 8u << 20;  // about 120,000 block ids
constexpr size_t limiteManifesto = (64u << 20) + 64;  // a manifest a reader can still inflate
constexpr long long cotaPadrao = 20LL << 30;

const RE2& formaVersao() {
  static const RE2 r("[0-9]{8}T[0-9]{6}Z-[0-9a-f]{8}");
  return r;
}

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

// Whether the computer's sign of life is due: once a minute is enough for readers that count in
// days, and a write per call would wait on the disk once per block.
bool sinalVence(const std::string& conta, const std::string& computador) {
  static std::mutex trava;
  static std::map<std::pair<std::string, std::string>, std::chrono::steady_clock::time_point> ultimo;
  const auto agora = std::chrono::steady_clock::now();
  std::lock_guard g(trava);
  auto [it, novo] = ultimo.try_emplace({conta, computador}, agora);
  if (!novo && agora - it->second < std::chrono::minutes(1)) return false;
  it->second = agora;
  return true;
}
}  // namespace

std::optional<Sessao> conferirNuvem(Chamada& c, int statusProva, bool primeiraChave) {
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
  // the backup computer's storage calls are its signs of life
  if (sinalVence(s->conta, c.pedido.cabecalho("X-Tavik-Computador")))
    (void)c.servico.banco().executar("UPDATE nuvem_base SET visto = ? WHERE conta = ? AND computador = ?",
                                     {agoraTexto(), s->conta, c.pedido.cabecalho("X-Tavik-Computador")});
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
    // before the account has a key file no proof is known, so none can be accepted; only the
    // key file's first upload names the account's proof
    if (r->empty() && !primeiraChave) {
      c.erro(409, "A cópia na nuvem desta conta ainda não foi ligada.");
      return std::nullopt;
    }
    if (!r->empty() && r->front().texto(0) != prova) {
      c.erro(statusProva,
             "A chave da cópia na nuvem deste computador não é a chave da conta. Ligue a "
             "cópia de novo com a senha de segurança.");
      return std::nullopt;
    }
  }
  return s;
}

namespace {
// Bytes the account keeps: its blocks, its manifests and its key file.
Resultado<long long> usado(Banco& b, const std::string& conta) {
  auto r = b.consultar(
      "SELECT (SELECT COALESCE(SUM(tamanho), 0) FROM nuvem_blocos WHERE conta = ?1) + "
      "(SELECT COALESCE(SUM(tamanho), 0) FROM nuvem_versoes WHERE conta = ?1) + "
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

// A lock per block id, shared among a few ids.
std::mutex& travaDoBloco(const std::string& id) {
  static std::array<std::mutex, 64> travas;
  return travas[std::hash<std::string>{}(id) % travas.size()];
}

// The bytes in a new file of the folder, on disk when it answers; the name is not flushed: it is
// a scratch name that the caller renames and flushes itself.
Resultado<void> escreverAParte(const std::string& pasta, const std::string& arquivo, std::string_view bytes) {
  if (auto r = criarPasta(pasta); !r) return r;
  Descritor fd(abrirArquivo(arquivo, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC));
  if (!fd) return falha("open " + arquivo + ": " + textoErrno(errno));
  Resultado<void> r = escreverTudo(fd.get(), bytes, arquivo);
  if (r && ::fsync(fd.get()) != 0) r = falha("sync " + arquivo + ": " + textoErrno(errno));
  if (int e = fd.fechar(); e != 0 && r) r = falha("close " + arquivo + ": " + textoErrno(e));
  if (!r) apagarArquivo(arquivo);
  return r;
}

void guardarBloco(Chamada& c) {
  auto s = conferirNuvem(c);
  if (!s) return;
  std::string id = idDoCaminho(c);
  if (!RE2::FullMatch(id, formaId())) return c.erro(400, "Id de bloco fora da forma.");
  auto corpo = c.corpo(limiteBloco, false);
  if (!corpo) return;
  if (corpo->size() < 33 || !corpo->starts_with("TNB1"))
    return c.erro(400, "O bloco não é um objeto selado do Tavik.");

  std::string final = arquivoBloco(c, s->conta, id);
  const std::string pasta = fs::path(final).parent_path().string();
  Banco& b = c.servico.banco();
  // one request per block id: nothing else names or removes this file meanwhile
  std::lock_guard vez(travaDoBloco(id));
  auto ja = b.consultar("SELECT 1 FROM nuvem_blocos WHERE conta = ? AND id = ?", {s->conta, id});
  if (!ja) return c.falhaInterna("nuvem", ja.error());
  const bool novo = ja->empty();  // same content, same id: the first copy stays
  std::error_code ec;
  if (novo) {
    // written and flushed aside, then named and that name flushed, outside the store's lock (blocks
    // of other ids go on meanwhile); only then acknowledged by its row
    std::string lado = final + "." + idAleatorio() + ".tmp";
    if (auto r = escreverAParte(pasta, lado, *corpo); !r) return c.falhaInterna("nuvem", r.error());
    fs::rename(lado, final, ec);
    if (ec) {
      Erro e("rename " + final + ": " + ec.message());
      fs::remove(lado, ec);
      return c.falhaInterna("nuvem", e);
    }
    sincronizarPasta(pasta);
  }
  bool cheio = false, guardado = false;
  long long uso = 0;
  auto r = b.transacao([&]() -> Resultado<void> {
    auto u = usado(b, s->conta);
    if (!u) return std::unexpected(u.error());
    uso = *u;
    if (!novo) return {};
    if (uso + (long long)corpo->size() > cota()) {
      cheio = true;
      return {};
    }
    // a wipe of the account between the name and here took the file along
    std::error_code e;
    if (!fs::exists(final, e)) return falha("o bloco sumiu antes de ser anotado: " + final);
    auto w = b.executar("INSERT INTO nuvem_blocos (conta, id, tamanho, criado) VALUES (?,?,?,?)",
                        {s->conta, id, (long long)corpo->size(), agoraTexto()});
    if (!w) return std::unexpected(w.error());
    guardado = true;
    uso += (long long)corpo->size();
    return {};
  });
  if (novo && !(r && guardado)) fs::remove(final, ec);
  if (!r) return c.falhaInterna("nuvem", r.error());
  if (cheio)
    return c.erro(413,
                  "A nuvem desta conta está cheia: o Tavik guarda até " +
                      std::to_string(cota() >> 20) + " MiB por conta.",
                  json{{"usado", uso}, {"cota", cota()}});
  c.ok(json{{"ok", true}, {"usado", uso}, {"cota", cota()}});
}

void lerBloco(Chamada& c) {
  auto s = conferirNuvem(c);
  if (!s) return;
  std::string id = idDoCaminho(c);
  if (!RE2::FullMatch(id, formaId())) return c.erro(400, "Id de bloco fora da forma.");
  Banco& b = c.servico.banco();
  auto r = b.consultar("SELECT tamanho FROM nuvem_blocos WHERE conta = ? AND id = ?", {s->conta, id});
  if (!r) return c.falhaInterna("nuvem", r.error());
  if (r->empty()) return c.erro(404, "Este bloco não está na nuvem.");
  auto bytes = lerGuardado(c, arquivoBloco(c, s->conta, id), r->front().inteiro(0), "um bloco");
  if (!bytes) {
    // a block whose file is gone is no longer held: the next backup sends it again
    if (c.resposta.status == 410 && !fs::exists(arquivoBloco(c, s->conta, id)))
      (void)b.executar("DELETE FROM nuvem_blocos WHERE conta = ? AND id = ?", {s->conta, id});
    return;
  }
  c.resposta.status = 200;
  c.resposta.set_content(std::move(*bytes), "application/octet-stream");
}

// {"ids": [...]} → {"faltam": the ids the account does not have, in the order asked}.
void conferirBlocos(Chamada& c) {
  auto s = conferirNuvem(c);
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

// What the service tells a computer about the account's backup (cnEstadoServico).
Resultado<json> estadoDe(Chamada& c, const Sessao& s) {
  Banco& b = c.servico.banco();
  auto u = usado(b, s.conta);
  if (!u) return std::unexpected(u.error());
  auto n = b.consultar(
      "SELECT (SELECT COUNT(*) FROM nuvem_blocos WHERE conta = ?1), "
      "(SELECT COUNT(*) FROM nuvem_chaves WHERE conta = ?1), "
      "(SELECT COUNT(*) FROM nuvem_versoes WHERE conta = ?1 AND registrada = 1), "
      "(SELECT COALESCE(MAX(criada), '') FROM nuvem_versoes WHERE conta = ?1 AND registrada = 1)",
      {s.conta});
  if (!n) return std::unexpected(n.error());
  auto base = b.consultar("SELECT computador, nome, desde, visto FROM nuvem_base WHERE conta = ?",
                          {s.conta});
  if (!base) return std::unexpected(base.error());
  bool temBase = !base->empty();
  json r = {{"ligada", n->front().inteiro(1) > 0},
            {"base", temBase && base->front().texto(0) == c.pedido.cabecalho("X-Tavik-Computador")},
            {"temBase", temBase},
            {"baseNome", temBase ? base->front().texto(1) : ""},
            {"baseDesde", temBase ? base->front().texto(2) : ""},
            {"usado", *u},
            {"cota", cota()},
            {"versoes", n->front().inteiro(2)},
            {"ultima", n->front().texto(3)},
            {"blocos", n->front().inteiro(0)},
            {"chaves", n->front().inteiro(1) > 0}};
  if (temBase && !base->front().texto(3).empty()) r["baseVisto"] = base->front().texto(3);
  return r;
}

void estado(Chamada& c) {
  auto s = conferirNuvem(c);
  if (!s) return;
  auto r = estadoDe(c, *s);
  if (!r) return c.falhaInterna("nuvem", r.error());
  c.ok(*r);
}

// {"blocos": every block id the account holds}.
void listarBlocos(Chamada& c) {
  auto s = conferirNuvem(c);
  if (!s) return;
  auto r = c.servico.banco().consultar("SELECT id FROM nuvem_blocos WHERE conta = ? ORDER BY id",
                                       {s->conta});
  if (!r) return c.falhaInterna("nuvem", r.error());
  json ids = json::array();
  for (auto& l : *r) ids.push_back(l.texto(0));
  c.ok(json{{"blocos", std::move(ids)}});
}

// Writes that make or take over the account's backup need the proof of the data key the key
// file was stored with; an account without a key file has no backup to write to.
bool provaDaConta(Chamada& c, const Sessao& s, const std::string& prova) {
  auto r = c.servico.banco().consultar("SELECT prova FROM nuvem_chaves WHERE conta = ?", {s.conta});
  if (!r) {
    c.falhaInterna("nuvem", r.error());
    return false;
  }
  if (r->empty()) {
    c.erro(409, "A cópia na nuvem desta conta ainda não foi ligada.");
    return false;
  }
  if (prova.empty() || r->front().texto(0) != prova) {
    c.erro(403, "Pedido sem a prova da chave da conta (X-Tavik-Prova).");
    return false;
  }
  return true;
}

std::string arquivoManifesto(Chamada& c, const std::string& conta, const std::string& id) {
  return (fs::path(c.servico.pastaBlobs()) / "nuvem" / conta / "versoes" / (id + ".manifesto"))
      .string();
}

// "/api/nuvem/versao/{id}" or ".../{id}/manifesto": the id, or empty when out of shape.
std::string versaoDoCaminho(Chamada& c, bool manifesto) {
  std::string p = c.pedido.caminho().substr(std::string_view("/api/nuvem/versao/").size());
  if (manifesto) {
    if (!p.ends_with("/manifesto")) return "";
    p.resize(p.size() - std::string_view("/manifesto").size());
  }
  return RE2::FullMatch(p, formaVersao()) ? p : "";
}

void guardarManifesto(Chamada& c) {
  auto s = conferirNuvem(c);
  if (!s || !provaDaConta(c, *s, c.pedido.cabecalho("X-Tavik-Prova"))) return;
  std::string id = versaoDoCaminho(c, true);
  if (id.empty()) return c.erro(400, "Id de versão fora da forma.");
  auto corpo = c.corpo(limiteManifesto, false);
  if (!corpo) return;
  if (corpo->size() < 33 || !corpo->starts_with("TNB1"))
    return c.erro(400, "O manifesto não é um objeto selado do Tavik.");
  Banco& b = c.servico.banco();
  auto ja = b.consultar("SELECT registrada FROM nuvem_versoes WHERE conta = ? AND id = ?", {s->conta, id});
  if (!ja) return c.falhaInterna("nuvem", ja.error());
  if (!ja->empty() && ja->front().inteiro(0) == 1)
    return c.erro(409, "Esta versão já foi registrada e não muda mais.");
  auto u = usado(b, s->conta);
  if (!u) return c.falhaInterna("nuvem", u.error());
  if (*u + (long long)corpo->size() > cota()) return c.erro(413, "A nuvem desta conta está cheia.");
  if (auto w = escreverAtomico(arquivoManifesto(c, s->conta, id), *corpo); !w)
    return c.falhaInterna("nuvem", w.error());
  auto w = b.executar(
      "INSERT INTO nuvem_versoes (conta, id, criada, computador, nome, arquivos, bytes, blocos, "
      "tamanho, registrada) VALUES (?,?,?,?,?,0,0,'[]',?,0) ON CONFLICT(conta, id) DO UPDATE SET "
      "tamanho = excluded.tamanho",
      {s->conta, id, agoraTexto(), c.pedido.cabecalho("X-Tavik-Computador"),
       c.pedido.cabecalho("X-Tavik-Nome"), (long long)corpo->size()});
  if (!w) return c.falhaInterna("nuvem", w.error());
  c.ok(json{{"ok", true}});
}

void lerManifesto(Chamada& c) {
  auto s = conferirNuvem(c);
  if (!s) return;
  std::string id = versaoDoCaminho(c, true);
  if (id.empty()) return c.erro(400, "Id de versão fora da forma.");
  auto r = c.servico.banco().consultar(
      "SELECT tamanho FROM nuvem_versoes WHERE conta = ? AND id = ? AND registrada = 1", {s->conta, id});
  if (!r) return c.falhaInterna("nuvem", r.error());
  if (r->empty()) return c.erro(404, "Esta versão não está na nuvem.");
  auto bytes = lerGuardado(c, arquivoManifesto(c, s->conta, id), r->front().inteiro(0),
                           "a lista de arquivos da versão " + id);
  if (!bytes) return;
  c.resposta.status = 200;
  c.resposta.set_content(std::move(*bytes), "application/octet-stream");
}

// Another computer is the base: 409 with its name. No base yet: the caller becomes it.
bool conferirBase(Chamada& c, const Sessao& s) {
  Banco& b = c.servico.banco();
  std::string eu = c.pedido.cabecalho("X-Tavik-Computador");
  auto base = b.consultar("SELECT computador, nome FROM nuvem_base WHERE conta = ?", {s.conta});
  if (!base) {
    c.falhaInterna("nuvem", base.error());
    return false;
  }
  if (base->empty()) {
    auto w = b.executar(
        "INSERT INTO nuvem_base (conta, computador, nome, desde, visto) VALUES (?,?,?,?,?) "
        "ON CONFLICT(conta) DO NOTHING",
        {s.conta, eu, c.pedido.cabecalho("X-Tavik-Nome"), agoraTexto(), agoraTexto()});
    if (!w) {
      c.falhaInterna("nuvem", w.error());
      return false;
    }
    return conferirBase(c, s);  // a computer that registered at the same time may have won
  }
  if (base->front().texto(0) == eu) return true;
  c.erro(409, "Outro computador faz a cópia na nuvem desta conta.",
         json{{"outroBase", true}, {"baseNome", base->front().texto(1)}});
  return false;
}

// {"arquivos", "blocos", "bytes", "nome"}: registers a version whose manifest came first.
void registrarVersao(Chamada& c) {
  auto s = conferirNuvem(c);
  if (!s || !provaDaConta(c, *s, c.pedido.cabecalho("X-Tavik-Prova"))) return;
  std::string id = versaoDoCaminho(c, false);
  if (id.empty()) return c.erro(400, "Id de versão fora da forma.");
  auto j = c.corpoJSON(limiteLista);
  if (!j) return;
  if (!j->is_object() || !j->contains("blocos") || !(*j)["blocos"].is_array() ||
      !j->value("arquivos", json()).is_number_integer() ||
      !j->value("bytes", json()).is_number_integer())
    return c.erro(400, "Pedido sem \"arquivos\", \"blocos\" e \"bytes\".");
  for (auto& b : (*j)["blocos"])
    if (!b.is_string() || !RE2::FullMatch(b.get<std::string>(), formaId()))
      return c.erro(400, "Id de bloco fora da forma.");
  if (!conferirBase(c, *s)) return;
  Banco& b = c.servico.banco();
  auto m = b.consultar("SELECT registrada FROM nuvem_versoes WHERE conta = ? AND id = ?", {s->conta, id});
  if (!m) return c.falhaInterna("nuvem", m.error());
  if (m->empty()) return c.erro(409, "O manifesto desta versão não chegou à nuvem.");
  if (m->front().inteiro(0) == 1) return c.erro(409, "Esta versão já foi registrada.");
  auto f = b.consultar(
      "SELECT value FROM json_each(?) WHERE value NOT IN "
      "(SELECT id FROM nuvem_blocos WHERE conta = ?) ORDER BY key",
      {(*j)["blocos"].dump(), s->conta});
  if (!f) return c.falhaInterna("nuvem", f.error());
  if (!f->empty()) {
    json faltam = json::array();
    for (auto& l : *f) faltam.push_back(l.texto(0));
    return c.erro(409, "Faltam blocos desta versão na nuvem.", json{{"faltam", faltam}});
  }
  std::string nome = j->value("nome", json()).is_string() ? (*j)["nome"].get<std::string>()
                                                          : c.pedido.cabecalho("X-Tavik-Nome");
  auto w = b.executar(
      "UPDATE nuvem_versoes SET criada = ?, computador = ?, nome = ?, arquivos = ?, bytes = ?, "
      "blocos = ?, registrada = 1 WHERE conta = ? AND id = ?",
      {agoraTexto(), c.pedido.cabecalho("X-Tavik-Computador"), nome.substr(0, 255),
       (*j)["arquivos"].get<long long>(), (*j)["bytes"].get<long long>(), (*j)["blocos"].dump(),
       s->conta, id});
  if (!w) return c.falhaInterna("nuvem", w.error());
  auto r = estadoDe(c, *s);
  if (!r) return c.falhaInterna("nuvem", r.error());
  c.ok(*r);
}

// {"comparado", "nome", "prova"}: the caller becomes the account's backup computer.
void assumir(Chamada& c) {
  auto s = conferirNuvem(c);
  if (!s) return;
  auto j = c.corpoJSON(65536);
  if (!j) return;
  if (!j->is_object() || !j->value("prova", json()).is_string())
    return c.erro(400, "Pedido sem \"prova\".");
  if (!provaDaConta(c, *s, (*j)["prova"].get<std::string>())) return;
  std::string nome = j->value("nome", json()).is_string() ? (*j)["nome"].get<std::string>()
                                                          : c.pedido.cabecalho("X-Tavik-Nome");
  auto w = c.servico.banco().executar(
      "INSERT INTO nuvem_base (conta, computador, nome, desde, visto) VALUES (?,?,?,?,?) "
      "ON CONFLICT(conta) DO UPDATE SET computador = excluded.computador, nome = excluded.nome, "
      "desde = excluded.desde, visto = excluded.visto",
      {s->conta, c.pedido.cabecalho("X-Tavik-Computador"), nome.substr(0, 255), agoraTexto(),
       agoraTexto()});
  if (!w) return c.falhaInterna("nuvem", w.error());
  auto r = estadoDe(c, *s);
  if (!r) return c.falhaInterna("nuvem", r.error());
  c.ok(*r);
}

// The state and "lista": the versions, newest first.
void listarVersoes(Chamada& c) {
  auto s = conferirNuvem(c);
  if (!s) return;
  auto r = estadoDe(c, *s);
  if (!r) return c.falhaInterna("nuvem", r.error());
  auto v = c.servico.banco().consultar(
      "SELECT id, criada, nome, arquivos FROM nuvem_versoes WHERE conta = ? AND registrada = 1 "
      "ORDER BY criada DESC, id DESC",
      {s->conta});
  if (!v) return c.falhaInterna("nuvem", v.error());
  json lista = json::array();
  for (auto& l : *v)
    lista.push_back({{"id", l.texto(0)}, {"criada", l.texto(1)}, {"computador", l.texto(2)},
                     {"arquivos", l.inteiro(3)}});
  (*r)["lista"] = std::move(lista);
  c.ok(*r);
}

// The key file holds the data key only wrapped; the proof sent with its first upload becomes
// the account's, and later writes must carry the same one.
void guardarChaves(Chamada& c) {
  // a computer turning the backup on reads this refusal as "another key is the account's"
  auto s = conferirNuvem(c, 409, true);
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
  auto s = conferirNuvem(c);
  if (!s) return;
  auto r =
      c.servico.banco().consultar("SELECT dados FROM nuvem_chaves WHERE conta = ?", {s->conta});
  if (!r) return c.falhaInterna("nuvem", r.error());
  if (r->empty()) return c.erro(404, "Esta conta ainda não tem chave da cópia na nuvem.");
  c.resposta.status = 200;
  c.resposta.set_content(r->front().texto(0), "application/json; charset=utf-8");
}
// The rows of one account's table as a JSON list, for the trash.
Resultado<json> linhas(Banco& b, const std::string& tabela, const std::vector<std::string>& colunas,
                       const std::string& conta) {
  std::string sql = "SELECT ";
  for (size_t i = 0; i < colunas.size(); ++i) sql += (i ? ", " : "") + colunas[i];
  auto r = b.consultar(sql + " FROM " + tabela + " WHERE conta = ?", {conta});
  if (!r) return std::unexpected(r.error());
  json l = json::array();
  for (auto& x : *r) {
    json o = json::object();
    for (size_t i = 0; i < colunas.size(); ++i) o[colunas[i]] = x.texto(i);
    l.push_back(std::move(o));
  }
  return l;
}

// {"confirmo": the fixed phrase}: the account's blocks, manifests, versions, key file, base
// computer and sync journal go to the account's trash under the blobs folder, where no route
// reads them; nothing is deleted. The account starts again with no backup and no journal.
void apagarTudo(Chamada& c) {
  auto s = conferirNuvem(c);
  if (!s) return;
  auto j = c.corpoJSON(4096);
  if (!j) return;
  if (!j->is_object() || !j->value("confirmo", json()).is_string() ||
      (*j)["confirmo"].get<std::string>() != rotulo::fraseApagarTudo)
    return c.erro(400, "Falta a confirmação de que a cópia na nuvem deve ser apagada; nada foi apagado.");
  Banco& b = c.servico.banco();
  std::string stamp = agoraTexto();
  std::erase_if(stamp, [](char x) { return x == '-' || x == ':'; });
  const fs::path lixeira = fs::path(c.servico.pastaBlobs()) / "lixeira" / s->conta / (stamp + "-" + idAleatorio(4));
  const fs::path pasta = fs::path(c.servico.pastaBlobs()) / "nuvem" / s->conta;
  struct Tabela {
    const char* nome;
    std::vector<std::string> colunas;
  };
  const Tabela tabelas[] = {
      {"nuvem_blocos", {"id", "tamanho", "criado"}},
      {"nuvem_versoes", {"id", "criada", "computador", "nome", "arquivos", "bytes", "blocos", "tamanho", "registrada"}},
      {"nuvem_chaves", {"dados", "prova", "computador", "gravada"}},
      {"nuvem_base", {"computador", "nome", "desde", "visto"}},
      {"sinc_diarios", {"id", "ultimo", "primeiro", "criado"}},
      {"sinc_lotes", {"diario", "seq", "computador", "id", "tamanho", "criado"}},
      {"sinc_leitores", {"computador", "diario"}},
  };
  const bool manterChaves = c.servico.testes() && c.servico.testes()->diario("manterChaves");
  const fs::path diarios = fs::path(c.servico.pastaBlobs()) / "sinc" / s->conta;
  auto r = b.transacao([&]() -> Resultado<void> {
    for (const auto& t : tabelas) {
      if (manterChaves && std::string_view(t.nome) == "nuvem_chaves") continue;
      auto l = linhas(b, t.nome, t.colunas, s->conta);
      if (!l) return std::unexpected(l.error());
      if (auto w = escreverAtomico((lixeira / (std::string(t.nome) + ".json")).string(), l->dump(2)); !w)
        return w;
      if (auto w = b.executar(std::string("DELETE FROM ") + t.nome + " WHERE conta = ?", {s->conta}); !w)
        return std::unexpected(w.error());
    }
    // last, so that a failure leaves the rows and the files where they were
    std::error_code ec;
    if (fs::exists(pasta, ec)) {
      fs::rename(pasta, lixeira / "nuvem", ec);
      if (ec) return falha("rename " + pasta.string() + ": " + ec.message());
    }
    if (fs::exists(diarios, ec)) {
      fs::rename(diarios, lixeira / "sinc", ec);
      if (ec) return falha("rename " + diarios.string() + ": " + ec.message());
    }
    return {};
  });
  if (!r) return c.falhaInterna("nuvem", r.error());
  c.ok(json{{"ok", true}});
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
    CREATE TABLE IF NOT EXISTS nuvem_base (
      conta TEXT PRIMARY KEY REFERENCES contas(id),
      computador TEXT NOT NULL,
      nome TEXT NOT NULL,
      desde TEXT NOT NULL,
      visto TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS nuvem_versoes (
      conta TEXT NOT NULL REFERENCES contas(id),
      id TEXT NOT NULL,
      criada TEXT NOT NULL,
      computador TEXT NOT NULL,
      nome TEXT NOT NULL,
      arquivos INTEGER NOT NULL,
      bytes INTEGER NOT NULL,
      blocos TEXT NOT NULL,
      tamanho INTEGER NOT NULL,
      registrada INTEGER NOT NULL,
      PRIMARY KEY (conta, id));
  )");
  if (!e) return e;
  s.rota("PUT /api/nuvem/bloco/", guardarBloco);
  s.rota("GET /api/nuvem/bloco/", lerBloco);
  s.rota("POST /api/nuvem/blocos", conferirBlocos);
  s.rota("GET /api/nuvem/blocos", listarBlocos);
  s.rota("GET /api/nuvem/estado", estado);
  s.rota("POST /api/nuvem/assumir", assumir);
  s.rota("GET /api/nuvem/versoes", listarVersoes);
  s.rota("PUT /api/nuvem/versao/", guardarManifesto);
  s.rota("GET /api/nuvem/versao/", lerManifesto);
  s.rota("POST /api/nuvem/versao/", registrarVersao);
  s.rota("PUT /api/nuvem/chaves", guardarChaves);
  s.rota("GET /api/nuvem/chaves", lerChaves);
  s.rota("POST /api/nuvem/apagar-tudo", apagarTudo);
  return {};
}
