#pragma once
// What the imaging readers ask of Windows, as this system can answer it: a read-only view of the
// registry, the logical drives, and where a Windows path's file lies here. Here the registry is
// empty and there are no drive letters; a development build reads a registry fixture (JSON,
// "TAVIK_REGISTRO") and a drive map ("TAVIK_UNIDADES") instead, for the tests.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plataforma {

enum class RaizRegistro { maquina, usuario };  // HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER

// One open key: its values and subkeys, read only.
class ChaveRegistro {
 public:
  // Subkey names in the order the registry lists them.
  std::vector<std::string> subchaves() const;
  std::optional<ChaveRegistro> abrir(std::string_view nome) const;
  // A string value; nothing when it is missing or not a string.
  std::optional<std::string> valor(std::string_view nome) const;

  struct No;  // the loaded key, inside the view

 private:
  friend class Registro;
  ChaveRegistro(std::shared_ptr<const void> dono, const No* no) : dono_(std::move(dono)), no_(no) {}
  std::shared_ptr<const void> dono_;  // keeps the loaded view alive
  const No* no_;
};

// The registry: the fixture as it is when the view is taken, or on Windows the keys as they are
// when each is opened.
class Registro {
 public:
  static Registro ler();
  // The key at a path of names separated by backslashes, names compared without case.
  std::optional<ChaveRegistro> abrir(RaizRegistro raiz, std::string_view caminho) const;

 private:
  std::shared_ptr<const void> dados_;
};

enum class TipoUnidade { desconhecida, removivel, fixa, rede, cd, ram };
struct Unidade {
  char letra;  // 'C' to 'Z'
  TipoUnidade tipo;
};
// The present drives from C to Z in order; nothing when they cannot be listed.
std::optional<std::vector<Unidade>> unidades();

// The local path of a Windows path's file: a POSIX path as it is; a drive path below the
// folder the drive map gives its letter; "" when it reaches no file here (no such drive, UNC,
// a relative path).
std::string arquivoLocal(std::string_view caminho);

}  // namespace plataforma
