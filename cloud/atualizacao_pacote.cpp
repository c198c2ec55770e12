// Verifying a downloaded package (digest, signature, the build and edition in its ZIP comment)
// and extracting the Windows installer from it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include "cloud/atualizacao.hpp"
#include "base/arquivo.hpp"
#include "base/config.hpp"
#include "base/resumo.hpp"
#include "base/descritor.hpp"

namespace {
// Compared byte for byte with the raw entry name in atuExtrair, so an entry inside a folder of the
// ZIP or in another letter case is not found.
constexpr std::string_view nomeInstalador = "Tavik-Instalador.exe";
// 2 GiB, 2,147,483,648 bytes. The cast comes before the shift because the value does not fit a
// 32-bit int.
constexpr int64_t maxInstalador = int64_t(2) << 30;

// The value of the comment's first line "<chave>=<valor>" whose value has the given form.
std::string linhaDoComentario(std::string_view comentario, const std::regex& forma) {
  // The pattern must have one capture group and match the whole line, so trailing blanks make a
  // line fail. For "tavik-build=412\r\ntavik-edicao=consultorio" and the build pattern, the first
  // line loses its '\r' and gives "412".
  while (!comentario.empty()) {
    size_t fim = comentario.find('\n');
    std::string linha(comentario.substr(0, fim));
    // A last line without '\n' leaves fim at npos; emptying the view then ends the loop.
    comentario = fim == std::string_view::npos ? std::string_view() : comentario.substr(fim + 1);
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    std::smatch m;
    if (std::regex_match(linha, m, forma)) return m[1].str();
  }
  return "";
}

// Only the "consultorio" edition is told apart: its packages install only there.
std::string reduzirEdicao(std::string_view e) { return e == "consultorio" ? "consultorio" : ""; }

// The quotes keep an empty edition visible in the error text.
std::string citado(const std::string& s) { return "\"" + s + "\""; }

std::string erroZip(int codigo) {
  zip_error_t ze;
  zip_error_init_with_code(&ze, codigo);
  // The text is copied before zip_error_fini, which may free the string that zip_error_strerror
  // returned.
  std::string r = zip_error_strerror(&ze);
  zip_error_fini(&ze);
  return r;
}

// Copies the entry to the open file, at most the limit, feeding the hasher.
Resultado<void> copiarEntrada(zip_file_t* entrada, int fd, const std::string& nome, Resumidor& r) {
  std::string buf(1 << 16, '\0');
  int64_t copiados = 0;
  while (copiados < maxInstalador) {
    // The second bound shortens the last read, so the bytes written never pass maxInstalador.
    zip_int64_t n = zip_fread(entrada, buf.data(), std::min<int64_t>(buf.size(), maxInstalador - copiados));
    if (n < 0) return falha(zip_file_strerror(entrada));  // a bad CRC-32 shows here, at the end
    if (n == 0) break;
    if (auto w = escreverTudo(fd, std::string_view(buf.data(), size_t(n)), nome); !w) return w;
    r.atualizar(buf.data(), size_t(n));
    copiados += n;
  }
  return {};
}
}  // namespace

PacoteAberto::~PacoteAberto() {
  // zip_discard closes the archive without writing anything back, which suits a package that is
  // only read.
  if (zip_) zip_discard(zip_);
}

int64_t buildDoZip(std::string_view comentario) {
  static const std::regex forma("tavik-build=([0-9]{1,7})");
  std::string v = linhaDoComentario(comentario, forma);
  // At most seven digits reach stoll, so it cannot overflow. A comment without a build line gives
  // 0, which atuAbrirConferido compares like a build number.
  return v.empty() ? 0 : std::stoll(v);
}

std::string edicaoDoZip(std::string_view comentario) {
  static const std::regex forma("tavik-edicao=([a-z]{1,20})");
  return linhaDoComentario(comentario, forma);
}

// The ZIP is parsed only after the SHA-256 and the signature have matched the file's bytes. A
// digest mismatch is a plain Erro, while a wrong signature, an unopenable archive, another build
// or another edition goes through erroAssinatura; instalar answers the two kinds differently, so
// keep them apart.
Resultado<PacoteAberto> atuAbrirConferido(const std::string& dir, const std::string& sha256,
                                          const std::string& assinatura, int64_t build,
                                          const std::vector<std::string>& chaves) {
  auto sig = atuAssinatura(assinatura, chaves);
  if (!sig) return std::unexpected(sig.error());
  std::string caminho = arqZip(dir);
  Descritor fd(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return falha(errno == ENOENT ? TipoErro::naoExiste : TipoErro::geral,
                        "open " + caminho + ": " + textoErrno(errno));

  // one read feeds both digests; the archive is then opened from the same open file
  auto resumo = Resumidor::sha256();
  auto resumoAssin = sig->novoResumo();
  std::string buf(1 << 16, '\0');
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    // A read interrupted by a signal has consumed nothing and is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(Erro("read " + caminho + ": " + textoErrno(errno)));
    if (n == 0) break;
    resumo.atualizar(buf.data(), size_t(n));
    resumoAssin.atualizar(buf.data(), size_t(n));
  }
  // Compared as text, so the expected digest must be in lower-case hexadecimal.
  if (hexMinusculo(resumo.final()) != sha256) return std::unexpected(Erro("o arquivo baixado não confere (SHA-256)"));
  if (auto ok = sig->conferirResumo(resumoAssin.final()); !ok) return std::unexpected(erroAssinatura(ok.error().msg));

  ::lseek(fd.get(), 0, SEEK_SET);
  int codigo = 0;
  zip_t* z = zip_fdopen(fd.get(), 0, &codigo);
  if (!z) return std::unexpected(erroAssinatura("o .zip assinado não abre: " + erroZip(codigo)));
  // On success libzip has taken over the descriptor and closes it itself; without letting go here
  // it would be closed twice.
  fd.soltar();
  PacoteAberto pacote(z);  // owns the file from here on

  int tam = 0;
  // The length comes from tam, not from a terminator, and the raw flag keeps libzip from
  // converting the bytes. An archive without a comment becomes an empty view, hence build 0 and no
  // edition.
  const char* c = zip_get_archive_comment(z, &tam, ZIP_FL_ENC_RAW);
  std::string_view comentario = c ? std::string_view(c, size_t(tam)) : std::string_view();
  if (int64_t b = buildDoZip(comentario); b != build)
    return falha(erroAssinatura("o .zip assinado é do build " + std::to_string(b) + ", mas foi anunciado como build " +
                                std::to_string(build)));
  // Both sides are reduced before they are compared. A "consultorio" package on another edition
  // compares "consultorio" with "" and is refused, and so is the reverse; two other editions both
  // become "" and pass.
  std::string doPacote = reduzirEdicao(edicaoDoZip(comentario)), doPrograma = reduzirEdicao(edicao);
  if (doPacote != doPrograma)
    return falha(erroAssinatura("o .zip assinado é da edição " + citado(doPacote) + ", e este Tavik é da edição " +
                                citado(doPrograma)));
  return pacote;
}

// Failures of the check pass through unchanged, while failures of the extraction are wrapped with
// errExtracao and keep the original as causa. instalar relies on that detail to tell a good
// package that could not be unpacked from one that must be downloaded again.
Resultado<std::string> atuConferirEExtrair(const std::string& dir, const std::string& sha256,
                                           const std::string& assinatura, int64_t build,
                                           const std::vector<std::string>& chaves) {
  auto pacote = atuAbrirConferido(dir, sha256, assinatura, build, chaves);
  if (!pacote) return std::unexpected(pacote.error());
  auto r = atuExtrair(*pacote, dir);
  if (r) return r;
  Erro e("não consegui tirar o instalador do .zip: " + r.error().msg);
  e.detalhe = errExtracao{};
  e.causa = std::make_shared<const Erro>(r.error());
  return falha(std::move(e));
}

// Writes the installer under a temporary name, looks at its first bytes and then renames it, so a
// partial copy never carries the final name. The archive must come from atuAbrirConferido, since
// nothing here looks at the signature again.
Resultado<std::string> atuExtrair(const PacoteAberto& pacote, const std::string& dir) {
  zip_t* z = pacote.zip();
  zip_int64_t total = zip_get_num_entries(z, 0), indice = -1;
  // The loop stops at the first entry with the name; a later duplicate is ignored.
  for (zip_int64_t i = 0; i < total && indice < 0; ++i) {
    const char* nome = zip_get_name(z, zip_uint64_t(i), ZIP_FL_ENC_RAW);
    if (nome && nome == nomeInstalador) indice = i;
  }
  if (indice < 0) return falha("o .zip não tem o Tavik-Instalador.exe");
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(z, zip_uint64_t(indice), 0, &st) != 0) return falha(zip_strerror(z));
  // The size is meaningful only when its valid bit is set. This refuses a declared oversize before
  // anything is written; copiarEntrada counts the real bytes as well.
  if ((st.valid & ZIP_STAT_SIZE) && st.size > zip_uint64_t(maxInstalador)) return falha("instalador grande demais");

  zip_file_t* entrada = zip_fopen_index(z, zip_uint64_t(indice), 0);
  if (!entrada) return falha(zip_strerror(z));
  // Declared after the archive is in hand, so each return below closes the entry while the archive
  // is still open.
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> fecharEntrada(entrada, &zip_fclose);
  if (auto p = criarPasta(pastaAtualizacao() + "/" + dir); !p) return std::unexpected(p.error());

  std::string final = arqInstalador(dir), tmp = final + ".tmp";
  // O_TRUNC discards what an interrupted run left, O_NOFOLLOW refuses a symbolic link under this
  // name, and 0600 keeps the file to its owner.
  Descritor fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return falha("open " + tmp + ": " + textoErrno(errno));
  auto resumo = Resumidor::sha256();
  auto copia = copiarEntrada(entrada, fd.get(), tmp, resumo);
  // A write error may surface only at close. It is reported only if the copy itself went well, so
  // the earlier error is not overwritten.
  if (int e = fd.fechar(); e != 0 && copia) copia = falha("close " + tmp + ": " + textoErrno(e));
  if (!copia) {
    std::remove(tmp.c_str());
    return std::unexpected(copia.error());
  }

  // Windows executables begin with the letters "MZ". A file shorter than two bytes fails the read
  // count and is rejected too. The file is opened again because fd was write-only.
  char mz[2] = {};
  Descritor leitura(::open(tmp.c_str(), O_RDONLY | O_CLOEXEC));
  bool windows = leitura && ::read(leitura.get(), mz, 2) == 2 && mz[0] == 'M' && mz[1] == 'Z';
  leitura.fechar();
  if (!windows) {
    std::remove(tmp.c_str());
    return falha("o .zip não tem um instalador do Windows");
  }

  std::remove(final.c_str());
  if (std::rename(tmp.c_str(), final.c_str()) != 0) {
    // The error is built before std::remove, which may change errno.
    Erro e("rename " + tmp + ": " + textoErrno(errno));
    std::remove(tmp.c_str());
    return falha(std::move(e));
  }
  // The digest of the bytes as they were fed to the file, not of a second read. instalar hands it
  // to atuCopiaPrivada, where a later change on disk shows as a mismatch.
  return hexMinusculo(resumo.final());
}
