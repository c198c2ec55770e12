#!/usr/bin/env python3
"""The member key hand-over written again from its description, with python3-cryptography, so
the tests do not check tavik against itself. The three labels are read from cloud/rotulos.hpp.

  codigo PUB                  the 21-digit code of a public key text
  par                         a new key pair: private key hex, then public key text
  embrulhar CHAVE_HEX PUB     an envelope of the data key for that public key text
  abrir ENVELOPE PRIV_HEX     the data key in hex; exit 1 when it does not open
"""
import base64
import hashlib
import os
import re
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF


def rotulo(nome):
    fonte = open(os.path.join(os.path.dirname(__file__), "..", "..", "cloud", "rotulos.hpp"), encoding="utf-8").read()
    m = re.search(r'\b' + nome + r'\s*=\s*"([^"]*)"', fonte)
    return m.group(1).encode()


CODIGO, KEK, AD = rotulo("codigoChave"), rotulo("membroKEK"), rotulo("membroEmbrulho")
CRU = serialization.Encoding.Raw


def codigo(pub):
    h = hashlib.sha256(CODIGO + pub.encode()).digest()
    a = int.from_bytes(h[0:4], "big") % 1000000
    b = int.from_bytes(h[4:12], "big") % 1000000
    c = int.from_bytes(h[12:20], "big") % 1000000000
    grupos = [a // 1000, a % 1000, b // 1000, b % 1000, c // 1000000, (c // 1000) % 1000, c % 1000]
    return " ".join("%03d" % g for g in grupos)


def kek(segredo, pub_membro, pub_envelope):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=KEK + pub_membro + pub_envelope).derive(segredo)


def embrulhar(chave, pub):
    membro = base64.b64decode(pub, validate=True)
    fresca = X25519PrivateKey.generate()
    fresca_pub = fresca.public_key().public_bytes(CRU, serialization.PublicFormat.Raw)
    segredo = fresca.exchange(X25519PublicKey.from_public_bytes(membro))
    nonce = os.urandom(12)
    selada = AESGCM(kek(segredo, membro, fresca_pub)).encrypt(nonce, chave, AD)
    return base64.b64encode(fresca_pub + nonce + selada).decode()


def abrir(envelope, privada):
    e = base64.b64decode(envelope, validate=True)
    if len(e) != 92:
        sys.exit(1)
    minha = X25519PrivateKey.from_private_bytes(privada)
    minha_pub = minha.public_key().public_bytes(CRU, serialization.PublicFormat.Raw)
    segredo = minha.exchange(X25519PublicKey.from_public_bytes(e[:32]))
    return AESGCM(kek(segredo, minha_pub, e[:32])).decrypt(e[32:44], e[44:], AD)


def main(a):
    if a[0] == "codigo":
        print(codigo(a[1]))
    elif a[0] == "par":
        k = X25519PrivateKey.generate()
        print(k.private_bytes(CRU, serialization.PrivateFormat.Raw, serialization.NoEncryption()).hex())
        print(base64.b64encode(k.public_key().public_bytes(CRU, serialization.PublicFormat.Raw)).decode())
    elif a[0] == "embrulhar":
        print(embrulhar(bytes.fromhex(a[1]), a[2]))
    elif a[0] == "abrir":
        try:
            print(abrir(a[1], bytes.fromhex(a[2])).hex())
        except Exception:
            sys.exit(1)


main(sys.argv[1:])
