#pragma once
// The file seam of the database reader: every byte it takes from disk comes through here, so a
// test can count the reads or change a file between two of them. The reader only ever reads.
#include <cstdint>
#include <memory>
#include <string>

#include "base/erro.hpp"
#include "base/relogio.hpp"

// One file opened for reading.
class sqlArquivo {
 public:
  virtual ~sqlArquivo() = default;
  // The size as the file system reports it now.
  virtual Resultado<std::uint64_t> tamanho() = 0;
  // Up to n bytes from position pos into buf; fewer only at the end of the file.
  virtual Resultado<std::size_t> ler(std::uint64_t pos, char* buf, std::size_t n) = 0;
  virtual Resultado<relogio::Instante> modificado() = 0;
};

class sqlArquivos {
 public:
  virtual ~sqlArquivos() = default;
  // A missing file gives TipoErro::naoExiste.
  virtual Resultado<std::unique_ptr<sqlArquivo>> abrir(const std::string& caminho) const = 0;
};

// The real file system: read-only opens, no locks, nothing ever created.
const sqlArquivos& sqlArquivosDoSistema();
