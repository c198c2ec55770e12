/*
 * Implements the database reader's file interfaces over plain system calls. abrir opens a path and
 * hands the descriptor to the file object it returns, which uses that descriptor from then on, so
 * a path renamed or replaced later does not change what is read. Reads carry their own position
 * and leave no cursor behind, and failures come back as messages naming the path.
 */
#include "imaging/sql_arquivos.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/arquivo.hpp"
#include "base/descritor.hpp"
#include "base/arquivo_sistema.hpp"
#include "imaging/programas_externos.hpp"

namespace {

class ArquivoDoSistema final : public sqlArquivo {
 public:
  ArquivoDoSistema(Descritor fd, std::string caminho) : fd_(std::move(fd)), caminho_(std::move(caminho)) {}

  Resultado<std::uint64_t> tamanho() override {
    struct stat st{};
    if (::fstat(fd_.get(), &st) != 0) return falha("fstat " + caminho_ + ": " + textoErrno(errno));
    return std::uint64_t(st.st_size);
  }

  Resultado<std::size_t> ler(std::uint64_t pos, char* buf, std::size_t n) override {
    std::size_t lidos = 0;
    // Repeats after a short read, so a count below n means the end of the file and not an error.
    while (lidos < n) {
      ssize_t r = ::pread(fd_.get(), buf + lidos, n - lidos, off_t(pos + lidos));
      if (r < 0) {
        // A signal interrupted the call before it read anything; the same range is asked for
        // again.
        if (errno == EINTR) continue;
        return falha("read " + caminho_ + ": " + textoErrno(errno));
      }
      if (r == 0) break;
      lidos += std::size_t(r);
    }
    return lidos;
  }

  Resultado<relogio::Instante> modificado() override {
    struct stat st{};
    if (::fstat(fd_.get(), &st) != 0) return falha("fstat " + caminho_ + ": " + textoErrno(errno));
    auto desde = std::chrono::nanoseconds(modificadoNs(st));
    return relogio::Instante(std::chrono::duration_cast<relogio::Instante::duration>(desde));
  }

 private:
  Descritor fd_;
  std::string caminho_;
};

class ArquivosDoSistema final : public sqlArquivos {
 public:
  Resultado<std::unique_ptr<sqlArquivo>> abrir(const std::string& caminho) const override {
    // the other program keeps writing: no O_CREAT, no lock of any kind, nothing but reads
    Descritor fd(::open(caminho.c_str(), externos::modoLeitura));
    if (!fd) {
      // Saved at once, because building the message may itself change errno.
      int e = errno;
      return falha(e == ENOENT ? TipoErro::naoExiste : TipoErro::geral,
                   "open " + caminho + ": " + textoErrno(e));
    }
    return std::make_unique<ArquivoDoSistema>(std::move(fd), caminho);
  }
};

}  // namespace

const sqlArquivos& sqlArquivosDoSistema() {
  static const ArquivosDoSistema sistema;
  return sistema;
}
