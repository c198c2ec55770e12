#include "base/parcial.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/arquivo.hpp"

int64_t tamanhoArquivo(const std::string& caminho) {
  struct stat st;
  return ::stat(caminho.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

Resultado<Descritor> abrirParcial(const std::string& parcial, bool doZero) {
  Descritor fd(::open(parcial.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (doZero ? O_TRUNC : O_APPEND), 0600));
  if (!fd) return falha("open " + parcial + ": " + textoErrno(errno));
  return fd;
}
