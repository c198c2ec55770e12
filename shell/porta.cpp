/*
 * Answers a random challenge with an HMAC under a key file in the base folder, and checks such
 * answers from the other side. provarPorta draws 32 random bytes, sends them in hex to /tavik-ping
 * and compares the reply with what respostaPing yields for its own reading of the key; tavikPing
 * is the answering end. Both ends get the key through chavePorta, which reads the file at each
 * call and creates it when absent, so that file is what the two processes must share.
 */
#include "shell/porta.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/arquivo.hpp"
#include "base/arquivo_sistema.hpp"
#include "base/http_cliente.hpp"
#include "base/log.hpp"
#include "base/resumo.hpp"
#include "base/texto.hpp"
#include "base/descritor.hpp"

namespace fs = std::filesystem;

namespace {
int valorHex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Exactly 64 lower-case hex digits, else nothing.
std::optional<std::string> desafioDe(std::string_view d) {
  if (d.size() != 64) return std::nullopt;
  std::string b;
  for (size_t i = 0; i < 64; i += 2) {
    int a = valorHex(d[i]), c = valorHex(d[i + 1]);
    if (a < 0 || c < 0) return std::nullopt;
    // Two digits make one byte: "7f" gives 7 * 16 + 15 = 127, so 64 digits become 32 raw bytes.
    b += char(a * 16 + c);
  }
  return b;
}

// A new key in a temporary file, put in place without ever replacing a key that another
// process put there first.
Resultado<void> criarChave(const fs::path& base, const fs::path& destino) {
  unsigned char b[32];
  if (RAND_bytes(b, sizeof b) != 1) return falha("não consegui sortear a chave da porta");
  if (auto r = criarPasta(textoDoCaminho(base)); !r) return r;
  unsigned char s[8];
  RAND_bytes(s, sizeof s);
  fs::path tmp = base / caminhoFs(".porta-" + hexMinusculo(s, sizeof s) + ".tmp");
  // only this user may read the key: the proof rests on that
  Descritor fd(criarArquivoPrivado(textoDoCaminho(tmp)));
  if (!fd) return falha("open " + textoDoCaminho(tmp) + ": " + textoErrno(errno));
  Resultado<void> r;
  if (::write(fd.get(), b, sizeof b) != ssize_t(sizeof b)) r = falha("write " + textoDoCaminho(tmp) + ": " + textoErrno(errno));
  // Synced before the final name is given, so that name does not point at key bytes still waiting
  // in memory.
  if (r && ::fsync(fd.get()) != 0) r = falha("sync " + textoDoCaminho(tmp) + ": " + textoErrno(errno));
  if (int e = fd.fechar(); e != 0 && r) r = falha("close " + textoDoCaminho(tmp) + ": " + textoErrno(e));
  // EEXIST counts as success: another process published first, its key stays, and chavePorta reads
  // the file again instead of using b.
  if (r && publicarSemSubstituir(textoDoCaminho(tmp), textoDoCaminho(destino)) != 0 && errno != EEXIST &&
      substituirArquivo(textoDoCaminho(tmp), textoDoCaminho(destino)) != 0)
    r = falha("rename " + textoDoCaminho(tmp) + " " + textoDoCaminho(destino) + ": " + textoErrno(errno));
  apagarArquivo(textoDoCaminho(tmp));
  return r;
}
}  // namespace

Resultado<std::string> chavePorta(const std::string& base) {
  fs::path arq = caminhoFs(base) / "porta.chave";
  for (int tentativa = 1; tentativa <= 20; ++tentativa) {
    auto lido = lerArquivo(textoDoCaminho(arq));
    if (lido && lido->size() == 32) return *lido;
    // Only a missing file leads on to a new key; any other read error ends here and leaves the
    // existing file alone.
    if (!lido && lido.error().tipo != TipoErro::naoExiste) return std::unexpected(lido.error());
    // A file of the wrong size is waited for on attempts 1 to 5, 50 ms each, and deleted and
    // remade from attempt 6.
    if (lido) {
      // another process may be replacing it: give it a moment before taking over
      if (tentativa <= 5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      apagarArquivo(textoDoCaminho(arq));
    }
    // The new key is not returned from here: the next turn reads the file, so processes racing to
    // create it settle on the one published.
    if (auto r = criarChave(caminhoFs(base), arq); !r) return std::unexpected(r.error());
  }
  return falha("não consegui ler a chave da porta do Tavik");
}

std::string respostaPing(std::string_view chave, std::string_view desafio) {
  std::string dados(rotuloPorta);
  dados.append(desafio);
  return hexHMACSHA256(chave, dados);
}

Manipulador tavikPing(const std::string& base) {
  return [base](Pedido& p, Resposta& r) {
    std::string d = p.parametro("d");
    if (d.empty()) return r.set_content("tavik", "text/plain; charset=utf-8");
    auto desafio = desafioDe(d);
    if (!desafio) return textoResp(r, 400, "pedido inválido");
    auto chave = chavePorta(base);
    if (!chave) {
      logar("porta: {}", chave.error().msg);
      return textoResp(r, 500, "sem chave");
    }
    r.set_header("Cache-Control", "no-store");
    r.set_content(respostaPing(*chave, *desafio), "text/plain; charset=utf-8");
  };
}

int provarPorta(const std::string& endereco, const std::string& base, std::chrono::milliseconds tempo) {
  unsigned char b[32];
  if (RAND_bytes(b, sizeof b) != 1) {
    logar("porta: não consegui sortear o desafio");
    return 2;
  }
  PedidoHTTP p;
  p.url = "http://" + endereco + "/tavik-ping?d=" + hexMinusculo(b, sizeof b);
  p.tempoTotal = tempo;
  std::string corpo;
  bool leuTudo = false;
  // only the first 256 bytes count; the answer is far shorter
  p.receber = [&](const char* d, size_t n) {
    // Takes only what still fits: with 250 bytes held and 100 arriving, 6 are appended.
    corpo.append(d, std::min(n, 256 - corpo.size()));
    leuTudo = corpo.size() >= 256;
    return !leuTudo;
  };
  auto resp = pedirHTTP(p);
  // Returning false above stops the transfer, which can look like a failed request; leuTudo shows
  // that something did answer, so the result is 2 and not 0.
  if (!resp && !leuTudo) return 0;
  auto chave = chavePorta(base);
  if (!chave) {
    logar("porta: {}", chave.error().msg);
    return 2;
  }
  std::string esperado = respostaPing(*chave, std::string_view(reinterpret_cast<char*>(b), sizeof b));
  std::string_view veio = aparar(corpo);
  // The sizes must match before CRYPTO_memcmp, which reads esperado.size() bytes from both sides.
  bool certo = resp && resp->status == 200 && veio.size() == esperado.size() &&
               CRYPTO_memcmp(veio.data(), esperado.data(), esperado.size()) == 0;
  return certo ? 1 : 2;
}
