#pragma once
// The relay's sealed notices as an independent implementation makes them: python's cryptography
// package seals a webhook to a computer's X25519 public key and opens an envelope with its private
// key, by the layout and labels the program and tavik-nuvem share; and Meta's signature of a
// webhook.
#include <openssl/evp.h>

#include <optional>
#include <string>

#include "base/base64.hpp"
#include "base/resumo.hpp"
#include "base/texto.hpp"
#include "tests/apoio/rodar.hpp"

namespace apoio {

inline const char* const avisoPy = R"(
import base64, hashlib, os, sys
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives import serialization as s
raw = dict(encoding=s.Encoding.Raw, format=s.PublicFormat.Raw)
def chave(segredo, efemera, publica):
    return hashlib.sha256(b'tavik-aviso' + segredo + efemera + publica).digest()
if sys.argv[1] == 'selar':
    publica = base64.b64decode(sys.argv[2])
    e = X25519PrivateKey.generate()
    efemera = e.public_key().public_bytes(**raw)
    k = chave(e.exchange(X25519PublicKey.from_public_bytes(publica)), efemera, publica)
    nonce = os.urandom(12)
    print(base64.b64encode(efemera + nonce + AESGCM(k).encrypt(nonce, base64.b64decode(sys.argv[3]), b'tavik-aviso-v1')).decode())
else:
    p = X25519PrivateKey.from_private_bytes(base64.b64decode(sys.argv[2]))
    env = base64.b64decode(sys.argv[3])
    publica = p.public_key().public_bytes(**raw)
    k = chave(p.exchange(X25519PublicKey.from_public_bytes(env[:32])), env[:32], publica)
    print(base64.b64encode(AESGCM(k).decrypt(env[32:44], env[44:], b'tavik-aviso-v1')).decode())
)";

// The envelope's bytes; empty when python failed.
inline std::string selarAvisoPy(const std::string& publicaB64, const std::string& texto) {
  auto r = rodar({python3(), "-c", avisoPy, "selar", publicaB64, base64Codificar(texto)});
  return r.status == 0 ? base64Decodificar(aparado(r.texto)).value_or("") : "";
}
// The plaintext, or nothing when the envelope does not open.
inline std::optional<std::string> abrirAvisoPy(const std::string& privadaB64, const std::string& envelopeB64) {
  auto r = rodar({python3(), "-c", avisoPy, "abrir", privadaB64, envelopeB64});
  if (r.status != 0) return std::nullopt;
  return base64Decodificar(aparado(r.texto));
}

// "X-Hub-Signature-256" as Meta sends it: "sha256=" and the hex HMAC-SHA256 of the body.
inline std::string assinaturaMeta(const std::string& segredo, const std::string& corpo) {
  unsigned char mac[32];
  size_t n = 0;
  EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, segredo.data(), segredo.size(),
            reinterpret_cast<const unsigned char*>(corpo.data()), corpo.size(), mac, sizeof mac, &n);
  return "sha256=" + hexMinusculo(mac, n);
}

}  // namespace apoio
