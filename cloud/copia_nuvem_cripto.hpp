#pragma once
// The sub-keys of the clinic data key, the sealed object "TNB1" and block ids: every encrypted
// object the program keeps in the cloud is made and opened here, byte for byte as the phone
// client makes and opens it.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/erro.hpp"

// The one refusal of an object: nothing tells a wrong key from a damaged or swapped object.
inline constexpr std::string_view msgBlocoEstragado = "bloco estragado ou adulterado";
// Largest payload a compressed object inflates to; beyond it the rest is not read.
inline constexpr size_t cnLimiteInflar = 64u << 20;

// The first n bytes of HKDF-SHA256 of the key under the fixed salt, the label as info.
Resultado<std::string> hkdfChave(std::string_view chave, std::string_view rotulo, size_t n);
// The same under a salt of the caller's.
Resultado<std::string> hkdfSal(std::string_view chave, std::string_view sal, std::string_view info, size_t n);

// Made once per data key and never changed: any number of tasks may use one at the same time.
struct cnSegredos {
  std::array<unsigned char, 32> dados{};
  std::array<unsigned char, 32> cifra{};  // AES-256-GCM key of sealed objects
  std::array<unsigned char, 32> nome{};   // HMAC-SHA256 key of block ids
  std::array<uint64_t, 256> gear{};       // gear table of the chunker
  std::string prova;                      // 64 hex characters, reveals nothing of the key

  cnSegredos() = default;
  cnSegredos(const cnSegredos&) = delete;
  cnSegredos& operator=(const cnSegredos&) = delete;
  ~cnSegredos();

  // HMAC-SHA256 of the plaintext under `nome`, 64 lowercase hex characters.
  std::string idBloco(std::string_view texto) const;
  // "TNB1", a fresh nonce, and the sealing of the flag byte and the body, the label as
  // additional data. Fails only when the random source does.
  Resultado<std::string> cifrar(std::string_view carga, std::string_view rotulo) const;
  // The payload, or msgBlocoEstragado.
  Resultado<std::string> decifrar(std::string_view objeto, std::string_view rotulo) const;
  // Opens a block under its label and checks that its content gives its id.
  Resultado<std::string> abrirBloco(std::string_view id, std::string_view objeto) const;
};

// "chave de dados inválida" unless the key is exactly 32 bytes.
Resultado<std::shared_ptr<const cnSegredos>> cnDerivarSegredos(std::string_view chave);

// n bytes from the system's secure random source.
Resultado<std::string> bytesAleatorios(size_t n);

// AES-256-GCM with a 12-byte nonce: the ciphertext followed by the 16-byte tag. Opening gives
// nothing when the key, nonce, additional data or bytes do not match.
std::string aesGCMSelar(std::string_view chave, std::string_view nonce, std::string_view ad,
                        std::string_view texto);
std::optional<std::string> aesGCMAbrir(std::string_view chave, std::string_view nonce,
                                       std::string_view ad, std::string_view selado);
// The same, opened where it lies: the bytes from `desde` on become the text, without a second
// buffer for a large part; false (the bytes left unusable) when it does not open.
bool aesGCMAbrirNoLugar(std::string_view chave, std::string_view nonce, std::string_view ad, std::string& selado,
                        size_t desde = 0);
