/*
 * Decides which files the cloud backup covers and which paths are acceptable. cnRaizes names the
 * root folders, and cnListarPulos walks one of them, leaving out hidden, temporary and excluded
 * names and noting what it could not read. cnAssinatura runs both and hashes the names, sizes and
 * times found, so that a change shows without reading any contents. cnCaminhoValido works on text
 * alone and does not touch the disk.
 */
#include "backup/copia_nuvem_raizes.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unicode/ucasemap.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "data/pasta_conta.hpp"
#include "base/arquivo_sistema.hpp"
#include "base/resumo.hpp"
#include "base/texto.hpp"

namespace {
// Both tables are compared with a name already in lower case, so a new entry has to be written in
// lower case or it will never match.
constexpr std::array<std::string_view, 5> prefixosFora = {
    "perfil-", "tavik.log", "dados-antes", ".restaurando", "antes da restauração"};
// These match the whole name. Lower-casing keeps accents, which is why the backups folder is
// listed both with and without them.
constexpr std::array<std::string_view, 26> nomesFora = {
    "ia", "voz", "conta", "envio", "nuvem", "contas", "rede.json", "tolvi.json", "dados.json",
    "atualizacao", "copias.json", "janela.json", "gagenda.json", "sessao.chave", "instalacao.id",
    "rede-cert.pem", "whatsapp.json", "rede-chave.pem", "tolvi-fila.json", "tolvi-idem.json",
    "iniciar-com-windows", "voz-aprendidas.json", "copias de seguranca", "dados-anterior.json",
    "cópias de segurança", "gagenda-computador.id"};

bool pular(std::string_view raiz, std::string_view nome, bool direto) {
  if (nome.starts_with(".")) return true;
  // no letter outside ASCII lower-cases to "t", "m" or "p": ASCII suffices for the ending
  if (nome.size() >= 4 && minusculas(nome.substr(nome.size() - 4)) == ".tmp") return true;
  // The exclusions hold only directly under the "tavik" root: "conta" there is left out, while
  // "fotos/conta" is kept.
  return raiz == "tavik" && direto && cnForaDaCopia(nome);
}

// Depth-first through an open folder; rel is its path under the root ("" for the root).
void andar(const std::string& raiz, const std::string& pasta, const Diretorio& d, const std::string& rel,
           cnLista& r) {
  std::vector<std::string> nomes;
  // A folder that cannot be listed is noted by its own path; for the root that is "", which
  // cnListarPulos turns into an error.
  if (nomesEm(d, nomes) != 0) r.pulos.push_back(rel);
  std::sort(nomes.begin(), nomes.end());
  for (const auto& nome : nomes) {
    if (pular(raiz, nome, rel.empty())) continue;
    std::string sub = rel.empty() ? nome : rel + "/" + nome;
    InfoEntrada info;
    if (infoEm(d, nome, info) != 0) {
      r.pulos.push_back(sub);
      continue;
    }
    if (info.tipo == TipoEntrada::pasta) {
      Diretorio f = abrirDiretorioEm(d, nome);
      if (!f) {
        r.pulos.push_back(sub);
        continue;
      }
      andar(raiz, pasta, f, sub, r);
    } else if (info.tipo == TipoEntrada::arquivo) {
      // An entry that is neither a folder nor a plain file falls through and is not noted as
      // skipped.
      r.arquivos.push_back({raiz, sub, pasta + "/" + sub, info.tamanho, info.modificadoNs});
    }
  }
}

// Windows device names: a file named so (with any ending) cannot be written there.
bool nomeDeDispositivo(std::string_view nome) {
  // Cuts at the first dot or colon and then drops trailing spaces: "COM1 .txt" becomes "com1" and
  // is refused, while "com10" leaves "10" after the prefix and passes.
  nome = nome.substr(0, nome.find_first_of(".:"));
  while (!nome.empty() && nome.back() == ' ') nome.remove_suffix(1);
  std::string m = minusculas(nome);
  if (m == "con" || m == "prn" || m == "aux" || m == "nul" || m == "conin$" || m == "conout$") return true;
  if (!m.starts_with("com") && !m.starts_with("lpt")) return false;
  std::string_view resto = std::string_view(m).substr(3);
  // The superscript digits ¹, ² and ³ in UTF-8, which Windows also accepts as port numbers.
  return (resto.size() == 1 && resto[0] >= '1' && resto[0] <= '9') || resto == "\xc2\xb9" ||
         resto == "\xc2\xb2" || resto == "\xc2\xb3";
}
}  // namespace

// Returns the text unchanged when ICU fails, so callers always have something to compare.
std::string minusculasUnicode(std::string_view s) {
  // a map per call, not one kept per thread: the Windows build frees a thread's thread_local
  // storage before their destructors run, and a walk's thread crashed as it ended
  UErrorCode e0 = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> mapa(ucasemap_open("", 0, &e0), &ucasemap_close);
  if (U_FAILURE(e0) || !mapa) return std::string(s);
  std::string r(s.size() * 2 + 8, '\0');
  UErrorCode e = U_ZERO_ERROR;
  int32_t n = ucasemap_utf8ToLower(mapa.get(), r.data(), int32_t(r.size()), s.data(), int32_t(s.size()), &e);
  // ICU has returned the length it needs in n, so the second call fits exactly.
  if (e == U_BUFFER_OVERFLOW_ERROR) {
    r.assign(size_t(n), '\0');
    e = U_ZERO_ERROR;
    n = ucasemap_utf8ToLower(mapa.get(), r.data(), int32_t(r.size()), s.data(), int32_t(s.size()), &e);
  }
  if (U_FAILURE(e)) return std::string(s);
  r.resize(size_t(n));
  return r;
}

std::vector<cnRaiz> cnRaizes(const cnEstado& estado) {
  std::vector<cnRaiz> r = {{"tavik", pastaDados()}};
  // The other two roots are left out by this setting, or when their hook is not set or answers an
  // empty path.
  if (estado.semSensores) return r;
  auto pegar = [](const std::function<std::string()>& f) { return f ? f() : std::string(); };
  if (std::string s = pegar(gancho::soproRaiz); !s.empty()) r.push_back({"sopro", s});
  if (std::string n = pegar(gancho::npRaiz); !n.empty()) r.push_back({"nanopix", n});
  return r;
}

bool cnForaDaCopia(std::string_view nome) {
  std::string m = minusculasUnicode(nome);
  for (auto p : prefixosFora)
    if (m.starts_with(p)) return true;
  return std::find(nomesFora.begin(), nomesFora.end(), m) != nomesFora.end();
}

// Fails only when the root itself cannot be opened or listed; trouble deeper down stays in pulos
// for the caller to judge.
Resultado<cnLista> cnListarPulos(const std::string& raiz, const std::string& pasta) {
  Diretorio d = abrirDiretorio(pasta);
  if (!d) return falha(fmt::format("não consegui ler a pasta {}: {}", pasta, std::strerror(errno)));
  cnLista r;
  andar(raiz, pasta, d, "", r);
  if (std::find(r.pulos.begin(), r.pulos.end(), "") != r.pulos.end())
    return falha(fmt::format("não consegui ler a pasta {}", pasta));
  // The walk's order is not the order of whole paths: it yields "a/x" before "a.txt", but '.'
  // sorts before '/', so here "a.txt" comes first.
  std::sort(r.arquivos.begin(), r.arquivos.end(), [](const cnInfo& a, const cnInfo& b) { return a.C < b.C; });
  return r;
}

std::string cnAssinatura(const cnEstado& estado) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> c(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!c || EVP_DigestInit_ex(c.get(), EVP_sha256(), nullptr) != 1) std::abort();
  auto linha = [&](const std::string& s) { EVP_DigestUpdate(c.get(), s.data(), s.size()); };
  struct stat st {};
  // Added by hand because nomesFora keeps it out of the listing. When it is missing no line is
  // added, so its appearance changes the signature too.
  std::string dados = pastaDados() + "/dados.json";
  if (::stat(dados.c_str(), &st) == 0)
    linha(fmt::format("dados {} {}\n", int64_t(st.st_size), modificadoNs(st)));
  for (const auto& raiz : cnRaizes(estado)) {
    auto l = cnListarPulos(raiz.Nome, raiz.Caminho);
    // A root that cannot be read adds nothing to the hash, and the others still count.
    if (!l) continue;
    for (const auto& a : l->arquivos) linha(fmt::format("{}/{} {} {}\n", a.R, a.C, a.T, a.M));
  }
  unsigned char d[32];
  unsigned n = 0;
  EVP_DigestFinal_ex(c.get(), d, &n);
  return hexMinusculo(d, 32);
}

bool cnCaminhoValido(std::string_view raiz, std::string_view c) {
  if (raiz != "tavik" && raiz != "sopro" && raiz != "nanopix") return false;
  if (c.empty() || c.front() == '/' || !utf8Valido(c)) return false;
  // The length is given because the set contains a NUL, which would otherwise end the literal
  // early.
  if (c.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return false;
  size_t i = 0;
  for (;;) {
    size_t j = c.find('/', i);
    std::string_view seg = c.substr(i, j == std::string_view::npos ? c.npos : j - i);
    // Checked for each segment, so "a//b", "a/" and "a/../b" all fail, as does a device name in
    // the middle of a path.
    if (seg.empty() || seg == "." || seg == ".." || nomeDeDispositivo(seg)) return false;
    if (j == std::string_view::npos) return true;
    i = j + 1;
  }
}
