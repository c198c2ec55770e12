# Pairing key and proofs computed apart from the program: argon2-cffi's low-level Argon2id and
# Python's hmac. Arguments: code, context, key label, base label, station label, station nonce,
# base nonce. Prints the key, the base's proof and the station's proof in hex, one a line.
import hashlib
import hmac
import sys

from argon2.low_level import Type, hash_secret_raw

codigo, contexto, rotulo_chave, rotulo_base, rotulo_estacao, n_estacao, n_base = (
    a.encode() for a in sys.argv[1:8])
sal = hashlib.sha256(rotulo_chave + contexto).digest()
chave = hash_secret_raw(codigo, sal, time_cost=2, memory_cost=19456, parallelism=1, hash_len=32,
                        type=Type.ID)


def prova(rotulo, a, b, c):
    return hmac.new(chave, rotulo + a + b"|" + b + b"|" + c, hashlib.sha256).hexdigest()


print(chave.hex())
print(prova(rotulo_base, n_estacao, n_base, contexto))
print(prova(rotulo_estacao, n_estacao, n_base, contexto))
