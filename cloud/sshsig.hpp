#pragma once
// OpenSSH file signatures (SSHSIG) over Ed25519 keys, as `ssh-keygen -Y sign` makes them: the
// armoured signature, public-key lines, fingerprints and verification.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/erro.hpp"

// Appends an SSH string: 4-byte big-endian length, then the bytes.
void sshPorString(std::string& buffer, std::string_view bytes);

// A short printable form of an untrusted value for messages.
std::string sshCurto(std::string_view valor);

// The 32-byte key of an SSH key blob.
Resultado<std::string> sshChaveEd25519(std::string_view blob);
// The key of one "ssh-ed25519 AAAA… comment" line.
Resultado<std::string> lerChavePublicaSSH(std::string_view linha);
// The keys of lines separated by line feeds or ";"; blank lines and "#" lines are skipped.
Resultado<std::vector<std::string>> lerChavesPublicasSSH(std::string_view texto);
// "SHA256:" and the unpadded Base64 of the key blob's SHA-256, as OpenSSH prints it.
std::string digitalChaveSSH(std::string_view chave);

// An incremental SHA-256 or SHA-512.
class Resumidor {
 public:
  static Resumidor sha256();
  static Resumidor sha512();
  void atualizar(std::string_view bytes);
  void atualizar(const char* p, size_t n) { atualizar(std::string_view(p, n)); }
  // The raw digest; the hasher is spent afterwards.
  std::string final();

 private:
  struct Ctx;
  explicit Resumidor(const char* alg);
  std::shared_ptr<Ctx> ctx_;
};

// Fills up to n bytes, returns how many (0 at the end) or the read error.
using LeitorBytes = std::function<Resultado<size_t>(char*, size_t)>;

struct Sshsig {
  std::string chave;       // Ed25519 public key, 32 bytes
  std::string namespace_;  // what the signature was made for ("-n" of ssh-keygen)
  std::string reservado;
  std::string hashAlg;     // "sha256" or "sha512"
  std::string assin;       // raw Ed25519 signature, 64 bytes

  Resumidor novoResumo() const;
  // Verifies the signature, with its own key, over the signed data built from the digest.
  Resultado<void> conferirResumo(std::string_view resumo) const;
  // Hashes everything the reader yields, then conferirResumo.
  Resultado<void> conferirLeitor(const LeitorBytes& leitor) const;
  // True when the signer is one of the keys (constant-time compare of all 32 bytes).
  bool chaveEm(const std::vector<std::string>& chaves) const;
};

// Parses an armoured signature that must have been made for the namespace.
Resultado<Sshsig> lerSSHSIG(std::string_view dados, std::string_view ns);

// A reader over bytes in memory.
LeitorBytes leitorDe(std::string_view bytes);
