/*
 * Chooses the key for sync and checks a local file against a block list by cutting it again and
 * comparing sizes and ids, stopping at the first difference.
 */
#include "sync/segredos.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/descritor.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "cloud/cortador.hpp"
#include "sync/sinc_estado.hpp"

Resultado<std::shared_ptr<const cnSegredos>> scSegredos() {
  std::string recebida;
  {
    std::lock_guard g(sincTrava);
    scCarregar();
    recebida = scEstado.chave;
  }
  if (!recebida.empty()) {
    // A state holding nothing but the received key, so that the backup's own key plays no part.
    cnEstado so;
    so.chave = recebida;
    return cnSegredosLocal(so);
  }
  cnEstado e = cnLer();
  if (e.ligada && !e.chave.empty()) return cnSegredosLocal(e);
  return std::unexpected(erroCn({.status = 428, .mensagem = "senha-seguranca"}));
}

bool scMesmoConteudo(const std::shared_ptr<const cnSegredos>& seg, const std::string& caminho,
                     const std::vector<cnRef>& blocos) {
  Descritor fd(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  cnCortador cortador(
      [&fd](char* destino, size_t n) -> Resultado<size_t> {
        // A read interrupted by a signal is repeated; 0 bytes is a normal result and marks the end
        // of the file.
        for (;;) {
          ssize_t k = ::read(fd.get(), destino, n);
          if (k >= 0) return size_t(k);
          if (errno != EINTR) return falha("read");
        }
      },
      seg);
  size_t i = 0;
  for (;;) {
    auto pedaco = cortador.proximo();
    if (!pedaco) return false;
    if (!*pedaco) break;
    if (i >= blocos.size() || blocos[i].t != int64_t((*pedaco)->size()) || blocos[i].i != seg->idBloco(**pedaco))
      return false;
    ++i;
  }
  // Catches a file that ends early: 2 matching blocks against 3 listed give false.
  return i == blocos.size();
}
