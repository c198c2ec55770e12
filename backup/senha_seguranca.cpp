/*
 * Judges a proposed security password and keeps a salted Argon2id digest of the account password,
 * so the two can be compared without storing the account password itself. senhaNormal reduces text
 * to plain letters and digits, and senhaComum tests that form against a word list and simple
 * patterns. senhaSegProblema joins length, commonness and the account comparison into one reason,
 * which the route returns. The digest file links guardarResumoConta, which writes it, to
 * senhaIgualDaConta, which recomputes it with the stored salt.
 */
#include "backup/senha_seguranca.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/base64.hpp"
#include "cloud/conta.hpp"
#include "cloud/copia_nuvem_cripto.hpp"
#include "data/pasta_conta.hpp"
#include "plataforma/segredos.hpp"
#include "base/arquivo.hpp"
#include "base/log.hpp"
#include "base/resposta.hpp"
#include "base/texto.hpp"

namespace {
// Compared with senhaNormal's output, so an entry with a capital, accent or space would never
// match. Short words count too: "Flamengo2024" has 12 characters but is refused once its outer
// digits go.
constexpr std::array<std::string_view, 87> comuns = {
    // password words
    "senha", "minhasenha", "senhaforte", "senhasegura", "novasenha", "password", "passw0rd", "mypassword",
    "segredo", "secret", "iloveyou", "sunshine", "dragon", "monkey", "welcome", "bemvindo",
    // keyboard rows and the first letters
    "qwerty", "qwertyuiop", "asdfgh", "asdfghjkl", "zxcvbnm", "qazwsx", "1qaz2wsx", "qwe123", "abc123", "abcabc",
    // administrative words
    "admin", "administrador", "administrator", "root", "usuario", "user", "login", "acesso", "master",
    "sistema", "suporte", "teste", "padrao",
    // the product's name
    "tavik", "tavikapp",
    // dental and clinic words
    "dentista", "odonto", "odontologia", "clinica", "consultorio", "sorriso", "dente", "endodontia",
    "implante", "ortodontia", "paciente", "recepcao",
    // football clubs
    "flamengo", "corinthians", "palmeiras", "saopaulo", "vasco", "gremio", "internacional", "cruzeiro",
    "atletico", "santos", "botafogo", "fluminense",
    // religious, family and affection words
    "jesus", "deus", "deusefiel", "jesuscristo", "aleluia", "familia", "teamo", "meuamor", "amor",
    "princesa", "felicidade", "mamae", "papai",
    // changing or forgetting a password
    "mudar", "mudarsenha", "trocar", "trocarsenha", "esqueci", "esqueciasenha", "naosei", "changeme", "letmein",
};

const char* const msgCurta =
    "A senha de segurança precisa de 12 ou mais caracteres. Uma frase curta que só você saiba serve bem (ex.: "
    "três palavras separadas por espaço).";
const char* const msgComum =
    "Essa senha é comum demais e se adivinha fácil. Escolha outra, de preferência uma frase que só você saiba.";
const char* const msgDaConta =
    "A senha de segurança não pode ser a mesma senha da conta do Tavik: o serviço recebe a senha da conta ao "
    "entrar e não pode ter a que abre os dados. Escolha outra.";

// Argon2id of the account password: 2 passes, 32 MiB, 2 lanes, 32 bytes.
std::optional<std::string> resumo(std::string_view senha, std::string_view sal) {
  std::string h(32, '\0');
  // Both the stored digest and the candidate come from these settings; after a change here,
  // digests already on disk no longer match until guardarResumoConta writes a new one.
  if (argon2id_hash_raw(2, 32768, 2, senha.data(), senha.size(), sal.data(), sal.size(), h.data(), h.size()) !=
      ARGON2_OK)
    return std::nullopt;
  return h;
}

bool listada(std::string_view s) { return std::find(comuns.begin(), comuns.end(), s) != comuns.end(); }

bool digito(char c) { return c >= '0' && c <= '9'; }

// Each character the next (passo 1) or the previous (-1) one; digits wrap around.
bool sequencia(std::string_view s, int passo) {
  // A single character passes, as the loop never runs. For digits the +10 keeps the remainder from
  // going negative: 9 going up gives (9+1+10)%10 = 0, and 0 going down gives (0-1+10)%10 = 9.
  // Letters do not wrap, and a letter beside a digit breaks the run.
  for (size_t i = 1; i < s.size(); ++i) {
    char a = s[i - 1], b = s[i];
    if (digito(a) && digito(b)) {
      if ((a - '0' + passo + 10) % 10 != b - '0') return false;
    } else if (digito(a) || digito(b) || b - a != passo) {
      return false;
    }
  }
  return true;
}

// Tries each piece length k that divides the text, comparing with the first k characters:
// "abcabcabcabc" fails at 1 and 2 and matches at 3. One character alone gives false, since k stops
// at half the length.
bool pedacoRepetido(std::string_view s) {
  for (size_t k = 1; k <= s.size() / 2; ++k) {
    if (s.size() % k != 0) continue;
    bool igual = true;
    for (size_t i = k; i < s.size() && igual; ++i) igual = s[i] == s[i % k];
    if (igual) return true;
  }
  return false;
}
}  // namespace

std::span<const std::string_view> senhasComuns() { return comuns; }

std::string senhaNormal(std::string_view senha) {
  UErrorCode e = U_ZERO_ERROR;
  int32_t n = 0;
  // Called without a buffer just to learn the length, so the overflow error is the expected
  // outcome. Malformed UTF-8 becomes U+FFFD, which the last filter drops.
  u_strFromUTF8WithSub(nullptr, 0, &n, senha.data(), int32_t(senha.size()), 0xFFFD, nullptr, &e);
  if (e != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(e)) return "";
  std::vector<UChar> u(size_t(n) + 1);
  e = U_ZERO_ERROR;
  u_strFromUTF8WithSub(u.data(), int32_t(u.size()), &n, senha.data(), int32_t(senha.size()), 0xFFFD, nullptr, &e);
  if (U_FAILURE(e)) return "";
  // lower case may grow the text (at most three units for one)
  std::vector<UChar> min(size_t(n) * 3 + 1);
  e = U_ZERO_ERROR;
  int32_t m = u_strToLower(min.data(), int32_t(min.size()), u.data(), n, "", &e);
  if (U_FAILURE(e)) return "";
  const UNormalizer2* nfd = unorm2_getNFDInstance(&e);
  if (U_FAILURE(e)) return "";
  std::vector<UChar> dec(size_t(m) * 4 + 1);
  int32_t d = unorm2_normalize(nfd, min.data(), m, dec.data(), int32_t(dec.size()), &e);
  if (U_FAILURE(e)) return "";
  std::string r;
  // Decomposition split ã into a plain a and a mark, so dropping the mark keeps the letter: "Ação
  // 1!" gives "acao1".
  for (int32_t i = 0; i < d; ++i)
    if ((dec[size_t(i)] >= 'a' && dec[size_t(i)] <= 'z') || (dec[size_t(i)] >= '0' && dec[size_t(i)] <= '9'))
      r += char(dec[size_t(i)]);
  return r;
}

bool senhaComum(std::string_view senha) {
  std::string n = senhaNormal(senha);
  // Empty covers both an ICU failure and text with no basic Latin letter or digit; both count as
  // common.
  if (n.empty() || listada(n)) return true;
  std::string_view meio = n;
  while (!meio.empty() && digito(meio.front())) meio.remove_prefix(1);
  while (!meio.empty() && digito(meio.back())) meio.remove_suffix(1);
  // Empty here means digits only, so a long number is refused whatever its order.
  if (meio.empty() || listada(meio)) return true;
  return sequencia(n, 1) || sequencia(n, -1) || pedacoRepetido(n);
}

std::string senhaSegProblema(std::string_view senha) {
  if (pontosDeCodigo(senha) < 12) return msgCurta;
  if (senhaComum(senha)) return msgComum;
  // Last because it reads a file and may run Argon2, while the checks above work on the text
  // alone.
  if (senhaIgualDaConta(senha)) return msgDaConta;
  return "";
}

std::string arqResumoConta() { return pastaBase() + "/Conta/senha-conta.resumo"; }

void guardarResumoConta(const std::string& conta, const std::string& senha) {
  if (conta.empty() || senha.empty()) return;
  auto sal = bytesAleatorios(16);
  if (!sal) {
    logar("senha de segurança: {}", sal.error().msg);
    std::abort();  // no secure random source: nothing here can be trusted
  }
  auto h = resumo(senha, *sal);
  if (!h) return;
  json j = {{"conta", conta}, {"sal", base64Codificar(*sal)}, {"h", base64Codificar(*h)}};
  auto protegido = guardarSegredo(j.dump());
  if (!protegido) return;
  std::string arq = arqResumoConta();
  if (!criarPasta(arq.substr(0, arq.rfind('/')))) return;
  (void)escreverAtomico(arq, *protegido);
}

bool senhaIgualDaConta(std::string_view senha) {
  auto bytes = lerArquivo(arqResumoConta());
  if (!bytes) return false;
  auto texto = abrirSegredo(aparado(*bytes));
  if (!texto) return false;
  auto j = jsonDecodificar(*texto);
  std::string conta, sal64, h64;
  if (!j || !j->is_object() || !membro(*j, "conta", conta) || !membro(*j, "sal", sal64) || !membro(*j, "h", h64))
    return false;
  std::string atual;
  {
    // Only the copy is made under the lock, so the Argon2 run below does not hold up other users
    // of contaTrava.
    std::lock_guard g(contaTrava);
    atual = contaLer().conta;
  }
  if (atual.empty() || atual != conta) return false;
  auto sal = base64Decodificar(sal64);
  auto h = base64Decodificar(h64);
  // The comparison below reads 32 bytes from both sides, so a stored digest of another length must
  // stop here.
  if (!sal || !h || h->size() != 32) return false;
  auto candidato = resumo(senha, *sal);
  return candidato && CRYPTO_memcmp(candidato->data(), h->data(), 32) == 0;
}

void senhaNovaConferirRota(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  auto corpo = corpoJSON(p, r, 4096);
  if (!corpo) return;
  std::string senha;
  if (!corpo->is_object() || !membroSemCaixa(*corpo, "senha", senha)) return textoResp(r, 400, "pedido inválido");
  // A refused password is still a 200, with the reason in "erro"; 400 is kept for a malformed
  // request.
  jsonResp(r, 200, json{{"erro", senhaSegProblema(senha)}});
}
