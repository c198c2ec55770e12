#!/usr/bin/env python3
"""A second, independent implementation of the cloud's sealed objects and key wrapping,
written from the format description alone, so the tests do not check tavik against itself.

  derivar CHAVE_HEX                          sub-keys as JSON
  idbloco CHAVE_HEX ARQ                      block id of the file's bytes
  selar CHAVE_HEX ROTULO BANDEIRA ARQ SAIDA  flag 0 raw, 1 raw DEFLATE, other: that byte as is
  selar-lote CHAVE_HEX LISTA_JSON            [[ROTULO, ARQ, SAIDA], ...], each raw (flag 0)
  abrir CHAVE_HEX ROTULO ARQ SAIDA           exit 1 when the object is refused
  embrulhar CHAVE_HEX SENHA [T M P]          a wrapping as JSON
  desembrulhar SENHA ARQ_JSON                the data key in hex
  versao CHAVE_HEX ID PASTA SAIDA            opens PASTA/manifesto (a version's) and every block
                                             PASTA/<id> it names, checks each block's id, writes
                                             the files to SAIDA/<root>/<path> and prints the
                                             manifest's keys in order and its files as JSON
"""
import base64
import hashlib
import hmac
import json
import os
import sys
import zlib

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

SAL = b"tavik-nuvem-v1"
MAGICA = b"TNB1"
EMBRULHO = b"tavik-chave-dados-v1"
LIMITE = 64 << 20


def hkdf(chave, info, n):
    return HKDF(algorithm=hashes.SHA256(), length=n, salt=SAL, info=info).derive(chave)


def kek(senha, sal, t, m, p):
    return hash_secret_raw(senha, sal, time_cost=t, memory_cost=m, parallelism=p,
                           hash_len=32, type=Type.ID, version=19)


def abrir_objeto(k, rotulo, obj):
    """The payload of a sealed object, or None when it is refused."""
    if len(obj) < 33 or obj[:4] != MAGICA:
        return None
    try:
        texto = AESGCM(hkdf(k, b"cifra", 32)).decrypt(obj[4:16], obj[16:], rotulo)
    except Exception:
        return None
    if texto[0] == 0:
        return texto[1:]
    if texto[0] == 1:
        return zlib.decompressobj(-15).decompress(texto[1:], LIMITE)
    return None


def versao(k, vid, pasta, saida):
    texto = abrir_objeto(k, b"manifesto:" + vid.encode(),
                         open(os.path.join(pasta, "manifesto"), "rb").read())
    if texto is None:
        print("manifesto recusado")
        return 1
    pares = json.loads(texto, object_pairs_hook=lambda p: p)
    chaves = [c for c, _ in pares]
    m = json.loads(texto)
    nome = hkdf(k, b"nome", 32)
    arquivos = []
    for a in m["arquivos"]:
        corpo = b""
        for b in a["b"]:
            carga = abrir_objeto(k, b"bloco:" + b["i"].encode(),
                                 open(os.path.join(pasta, b["i"]), "rb").read())
            if carga is None or len(carga) != b["t"]:
                print("bloco recusado: " + b["i"])
                return 1
            if hmac.new(nome, carga, hashlib.sha256).hexdigest() != b["i"]:
                print("id de bloco errado: " + b["i"])
                return 1
            corpo += carga
        if len(corpo) != a["t"]:
            print("tamanho errado: " + a["c"])
            return 1
        destino = os.path.join(saida, a["r"], a["c"])
        os.makedirs(os.path.dirname(destino), exist_ok=True)
        open(destino, "wb").write(corpo)
        arquivos.append([a["r"], a["c"], a["t"]])
    print(json.dumps({"chaves": chaves, "arquivo": [list(dict(p).keys()) for p in
                      [x for c, x in pares if c == "arquivos"][0]][:1],
                      "raizes": m["raizes"], "arquivos": arquivos,
                      "faltaram": m.get("faltaram", []), "versao": m["versao"],
                      "formato": m["formato"], "computador": m["computador"]}))
    return 0


def main(a):
    cmd = a[0]
    if cmd == "versao":
        return versao(bytes.fromhex(a[1]), a[2], a[3], a[4])
    if cmd == "derivar":
        k = bytes.fromhex(a[1])
        gear = hkdf(k, b"corte", 2048)
        print(json.dumps({
            "cifra": hkdf(k, b"cifra", 32).hex(),
            "nome": hkdf(k, b"nome", 32).hex(),
            "gear": [str(int.from_bytes(gear[8 * i:8 * i + 8], "little")) for i in range(256)],
            "prova": hkdf(k, b"prova", 32).hex(),
        }))
    elif cmd == "idbloco":
        k = bytes.fromhex(a[1])
        print(hmac.new(hkdf(k, b"nome", 32), open(a[2], "rb").read(), hashlib.sha256).hexdigest())
    elif cmd == "selar-lote":
        k = bytes.fromhex(a[1])
        for rotulo, arq, saida in json.load(open(a[2])):
            nonce = os.urandom(12)
            selado = AESGCM(hkdf(k, b"cifra", 32)).encrypt(nonce, b"\0" + open(arq, "rb").read(),
                                                           rotulo.encode())
            open(saida, "wb").write(MAGICA + nonce + selado)
    elif cmd == "selar":
        k, rotulo, bandeira = bytes.fromhex(a[1]), a[2].encode(), int(a[3])
        carga = open(a[4], "rb").read()
        if bandeira == 1:
            c = zlib.compressobj(1, zlib.DEFLATED, -15)
            carga = c.compress(carga) + c.flush()
        nonce = os.urandom(12)
        selado = AESGCM(hkdf(k, b"cifra", 32)).encrypt(nonce, bytes([bandeira]) + carga, rotulo)
        open(a[5], "wb").write(MAGICA + nonce + selado)
    elif cmd == "abrir":
        k, rotulo = bytes.fromhex(a[1]), a[2].encode()
        obj = open(a[3], "rb").read()
        if len(obj) < 33 or obj[:4] != MAGICA:
            return 1
        try:
            texto = AESGCM(hkdf(k, b"cifra", 32)).decrypt(obj[4:16], obj[16:], rotulo)
        except Exception:
            return 1
        if texto[0] == 0:
            carga = texto[1:]
        elif texto[0] == 1:
            carga = zlib.decompressobj(-15).decompress(texto[1:], LIMITE)
        else:
            return 1
        open(a[4], "wb").write(carga)
    elif cmd == "embrulhar":
        k, senha = bytes.fromhex(a[1]), a[2].encode()
        t, m, p = (int(x) for x in a[3:6]) if len(a) > 3 else (3, 65536, 4)
        sal, nonce = os.urandom(16), os.urandom(12)
        selado = AESGCM(kek(senha, sal, t, m, p)).encrypt(nonce, k, EMBRULHO)
        b64 = lambda b: base64.b64encode(b).decode()
        print(json.dumps({"kdf": "argon2id", "t": t, "m": m, "p": p, "sal": b64(sal),
                          "nonce": b64(nonce), "chave": b64(selado)}))
    elif cmd == "desembrulhar":
        senha, e = a[1].encode(), json.load(open(a[2]))
        k = kek(senha, base64.b64decode(e["sal"]), e["t"], e["m"], e["p"])
        try:
            print(AESGCM(k).decrypt(base64.b64decode(e["nonce"]), base64.b64decode(e["chave"]),
                                    EMBRULHO).hex())
        except Exception:
            return 1
    else:
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
