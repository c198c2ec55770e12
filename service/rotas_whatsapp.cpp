// "/api/whatsapp/": the relay hook of an account's own number. Whether the integrated WhatsApp is
// offered to an account is the administrator's switch ("tavik-nuvem whatsapp liberar --conta ...");
// an account is refused until then. The hook keeps the computer's public key for the sealed
// notices and the Meta app's secret, sealed under the service's own key; its path answers Meta's
// verification handshake and takes Meta's signed webhooks, each sealed at once to that key and
// kept, numbered per account, until the computer acknowledges it. The service never keeps nor logs
// a webhook in the clear.
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "base/base64.hpp"
#include "base/config.hpp"
#include "base/log.hpp"
#include "base/resumo.hpp"
#include "cloud/rotulos.hpp"
#include "service/grupos.hpp"
#include "service/senhas.hpp"
#include "service/whatsapp.hpp"

namespace {
Resultado<void> whatsappEsquema(Banco& b) {
  return b.esquema(R"(
    CREATE TABLE IF NOT EXISTS whatsapp_liberadas (
      conta TEXT PRIMARY KEY REFERENCES contas(id));
    CREATE TABLE IF NOT EXISTS whatsapp_ganchos (
      conta TEXT PRIMARY KEY REFERENCES contas(id),
      caminho TEXT NOT NULL UNIQUE,
      verificar TEXT NOT NULL,
      chave TEXT NOT NULL,
      segredo TEXT NOT NULL,
      em TEXT NOT NULL);
    CREATE TABLE IF NOT EXISTS whatsapp_avisos (
      conta TEXT NOT NULL REFERENCES contas(id),
      seq INTEGER NOT NULL,
      dados TEXT NOT NULL,
      em INTEGER NOT NULL,
      PRIMARY KEY (conta, seq));
    CREATE TABLE IF NOT EXISTS whatsapp_sequencias (
      conta TEXT PRIMARY KEY REFERENCES contas(id),
      ultima INTEGER NOT NULL);
  )");
}

void liberado(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  auto r = c.servico.banco().consultar("SELECT 1 FROM whatsapp_liberadas WHERE conta = ?", {s->conta});
  if (!r) return c.falhaInterna("whatsapp", r.error());
  c.ok(json{{"liberado", !r->empty()}});
}

constexpr const char* prefixoGancho = "/api/whatsapp/meta/";

// The hook of the account's own number: the same path on every repeat, a new verify token.
void registrarGancho(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  auto j = c.corpoJSON(64u << 10);
  if (!j) return;
  std::string segredo, chave;
  if (!j->is_object() || !membro(*j, "segredo", segredo) || !membro(*j, "chave", chave))
    return c.erro(400, "Pedido inválido: \"segredo\" e \"chave\" são textos.");
  if (!whatsappChave32(chave)) return c.erro(400, "A chave pública do computador precisa ter 32 bytes em Base64.");
  if (segredo.empty()) return c.erro(400, "Falta a chave secreta do aplicativo da Meta.");
  auto selado = selarNoServico(c.servico.pastaDados(), segredo);
  if (!selado) return c.falhaInterna("whatsapp", selado.error());
  Banco& b = c.servico.banco();
  std::string caminho = prefixoGancho + idAleatorio(24), verificar = idAleatorio(24);
  auto w = b.executar(
      "INSERT INTO whatsapp_ganchos (conta, caminho, verificar, chave, segredo, em) VALUES (?,?,?,?,?,?) "
      "ON CONFLICT (conta) DO UPDATE SET verificar = excluded.verificar, chave = excluded.chave, "
      "segredo = excluded.segredo, em = excluded.em",
      {s->conta, caminho, verificar, chave, *selado, agoraTexto()});
  if (!w) return c.falhaInterna("whatsapp", w.error());
  auto r = b.consultar("SELECT caminho FROM whatsapp_ganchos WHERE conta = ?", {s->conta});
  if (!r || r->empty()) return c.falhaInterna("whatsapp", r ? Erro("gancho sumiu") : r.error());
  c.ok(json{{"caminho", r->front().texto(0)}, {"verificar", verificar}});
}

// Meta's verification of the callback: the challenge back when the verify token is the hook's.
void verificarGancho(Chamada& c) {
  auto r = c.servico.banco().consultar("SELECT verificar FROM whatsapp_ganchos WHERE caminho = ?",
                                       {c.pedido.caminho()});
  if (!r) return c.falhaInterna("whatsapp", r.error());
  if (r->empty() || c.pedido.parametro("hub.mode") != "subscribe" ||
      c.pedido.parametro("hub.verify_token") != r->front().texto(0))
    return c.erro(403, "Verificação recusada.");
  // the challenge alone, as Meta compares it
  c.resposta.status = 200;
  c.resposta.set_content(c.pedido.parametro("hub.challenge"), "text/plain; charset=utf-8");
}

using namespace std::chrono_literals;

// Meta's bodies are small; the cap keeps one sealed notice, in Base64, inside the computer's 4 MiB
// answer.
constexpr size_t limiteAviso = (3u << 20) - 1024;
constexpr size_t limiteResposta = 4u << 20;
constexpr long long maxAvisos = 10000;
constexpr long long diasAvisos = 30;

const unsigned char* u(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
using Chave = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The webhook sealed to the computer's X25519 key: ephemeral public key, nonce, AES-256-GCM
// ciphertext and tag; the key is SHA-256 of the label, the shared secret, the ephemeral key and the
// computer's key.
Resultado<std::string> selarAviso(const std::string& publica, std::string_view texto) {
  Chave dest(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u(publica), publica.size()), &EVP_PKEY_free);
  Chave efem(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"), &EVP_PKEY_free);
  std::string efemPub(32, '\0'), segredo(32, '\0');
  size_t n = 32, m = 32;
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> d(efem ? EVP_PKEY_CTX_new(efem.get(), nullptr) : nullptr,
                                                                &EVP_PKEY_CTX_free);
  if (!dest || !d ||
      EVP_PKEY_get_raw_public_key(efem.get(), reinterpret_cast<unsigned char*>(efemPub.data()), &n) != 1 ||
      EVP_PKEY_derive_init(d.get()) != 1 || EVP_PKEY_derive_set_peer(d.get(), dest.get()) != 1 ||
      EVP_PKEY_derive(d.get(), reinterpret_cast<unsigned char*>(segredo.data()), &m) != 1 || m != 32)
    return falha("não consegui selar o aviso");
  unsigned char chave[32];
  std::string material = std::string(rotulo::avisoChave) + segredo + efemPub + publica;
  if (EVP_Digest(material.data(), material.size(), chave, nullptr, EVP_sha256(), nullptr) != 1)
    return falha("não consegui selar o aviso");
  OPENSSL_cleanse(material.data(), material.size());
  std::string nonce(12, '\0'), saida(texto.size() + 16, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), 12) != 1) return falha("sem números aleatórios");
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> c(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  auto* o = reinterpret_cast<unsigned char*>(saida.data());
  int k = 0, fim = 0;
  bool ok = c && EVP_EncryptInit_ex(c.get(), EVP_aes_256_gcm(), nullptr, chave, u(nonce)) == 1 &&
            EVP_EncryptUpdate(c.get(), nullptr, &k, u(rotulo::avisoExtra), int(rotulo::avisoExtra.size())) == 1 &&
            EVP_EncryptUpdate(c.get(), o, &k, u(texto), int(texto.size())) == 1 &&
            EVP_EncryptFinal_ex(c.get(), o + k, &fim) == 1 &&
            EVP_CIPHER_CTX_ctrl(c.get(), EVP_CTRL_GCM_GET_TAG, 16, o + texto.size()) == 1;
  OPENSSL_cleanse(chave, sizeof chave);
  if (!ok) return falha("não consegui selar o aviso");
  return efemPub + nonce + saida;
}

// "sha256=" and the lowercase hex HMAC-SHA256 of the body under the app secret.
std::string assinaturaMeta(const std::string& segredo, std::string_view corpo) {
  unsigned char mac[32];
  size_t n = 0;
  std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> alg(EVP_MAC_fetch(nullptr, "HMAC", nullptr), &EVP_MAC_free);
  std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> c(alg ? EVP_MAC_CTX_new(alg.get()) : nullptr,
                                                              &EVP_MAC_CTX_free);
  char sha[] = "SHA256";
  OSSL_PARAM ps[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, sha, 0), OSSL_PARAM_construct_end()};
  if (!c || EVP_MAC_init(c.get(), u(segredo), segredo.size(), ps) != 1 ||
      EVP_MAC_update(c.get(), u(corpo), corpo.size()) != 1 || EVP_MAC_final(c.get(), mac, &n, sizeof mac) != 1 ||
      n != 32)
    return "";
  return "sha256=" + hexMinusculo(mac, 32);
}

// Long polls waiting for a notice: every new notice wakes them, each looks at its own account.
struct Chegadas {
  std::mutex m;
  std::condition_variable cv;
  uint64_t versao = 0;
  bool encerrando = false;
};
Chegadas& chegadas() {
  static Chegadas c;
  return c;
}

std::chrono::milliseconds esperaAvisos(Servico& s) {
  // the test mode lets a test see a long poll end empty without waiting 25 s
  if (s.testes())
    if (std::string v = envSempre("TAVIK_NUVEM_AVISOS_ESPERA_MS"); !v.empty())
      return std::chrono::milliseconds(std::max(1L, std::atol(v.c_str())));
  return 25s;
}

// The oldest notices go when the account keeps too many or too old ones.
void podarAvisos(Banco& b, const std::string& conta, long long ultima) {
  long long agoraS = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
  auto r = b.executar("DELETE FROM whatsapp_avisos WHERE conta = ? AND (seq <= ? OR em < ?)",
                      {conta, ultima - maxAvisos, agoraS - diasAvisos * 86400});
  if (r && *r > 0) logar("whatsapp: {} avisos antigos da conta {} descartados sem confirmação", *r, conta);
}

// Meta's webhook: signed with the app secret, sealed to the computer's key, kept in order.
void receberWebhook(Chamada& c) {
  // the body is read before anything is answered (Meta keeps the connection); never logged
  auto corpo = c.corpo(limiteAviso, false);
  if (!corpo) return;
  Banco& b = c.servico.banco();
  auto r = b.consultar("SELECT conta, chave, segredo FROM whatsapp_ganchos WHERE caminho = ?", {c.pedido.caminho()});
  if (!r) return c.falhaInterna("whatsapp", r.error());
  if (r->empty()) return c.erro(404, "Gancho desconhecido.");
  std::string conta = r->front().texto(0), chave64 = r->front().texto(1);
  auto segredo = abrirNoServico(c.servico.pastaDados(), r->front().texto(2));
  if (!segredo) return c.falhaInterna("whatsapp", segredo.error());
  if (!whatsappAssinaturaConfere(*segredo, *corpo, c.pedido.cabecalho("X-Hub-Signature-256")))
    return c.erro(401, "Assinatura inválida.");
  if (auto g = whatsappGuardarAviso(b, conta, chave64, *corpo); !g) return c.falhaInterna("whatsapp", g.error());
  c.ok(json{{"ok", true}});
}

// The notices after "desde", in order, and the key they are sealed to; "esperar=1" holds the
// request until one arrives.
void avisos(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  long long desde = 0;
  if (std::string d = c.pedido.parametro("desde"); !d.empty()) {
    char* fim = nullptr;
    desde = std::strtoll(d.c_str(), &fim, 10);
    if (*fim != '\0' || desde < 0) return c.erro(400, "\"desde\" inválido.");
  }
  bool esperar = c.pedido.parametro("esperar") == "1";
  auto prazo = std::chrono::steady_clock::now() + esperaAvisos(c.servico);
  Banco& b = c.servico.banco();
  for (;;) {
    uint64_t versao;
    {
      std::lock_guard g(chegadas().m);
      versao = chegadas().versao;
    }
    // the shared number's notices go to the computer that switched it on; the own number's to its hook
    auto k = b.consultar(
        "SELECT chave FROM whatsapp_central WHERE conta = ? UNION ALL "
        "SELECT chave FROM whatsapp_ganchos WHERE conta = ? AND NOT EXISTS "
        "(SELECT 1 FROM whatsapp_central WHERE conta = ?)",
        {s->conta, s->conta, s->conta});
    if (!k) return c.falhaInterna("whatsapp", k.error());
    auto l = b.consultar("SELECT seq, dados FROM whatsapp_avisos WHERE conta = ? AND seq > ? ORDER BY seq LIMIT 1000",
                         {s->conta, desde});
    if (!l) return c.falhaInterna("whatsapp", l.error());
    if (!l->empty() || !esperar || std::chrono::steady_clock::now() >= prazo) {
      json lista = json::array();
      size_t total = 256;
      for (const auto& linha : *l) {
        total += linha.texto(1).size() + 40;
        if (total > limiteResposta && !lista.empty()) break;
        lista.push_back({{"seq", linha.inteiro(0)}, {"dados", linha.texto(1)}});
      }
      return c.ok(json{{"chave", k->empty() ? "" : k->front().texto(0)}, {"avisos", std::move(lista)}});
    }
    std::unique_lock g(chegadas().m);
    chegadas().cv.wait_until(g, prazo, [&] { return chegadas().versao != versao || chegadas().encerrando; });
    if (chegadas().encerrando) prazo = std::chrono::steady_clock::now();
  }
}

// The computer has the notices up to "ate".
void apagarAvisos(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  auto j = c.corpoJSON(4096);
  if (!j) return;
  long long ate = 0;
  if (!j->is_object() || !membro(*j, "ate", ate)) return c.erro(400, "Pedido inválido: \"ate\" é um número.");
  auto r = c.servico.banco().executar("DELETE FROM whatsapp_avisos WHERE conta = ? AND seq <= ?", {s->conta, ate});
  if (!r) return c.falhaInterna("whatsapp", r.error());
  c.ok(json{{"ok", true}, {"apagados", *r}});
}

// The account's notices stop: its hook goes (nothing to do when there is none).
void tirarGancho(Chamada& c) {
  auto s = c.sessao();
  if (!s) return;
  if (auto r = c.servico.banco().executar("DELETE FROM whatsapp_ganchos WHERE conta = ?", {s->conta}); !r)
    return c.falhaInterna("whatsapp", r.error());
  c.ok(json{{"ok", true}});
}
}  // namespace

bool whatsappChave32(const std::string& s) {
  if (s.size() != 44 || s[43] != '=' || s[42] == '=') return false;
  for (size_t i = 0; i < 43; ++i)
    if (!std::isalnum(static_cast<unsigned char>(s[i])) && s[i] != '+' && s[i] != '/') return false;
  unsigned char b[33];
  return EVP_DecodeBlock(b, reinterpret_cast<const unsigned char*>(s.data()), 44) == 33;
}

bool whatsappAssinaturaConfere(const std::string& segredo, std::string_view corpo, std::string veio) {
  std::string esperada = assinaturaMeta(segredo, corpo);
  for (char& ch : veio) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return !esperada.empty() && veio.size() == esperada.size() &&
         CRYPTO_memcmp(veio.data(), esperada.data(), esperada.size()) == 0;
}

Resultado<void> whatsappGuardarAviso(Banco& b, const std::string& conta, const std::string& chave64,
                                     std::string_view texto) {
  auto publica = base64Decodificar(chave64);
  auto selado = publica ? selarAviso(*publica, texto) : falha("chave do gancho inválida");
  if (!selado) return std::unexpected(selado.error());
  long long seq = 0;
  auto t = b.transacao([&]() -> Resultado<void> {
    auto s = b.consultar(
        "INSERT INTO whatsapp_sequencias (conta, ultima) VALUES (?, 1) "
        "ON CONFLICT (conta) DO UPDATE SET ultima = ultima + 1 RETURNING ultima",
        {conta});
    if (!s) return std::unexpected(s.error());
    if (s->empty()) return falha("sequência dos avisos perdida");
    seq = s->front().inteiro(0);
    long long em = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
    if (auto w = b.executar("INSERT INTO whatsapp_avisos (conta, seq, dados, em) VALUES (?,?,?,?)",
                            {conta, seq, base64Codificar(*selado), em});
        !w)
      return std::unexpected(w.error());
    return {};
  });
  if (!t) return t;
  podarAvisos(b, conta, seq);
  {
    std::lock_guard g(chegadas().m);
    ++chegadas().versao;
  }
  chegadas().cv.notify_all();
  return {};
}

Resultado<void> whatsappLiberar(Banco& b, const std::string& conta, bool liberar) {
  if (auto e = whatsappEsquema(b); !e) return e;
  auto c = b.consultar("SELECT id FROM contas WHERE id = ? OR email = ?", {conta, conta});
  if (!c) return std::unexpected(c.error());
  if (c->empty()) return falha(TipoErro::entrada, "conta não encontrada: " + conta);
  auto w = liberar ? b.executar("INSERT OR IGNORE INTO whatsapp_liberadas (conta) VALUES (?)", {c->front().texto(0)})
                   : b.executar("DELETE FROM whatsapp_liberadas WHERE conta = ?", {c->front().texto(0)});
  if (!w) return std::unexpected(w.error());
  return {};
}

Resultado<void> rotasWhatsapp(Servico& s) {
  if (auto r = whatsappEsquema(s.banco()); !r) return r;
  s.rota("GET /api/whatsapp/gancho", liberado);
  s.rota("PUT /api/whatsapp/gancho", registrarGancho);
  s.rota("DELETE /api/whatsapp/gancho", tirarGancho);
  s.rota("GET /api/whatsapp/meta/", verificarGancho);
  s.rota("POST /api/whatsapp/meta/", receberWebhook);
  s.rota("GET /api/whatsapp/avisos", avisos);
  s.rota("POST /api/whatsapp/avisos/apagar", apagarAvisos);
  return {};
}

void whatsappEncerrar() {
  {
    std::lock_guard g(chegadas().m);
    chegadas().encerrando = true;
  }
  chegadas().cv.notify_all();
}
