#!/usr/bin/env python3
"""The patient's side of a form link, as the vendor's form page does it.

Written from the form formats alone (python3-cryptography), not from the program's code:
  abrir LINK                       prints the package, opened with the key of the link's fragment
  responder LINK --corpo F [--hash-errado] [--prova sem|errada]
                                   answers with the JSON text in F: {"corpo", "hash"} sealed under
                                   the answer's additional data, with the proof of the link's key
                                   (none, or one of another key, when asked); prints the service's
                                   status and reply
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

ROTULO = b"tavik-form-v1|"
PACOTE = b"|pacote"
RESPOSTA = b"|resposta"
PROVA = b"tavik-form-prova|"


def partes(link):
    servico, resto = link.split("/f/", 1)
    form, chave = resto.split("#", 1)
    return servico, form, base64.urlsafe_b64decode(chave + "=" * (-len(chave) % 4))


def prova(form, chave):
    """The proof of the form's key: unpadded base64url of SHA-256(label, id, "|", key)."""
    d = hashlib.sha256(PROVA + form.encode() + b"|" + chave).digest()
    return base64.urlsafe_b64encode(d).rstrip(b"=").decode()


def pedir(metodo, url, corpo=None, extras=None):
    dados = None if corpo is None else json.dumps(corpo).encode()
    cab = {"Content-Type": "application/json", "User-Agent": "Celular-do-Paciente/1.0", **(extras or {})}
    q = urllib.request.Request(url, data=dados, method=metodo, headers=cab)
    try:
        with urllib.request.urlopen(q, timeout=30) as r:
            return r.status, json.loads(r.read() or b"null")
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read() or b"null")


def pacote(link):
    servico, form, chave = partes(link)
    status, r = pedir("GET", f"{servico}/api/f/{form}")
    if status != 200:
        print(json.dumps({"status": status, "resposta": r}))
        sys.exit(2)
    selado = base64.b64decode(r["pacote"], validate=True)
    return AESGCM(chave).decrypt(selado[:12], selado[12:], ROTULO + form.encode() + PACOTE)


def responder(link, arquivo, hash_errado, qual_prova):
    servico, form, chave = partes(link)
    pac = pacote(link)
    with open(arquivo, "rb") as f:
        corpo = f.read().decode()
    pac_hash = hashlib.sha256(pac).hexdigest()
    ligacao = hashlib.sha256((pac_hash + "\n" + corpo).encode()).hexdigest()
    if hash_errado:
        ligacao = hashlib.sha256(b"outro pacote").hexdigest()
    claro = json.dumps({"corpo": corpo, "hash": ligacao}).encode()
    nonce = os.urandom(12)
    selado = nonce + AESGCM(chave).encrypt(nonce, claro, ROTULO + form.encode() + RESPOSTA)
    extras = {}
    if qual_prova != "sem":
        extras["X-Tavik-Prova"] = prova(form, chave if qual_prova == "certa" else os.urandom(32))
    status, r = pedir("POST", f"{servico}/api/f/{form}/resposta", {"resposta": base64.b64encode(selado).decode()},
                      extras)
    print(json.dumps({"status": status, "resposta": r}))


def main():
    a = argparse.ArgumentParser()
    s = a.add_subparsers(dest="cmd", required=True)
    s.add_parser("abrir").add_argument("link")
    r = s.add_parser("responder")
    r.add_argument("link")
    r.add_argument("--corpo", required=True)
    r.add_argument("--hash-errado", action="store_true")
    r.add_argument("--prova", choices=["certa", "sem", "errada"], default="certa")
    args = a.parse_args()
    if args.cmd == "abrir":
        sys.stdout.buffer.write(pacote(args.link))
    else:
        responder(args.link, args.corpo, args.hash_errado, args.prova)


if __name__ == "__main__":
    main()
