// "/api/celular/": the phone's share of its PIN. The phone keeps its device key wrapped under a key
// that needs both the PIN and a random share held here; the service hands the share out only for
// the right PIN authenticator and, after ten wrong ones in a row, removes the phone from the
// account. "/app/": the phone app itself, the files of the folder given at start.
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <sstream>

#include "service/grupos.hpp"
#include "service/limites.hpp"
#include "service/senhas.hpp"
#include "base/arquivo.hpp"
#include "base/base64.hpp"
#include "base/relogio.hpp"
#include "base/texto.hpp"

namespace {
constexpr size_t limitePin = 4096;
constexpr long long pinsErradosMax = 10;
constexpr auto guardaTirados = std::chrono::hours(24 * 30);

// The authenticator comes as standard Base64 of 32 bytes.
std::optional<std::string> autenticador(const json& j) {
  std::string a;
  if (!j.is_object() || !membro(j, "auth", a)) return std::nullopt;
  auto b = base64Decodificar(a);
  if (!b || b->size() != 32) return std::nullopt;
  return b;
}

// A new PIN of the signed-in phone: a new "pid", the authenticator kept as its digest, a fresh
// share. The phone's earlier PIN stops opening.
void pinNovo(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  auto j = c.corpoJSON(limitePin);
  if (!j) return;
  auto auth = autenticador(*j);
  if (!auth) return c.erro(400, "Pedido de PIN inválido.");
  std::string pid = idAleatorio(16);
  std::string bytes(32, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), int(bytes.size())) != 1)
    return c.falhaInterna("celular", Erro("sem números aleatórios"));
  std::string parte = base64Codificar(bytes);
  Banco& b = c.servico.banco();
  auto r = b.transacao([&]() -> Resultado<void> {
    auto d = b.executar("DELETE FROM celular_pin WHERE aparelho = ?", {s->aparelho});
    if (!d) return std::unexpected(d.error());
    auto i = b.executar(
        "INSERT INTO celular_pin (pid, conta, aparelho, auth, parte, erros, criado) VALUES (?,?,?,?,?,0,?)",
        {pid, s->conta, s->aparelho, tokenResumo(*auth), parte, agoraTexto()});
    if (!i) return std::unexpected(i.error());
    return {};
  });
  if (!r) return c.falhaInterna("celular", r.error());
  c.ok(json{{"s", parte}, {"pid", pid}});
}

const char* textoApagado =
    "Por segurança, este celular foi tirado da conta do Tavik. Entre de novo na conta.";

// No token: the phone's token is itself sealed under the key this share opens. The count of
// wrong PINs changes in the same transaction as the check, so parallel guesses cannot pass the
// tenth.
void pinAbrir(Chamada& c) {
  if (!c.contarEndereco(pinsDoEndereco(), "Tentativas demais de PIN a partir deste endereço.")) return;
  auto j = c.corpoJSON(limitePin);
  if (!j) return;
  std::string pid;
  auto auth = autenticador(*j);
  if (!auth || !membro(*j, "pid", pid) || pid.empty()) return c.erro(400, "Pedido de PIN inválido.");
  Banco& b = c.servico.banco();
  // the rows of phones that left the account a while ago go; a phone away that long no longer
  // opens with its kept share, so it needs no answer that it left
  if (auto d = b.executar("DELETE FROM celular_pin WHERE COALESCE(apagado, (SELECT removido FROM aparelhos "
                          "WHERE id = celular_pin.aparelho)) < ?",
                          {textoRFC3339(relogio::agoraSistema() - guardaTirados, true)});
      !d)
    return c.falhaInterna("celular", d.error());
  enum { nenhum, certo, errado, apagado, tirado } fim = nenhum;
  std::string parte;
  long long erros = 0;
  auto r = b.transacao([&]() -> Resultado<void> {
    auto l = b.consultar(
        "SELECT p.auth, p.parte, p.erros, p.apagado, p.aparelho, a.removido FROM celular_pin p "
        "LEFT JOIN aparelhos a ON a.id = p.aparelho WHERE p.pid = ?",
        {pid});
    if (!l) return std::unexpected(l.error());
    if (l->empty()) return {};
    const Linha& x = l->front();
    std::string aparelho = x.texto(4);
    if (!x.texto(3).empty() || !x.texto(5).empty()) {
      fim = x.texto(3).empty() ? tirado : apagado;
      return {};
    }
    std::string veio = tokenResumo(*auth), guardado = x.texto(0);
    if (veio.size() == guardado.size() && CRYPTO_memcmp(veio.data(), guardado.data(), veio.size()) == 0) {
      fim = certo;
      parte = x.texto(1);
      auto w = b.executar("UPDATE celular_pin SET erros = 0 WHERE pid = ?", {pid});
      if (!w) return std::unexpected(w.error());
      return {};
    }
    erros = x.inteiro(2) + 1;
    if (erros < pinsErradosMax) {
      fim = errado;
      auto w = b.executar("UPDATE celular_pin SET erros = ? WHERE pid = ?", {erros, pid});
      if (!w) return std::unexpected(w.error());
      return {};
    }
    // the tenth: the phone leaves the account and its sessions end
    fim = apagado;
    std::string agora = agoraTexto();
    for (auto [sql, p] : {std::pair<const char*, std::vector<Valor>>{
                              "UPDATE celular_pin SET erros = ?, apagado = ? WHERE pid = ?", {erros, agora, pid}},
                          {"UPDATE aparelhos SET removido = ? WHERE id = ? AND removido IS NULL", {agora, aparelho}},
                          {"DELETE FROM sessoes WHERE aparelho = ?", {aparelho}}}) {
      auto w = b.executar(sql, p);
      if (!w) return std::unexpected(w.error());
    }
    return {};
  });
  if (!r) return c.falhaInterna("celular", r.error());
  switch (fim) {
    case nenhum:
      return c.erro(404, "Este PIN não está no serviço do Tavik. Use Esqueci o PIN para entrar de novo na conta.");
    case certo:
      return c.ok(json{{"s", parte}});
    case errado:
      return c.erro(401, "PIN errado.", json{{"errado", true}, {"erros", erros}});
    case apagado:
      return c.erro(410, textoApagado, json{{"apagado", true}, {"motivo", "pins"}});
    case tirado:
      return c.erro(410, textoApagado, json{{"apagado", true}, {"motivo", "tirado"}});
  }
}

// Whether the signed-in phone has a PIN here, and its wrong PINs in a row.
void pinEstado(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  auto l = c.servico.banco().consultar(
      "SELECT pid, erros FROM celular_pin WHERE aparelho = ? AND apagado IS NULL", {s->aparelho});
  if (!l) return c.falhaInterna("celular", l.error());
  if (l->empty()) return c.ok(json{{"pin", false}, {"erros", 0}});
  c.ok(json{{"pin", true}, {"pid", l->front().texto(0)}, {"erros", l->front().inteiro(1)}});
}

// The phone app's files. The page's inline scripts are allowed by the hashes the build wrote
// beside it ("scripts.csp", one source expression a line); the page talks to this origin only.
std::string politicaApp(const std::string& pasta) {
  std::string hashes;
  std::istringstream linhas(lerArquivo(pasta + "/scripts.csp").value_or(""));
  for (std::string l; std::getline(linhas, l);)
    if (l.starts_with("'sha256-") && l.ends_with("'") && l.find(' ') == std::string::npos) hashes += " " + l;
  return "default-src 'self'; script-src 'self'" + hashes +
         " 'wasm-unsafe-eval'; script-src-attr 'none'; object-src 'none'; worker-src 'self' blob:; "
         "connect-src 'self'; img-src 'self' data: blob:; media-src 'self' data: blob:; "
         "style-src 'self' 'unsafe-inline'; font-src 'self' data:; manifest-src 'self'; "
         "frame-src 'self' blob: data:; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";
}

std::string tipoNoApp(const std::string& nome) {
  static const std::pair<std::string_view, std::string_view> tipos[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json; charset=utf-8"}, {".webmanifest", "application/manifest+json"},
      {".png", "image/png"}, {".svg", "image/svg+xml"}, {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"}};
  for (const auto& [fim, tipo] : tipos)
    if (nome.ends_with(fim)) return std::string(tipo);
  return "application/octet-stream";
}

void appRaiz(Chamada& c) {
  c.resposta.set_header("Location", "/app/");
  c.resposta.status = 301;
}

void appArquivo(Chamada& c) {
  const std::string& pasta = c.servico.pastaApp();
  if (pasta.empty()) return c.erro(404, "Este serviço não tem o aplicativo do celular.");
  std::string resto = c.pedido.caminho().substr(std::string_view("/app/").size());
  if (resto.empty()) resto = "index.html";
  // every segment of a fixed alphabet: no request leaves the app's folder
  for (size_t i = 0; i <= resto.size();) {
    size_t fim = std::min(resto.find('/', i), resto.size());
    if (!nomeDeArquivo(resto.substr(i, fim - i))) return c.erro(404, "Este arquivo não existe.");
    i = fim + 1;
  }
  auto aberto = abrirParaEnviar(pasta + "/" + resto);
  if (!aberto) return c.erro(404, "Este arquivo não existe.");
  c.resposta.set_header("Content-Security-Policy", politicaApp(pasta));
  c.resposta.set_header("X-Content-Type-Options", "nosniff");
  c.resposta.set_header("Referrer-Policy", "no-referrer");
  // the versioned libraries never change under their name; the shell is checked every time
  c.resposta.set_header("Cache-Control",
                        resto.starts_with("bibliotecas/") ? "public, max-age=31536000, immutable" : "no-cache");
  arquivoResp(c.pedido, c.resposta, *aberto, tipoNoApp(resto));
  if (c.resposta.status == 416) c.erro(416, "O pedaço pedido passa do fim do arquivo.");
}
}  // namespace

Resultado<void> rotasCelular(Servico& s) {
  if (auto r = s.banco().esquema(R"(
        CREATE TABLE IF NOT EXISTS celular_pin (
          pid TEXT PRIMARY KEY,
          conta TEXT NOT NULL,
          aparelho TEXT NOT NULL,
          auth TEXT NOT NULL,
          parte TEXT NOT NULL,
          erros INTEGER NOT NULL DEFAULT 0,
          criado TEXT NOT NULL,
          apagado TEXT);
        CREATE INDEX IF NOT EXISTS celular_pin_aparelho ON celular_pin (aparelho);
        -- a phone taken out of the account keeps no share here: its row only answers that it left
        CREATE TRIGGER IF NOT EXISTS celular_pin_tirado AFTER UPDATE OF removido ON aparelhos
          WHEN NEW.removido IS NOT NULL BEGIN
            UPDATE celular_pin SET auth = '', parte = '' WHERE aparelho = NEW.id;
          END;
        UPDATE celular_pin SET auth = '', parte = ''
          WHERE parte != '' AND aparelho IN (SELECT id FROM aparelhos WHERE removido IS NOT NULL);
      )");
      !r)
    return r;
  s.rota("POST /api/celular/pin", pinNovo);
  s.rota("POST /api/celular/pin/abrir", pinAbrir);
  s.rota("GET /api/celular/pin/estado", pinEstado);
  s.rota("GET /app", appRaiz);
  s.rota("GET /app/", appArquivo);
  return {};
}
