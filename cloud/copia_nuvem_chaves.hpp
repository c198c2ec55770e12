#pragma once
// The clinic data key wrapped by a password (the security password or the recovery key), and
// the key file that holds both wrappings. The key reaches the cloud only in this form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/erro.hpp"
#include "base/json.hpp"

// One wrapping: Argon2id of the password gives the key that seals the data key.
struct cnEmbrulho {
  std::string kdf;
  uint32_t t = 0;     // passes
  uint32_t m = 0;     // memory in KiB
  uint8_t p = 0;      // lanes
  std::string sal;    // standard Base64 of 16 bytes
  std::string nonce;  // standard Base64 of 12 bytes
  std::string chave;  // standard Base64 of the sealed key and its tag (48 bytes)
};

// The key file.
struct cnChaves {
  std::string formato;
  int versao = 0;
  std::string criada;
  cnEmbrulho senha;
  cnEmbrulho recuperacao;

  // The data key opened by the text as the password or as the recovery key; "chave errada".
  Resultado<std::string> abrir(std::string_view texto) const;
};

ojson cnChavesJSON(const cnChaves& c);
// A value that is not the key file's shape: "formato de chave desconhecido".
Resultado<cnChaves> cnChavesDeJSON(const json& j);
ojson cnEmbrulhoJSON(const cnEmbrulho& e);
Resultado<cnEmbrulho> cnEmbrulhoDeJSON(const json& j);

Resultado<cnEmbrulho> cnEmbrulhar(std::string_view chave, std::string_view senha);
// The key-encryption key; out-of-range parameters are all replaced by the defaults.
Resultado<std::string> cnKEK(std::string_view senha, const cnEmbrulho& e);
// The 32-byte data key, or "formato de chave desconhecido", "chave estragada", "chave errada".
Resultado<std::string> cnDesembrulhar(std::string_view senha, const cnEmbrulho& e);

// A new recovery key in its display form: six groups of four joined by "-".
Resultado<std::string> cnNovaRecuperacao();
// The 24 upper-case characters of a recovery key however it was typed; nothing when the text
// is not one.
std::optional<std::string> cnNormRecuperacao(std::string_view texto);

Resultado<cnChaves> cnNovasChaves(std::string_view chave, std::string_view senha,
                                  std::string_view recuperacao);
