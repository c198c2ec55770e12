#!/usr/bin/env python3
"""The radiology service's side of an exam order link, written from the delivery formats alone
(python3-cryptography), not from the program's code.

  prova LINK            prints the order's proof header value and the digest the service keeps
  selar LINK PASTA --parte N [--arquivo NOME=CAMINHO ...] [--manifesto ARQ]
                        seals the files (in the given order, their names as given) into a
                        manifest and parts of at most N bytes of plaintext each; writes
                        PASTA/manifesto, PASTA/0, PASTA/1 ... and prints the number of parts
  enviar LINK PASTA     uploads what "selar" wrote to the link's service with the key proof;
                        prints the status of every upload
"""
import argparse
import base64
import hashlib
import json
import os
import sys
import urllib.error
import urllib.request

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

ROTULO = b"tavik-envio-v1|"
ROTULO_PROVA = b"tavik-envio-prova|"
MANIFESTO = 4294967295


def b64u(b):
    return base64.urlsafe_b64encode(b).rstrip(b"=").decode()


def do_link(link):
    servico, resto = link.split("/p/", 1)
    pedido, chave = resto.split("#", 1)
    k = base64.urlsafe_b64decode(chave + "=" * (-len(chave) % 4))
    if len(k) != 32:
        sys.exit("chave do link com tamanho errado")
    return servico, pedido, k


def prova_de(pedido, k):
    return b64u(hashlib.sha256(ROTULO_PROVA + pedido.encode() + b"|" + k).digest())


def put(url, prova, corpo):
    q = urllib.request.Request(url, data=corpo, method="PUT",
                               headers={"X-Tavik-Prova": prova, "Content-Type": "application/octet-stream"})
    try:
        with urllib.request.urlopen(q, timeout=60) as r:
            return r.status
    except urllib.error.HTTPError as e:
        return e.code


def selar(k, pedido, indice, partes, claro):
    prefixo = os.urandom(8)
    nonce = prefixo + indice.to_bytes(4, "big")
    ad = ROTULO + pedido.encode() + b"|" + str(indice).encode() + b"|" + str(partes).encode()
    return prefixo + AESGCM(k).encrypt(nonce, claro, ad)


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    p = sub.add_parser("prova")
    p.add_argument("link")
    e = sub.add_parser("enviar")
    e.add_argument("link")
    e.add_argument("pasta")
    s = sub.add_parser("selar")
    s.add_argument("link")
    s.add_argument("pasta")
    s.add_argument("--parte", type=int, required=True)
    s.add_argument("--arquivo", action="append", default=[])
    s.add_argument("--manifesto", help="a file whose JSON text is sealed as the manifest instead")
    a = ap.parse_args()
    servico, pedido, k = do_link(a.link)
    if a.cmd == "prova":
        prova = prova_de(pedido, k)
        print(prova, hashlib.sha256(prova.encode()).hexdigest())
        return
    if a.cmd == "enviar":
        n = len([x for x in os.listdir(a.pasta) if x.isdigit()])
        base = servico + "/api/p/" + pedido
        with open(os.path.join(a.pasta, "manifesto"), "rb") as f:
            estados = [put(base + "/manifesto?partes=" + str(n), prova_de(pedido, k), f.read())]
        for i in range(n):
            with open(os.path.join(a.pasta, str(i)), "rb") as f:
                estados.append(put(base + "/parte/" + str(i), prova_de(pedido, k), f.read()))
        print(" ".join(str(x) for x in estados))
        return
    arquivos, dados = [], b""
    for item in a.arquivo:
        nome, caminho = item.split("=", 1)
        with open(caminho, "rb") as f:
            conteudo = f.read()
        arquivos.append({"nome": nome, "tam": len(conteudo)})
        dados += conteudo
    pedacos = [dados[i:i + a.parte] for i in range(0, len(dados), a.parte)] or [b""]
    n = len(pedacos)
    manifesto = {"v": 1, "total": len(dados), "arquivos": arquivos, "enviado": "2026-12-15T10:00:00-03:00"}
    texto = json.dumps(manifesto, ensure_ascii=False).encode()
    if a.manifesto:
        with open(a.manifesto, "rb") as f:
            texto = f.read()
    os.makedirs(a.pasta, exist_ok=True)
    with open(os.path.join(a.pasta, "manifesto"), "wb") as f:
        f.write(selar(k, pedido, MANIFESTO, n, texto))
    for i, claro in enumerate(pedacos):
        with open(os.path.join(a.pasta, str(i)), "wb") as f:
            f.write(selar(k, pedido, i, n, claro))
    print(n)


if __name__ == "__main__":
    main()
