#include "base/arquivo_sistema.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/descritor.hpp"

int abrirArquivo(const std::string& caminho, int flags, int modo) { return ::open(caminho.c_str(), flags, modo); }

int substituirArquivo(const std::string& origem, const std::string& destino) {
  return ::rename(origem.c_str(), destino.c_str());
}

int apagarArquivo(const std::string& caminho) { return ::unlink(caminho.c_str()); }

int criarUmaPasta(const std::string& caminho) { return ::mkdir(caminho.c_str(), 0700); }

void sincronizarPasta(const std::string& pasta) {
  if (Descritor dfd(::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dfd) ::fsync(dfd.get());
}

int abrirSemNomeEm(const std::string& pasta) { return ::open(pasta.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600); }

int nomearSemNome(int fd, const std::string& caminho) {
  std::string proc = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, caminho.c_str(), AT_SYMLINK_FOLLOW);
}

int64_t modificadoNs(const struct stat& st) { return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }
