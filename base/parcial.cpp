/*
 * Measures a partial download and opens it for writing, either emptied or at its end.
 */
#include "base/parcial.hpp"

#include <fcntl.h>

#include <cerrno>

#include "base/arquivo.hpp"
#include "base/arquivo_sistema.hpp"

int64_t tamanhoArquivo(const std::string& caminho) {
  // With the error_code form a missing file gives -1 instead of an exception.
  std::error_code ec;
  auto n = std::filesystem::file_size(caminhoFs(caminho), ec);
  return ec ? -1 : int64_t(n);
}

Resultado<Descritor> abrirParcial(const std::string& parcial, bool doZero) {
  Descritor fd(abrirArquivo(parcial, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (doZero ? O_TRUNC : O_APPEND), 0600));
  if (!fd) return falha("open " + parcial + ": " + textoErrno(errno));
  return fd;
}
