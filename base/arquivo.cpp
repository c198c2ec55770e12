/*
 * Reads whole files, and replaces files so that the target holds the old content or the new, not a
 * half-written one. A write goes to a temporary in the target's own folder, is flushed, and is
 * then moved over the target. escreverAtomico is the one-piece case of escreverAtomicoEmPedacos,
 * whose producer reaches escreverTudo through a callback. Temporary names share one pattern, by
 * which limparTemporariosAtomicos finds what earlier runs left.
 */
#include "base/arquivo.hpp"
#include "base/arquivo_pedacos.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "base/arquivo_sistema.hpp"
#include "base/falhas.hpp"
#include "base/descritor.hpp"

namespace fs = std::filesystem;

std::string textoErrno(int e) { return std::strerror(e); }

fs::path caminhoFs(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

std::string textoDoCaminho(const fs::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// Builds the path part by part: "a/b/c" tries a, a/b, then a/b/c. EEXIST is accepted because
// another thread or process may create the folder between the test and the call. An empty path
// succeeds.
Resultado<void> criarPasta(const std::string& caminho) {
  if (caminho.empty()) return {};
  std::error_code ec;
  fs::path atual;
  for (const auto& parte : caminhoFs(caminho)) {
    atual /= parte;
    if (fs::is_directory(atual, ec)) continue;
    if (criarUmaPasta(textoDoCaminho(atual)) != 0 && errno != EEXIST)
      return falha("não consegui criar a pasta " + textoDoCaminho(atual) + ": " + textoErrno(errno));
  }
  return {};
}

Resultado<std::string> lerArquivo(const std::string& caminho) {
  Descritor fd(abrirArquivo(caminho, O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // Saved first, since building the message may change errno.
    int e = errno;
    return falha(e == ENOENT ? TipoErro::naoExiste : TipoErro::geral,
                 "open " + caminho + ": " + textoErrno(e));
  }
  std::string dados;
  // one allocation of the file's size: growing by doubling would hold up to twice a large file
  if (struct stat st {}; ::fstat(fd.get(), &st) == 0 && st.st_size > 0) dados.reserve(size_t(st.st_size) + 1);
  char buf[65536];
  // Reads until end of file and not up to the fstat size, which only guides the reservation: the
  // file may change length meanwhile.
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return falha("read " + caminho + ": " + textoErrno(errno));
    }
    if (n == 0) break;
    dados.append(buf, size_t(n));
  }
  return dados;
}

namespace {
constexpr std::string_view prefixoTemporario = ".dados-", sufixoTemporario = ".tmp";

// Taken when the program's files are loaded, before any thread of it writes.
const std::filesystem::file_time_type inicioDoProcesso = std::filesystem::file_time_type::clock::now();

std::string nomeTemporario(const fs::path& pasta) {
  // One generator for each thread, so naming needs no lock. A number may repeat; O_EXCL catches
  // that when a named temporary is opened.
  thread_local std::mt19937_64 gerador{std::random_device{}()};
  return textoDoCaminho(pasta / (std::string(prefixoTemporario) + std::to_string(gerador() % 10000000000ULL) +
                                 std::string(sufixoTemporario)));
}

}  // namespace

// An unnamed file in the folder: a crash before it gets its name leaves nothing behind.
static Descritor abrirSemNome(const fs::path& pasta) {
  // the point stands for a file system without O_TMPFILE (a network share, an older kernel)
  if (falhaInjetada("escreverAtomico.semNome")) {
    errno = EOPNOTSUPP;
    return Descritor(-1);
  }
  return Descritor(abrirSemNomeEm(textoDoCaminho(pasta)));
}

Resultado<void> escreverTudo(int fd, std::string_view bytes, const std::string& nome) {
  const char* p = bytes.data();
  size_t resta = bytes.size();
  while (resta > 0) {
    ssize_t n = ::write(fd, p, resta);
    if (n < 0) {
      if (errno == EINTR) continue;
      return falha("write " + nome + ": " + textoErrno(errno));
    }
    // write may take only part: of 100 bytes with 60 taken, the next turn sends the remaining 40.
    p += n;
    resta -= size_t(n);
  }
  return {};
}

Resultado<void> escreverAtomico(const std::string& caminho, std::string_view bytes) {
  return escreverAtomicoEmPedacos(caminho, [&](const EscreverPedaco& escrever) { return escrever(bytes); });
}

Resultado<void> escreverAtomicoEmPedacos(const std::string& caminho,
                                         const std::function<Resultado<void>(const EscreverPedaco& escrever)>& produzir) {
  fs::path pasta = caminhoFs(caminho).parent_path();
  if (pasta.empty()) pasta = ".";
  (void)criarPasta(textoDoCaminho(pasta));  // a failure shows in the next step

  std::string tmp = nomeTemporario(pasta);
  Descritor fd = abrirSemNome(pasta);
  bool semNome = bool(fd);
  // Runs only when the unnamed file could not be opened. Only a name already taken is worth
  // another try, up to ten in all.
  for (int tentativa = 0; tentativa < 10 && !fd; ++tentativa) {
    tmp = nomeTemporario(pasta);
    fd = Descritor(abrirArquivo(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC));
    if (!fd && errno != EEXIST) break;
  }
  if (!fd) return falha("open " + tmp + ": " + textoErrno(errno));

  Resultado<void> r = produzir([&](std::string_view pedaco) { return escreverTudo(fd.get(), pedaco, tmp); });
  if (r && falhaInjetada("escreverAtomico.escrever")) r = falha("write " + tmp + ": falha de teste");
  // Flushed before the rename, or a power cut could leave the target's name on content that never
  // reached the disk.
  if (r && ::fsync(fd.get()) != 0) r = falha("sync " + tmp + ": " + textoErrno(errno));
  if (r && falhaInjetada("escreverAtomico.renomear")) r = falha("rename " + tmp + ": falha de teste");
  if (r && semNome && nomearSemNome(fd.get(), tmp) != 0) r = falha("link " + tmp + ": " + textoErrno(errno));
  // False when an unnamed file fails before or at its naming: a file called tmp would then belong
  // to another writer and must not be deleted.
  bool temNome = !semNome || r;
  if (int e = fd.fechar(); e != 0 && r) r = falha("close " + tmp + ": " + textoErrno(e));
  if (r && substituirArquivo(tmp, caminho) != 0)
    r = falha("rename " + tmp + " " + caminho + ": " + textoErrno(errno));
  if (!r) {
    if (temNome) apagarArquivo(tmp);
    return r;
  }
  // the rename itself must survive a power cut
  sincronizarPasta(textoDoCaminho(pasta));
  return {};
}

int limparTemporariosAtomicos(const std::string& pasta) {
  int n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(caminhoFs(pasta), ec), fim; !ec && it != fim; it.increment(ec)) {
    std::string nome = textoDoCaminho(it->path().filename());
    if (!nome.starts_with(prefixoTemporario) || !nome.ends_with(sufixoTemporario)) continue;
    // Tested last in the condition below: on error last_write_time returns the smallest time,
    // which would pass for an old file.
    std::error_code ec2;
    // one of this process's writes in flight is newer than the process
    if (!it->is_regular_file(ec2) || fs::last_write_time(it->path(), ec2) >= inicioDoProcesso || ec2) continue;
    if (fs::remove(it->path(), ec2)) ++n;
  }
  return n;
}
