#!/usr/bin/env python3
"""The colleague's side of a booking link, as the vendor's link page does it.

Written from the link formats alone (python3-cryptography), not from the program's or the page's code:
  ler LINK                         prints the opened header and showcase ({"cabecalho", "vitrine", "pausado"})
  agendar LINK --json F --ini I [--bilhete T] [--anexo ARQ]...
                                   seals a booking for the slot starting at I (its ticket taken
                                   from the showcase unless --bilhete forges one) and posts it;
                                   prints {"codigo", "gestao": {"id", "kr"}}
  cancelar LINK --json F --gestao G
  remarcar LINK --json F --gestao G --ini I
                                   seal and post a management request of the booking G
  selar-envio --pub P --link ID --json F
                                   prints a request sealed for the public key P, without posting it
  abrir --k K --link ID --parte P --selado S
                                   prints a sealed header or showcase opened with the key K
LINK is the link's address: the service, "/a/", the link id, "#" and the link key.
"""
import argparse
import base64
import json
import os
import sys
import urllib.error
import urllib.request

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

SELO = b"tavik-agenda-selo-v1"
ENVIO = b"tavik-agenda-envio-v1"


def b64url(texto):
    return base64.urlsafe_b64decode(texto + "=" * (-len(texto) % 4))


def para_b64url(b):
    return base64.urlsafe_b64encode(b).rstrip(b"=").decode()


def partes(link):
    servico, resto = link.split("/a/", 1)
    caminho, chave = resto.split("#", 1)
    return servico, caminho.split("?", 1)[0], chave


def pedir(metodo, url, corpo=None):
    dados = None if corpo is None else json.dumps(corpo).encode()
    q = urllib.request.Request(url, data=dados, method=metodo, headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(q, timeout=30) as r:
            return r.status, json.loads(r.read() or b"null")
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read() or b"null")


def abrir(k, link_id, parte, selado):
    b = base64.b64decode(selado, validate=True)
    ad = SELO + b"|" + link_id.encode() + b"|" + parte.encode()
    return json.loads(AESGCM(b64url(k)).decrypt(b[:12], b[12:], ad))


def ler(link):
    servico, link_id, k = partes(link)
    status, r = pedir("GET", f"{servico}/api/a/{link_id}")
    if status != 200:
        sys.exit(f"link: {status} {r}")
    vitrine = abrir(k, link_id, "vitrine", r["vitrine"]) if r["vitrine"] else None
    return {"cabecalho": abrir(k, link_id, "cabecalho", r["cabecalho"]), "vitrine": vitrine, "pausado": r["pausado"]}


def selar(pub, link_id, conteudo):
    dele = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), b64url(pub))
    umavez = ec.generate_private_key(ec.SECP256R1())
    minha = umavez.public_key().public_bytes(Encoding.X962, PublicFormat.UncompressedPoint)
    info = ENVIO + b"|" + link_id.encode()
    chave = HKDF(algorithm=hashes.SHA256(), length=32, salt=minha, info=info).derive(umavez.exchange(ec.ECDH(), dele))
    nonce = os.urandom(12)
    return bytes([1]) + minha + nonce + AESGCM(chave).encrypt(nonce, conteudo, info + b"|envio")


def horario(aberto, ini):
    for h in (aberto["vitrine"] or {}).get("horarios", []):
        if h["ini"] == ini:
            return h
    sys.exit(f"horário {ini} fora da vitrine")


def enviar(args, tipo):
    servico, link_id, _ = partes(args.link)
    aberto = ler(args.link)
    cab = aberto["cabecalho"]
    with open(args.json, "rb") as f:
        conteudo = json.load(f)
    bilhete = ""
    if tipo != "cancelar":
        h = horario(aberto, args.ini)
        bilhete = args.bilhete or h["tk"]
        conteudo.update({"ini": args.ini, "dur": cab["dur"], "tk": bilhete})
    gestao = json.loads(args.gestao) if args.gestao else {"id": para_b64url(os.urandom(32)), "kr": para_b64url(os.urandom(32))}
    conteudo["gestao"] = gestao
    if tipo:
        conteudo["tipo"] = tipo
    anexos = []
    for arq in args.anexo or []:
        with open(arq, "rb") as f:
            anexos.append(base64.b64encode(selar(cab["pub"], link_id, f.read())).decode())
    corpo = {"envio": base64.b64encode(selar(cab["pub"], link_id, json.dumps(conteudo).encode())).decode(),
             "bilhete": bilhete, "gestao": gestao["id"], "anexos": anexos}
    if tipo:
        corpo["tipo"] = tipo
    status, r = pedir("POST", f"{servico}/api/a/{link_id}/envio", corpo)
    if status != 200:
        print(json.dumps({"status": status, "erro": (r or {}).get("erro", "")}, ensure_ascii=False))
        sys.exit(3)
    print(json.dumps({"codigo": r["codigo"], "gestao": gestao}))


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="cmd", required=True)
    sub.add_parser("ler").add_argument("link")
    for nome in ("agendar", "cancelar", "remarcar"):
        e = sub.add_parser(nome)
        e.add_argument("link")
        e.add_argument("--json", required=True)
        e.add_argument("--ini")
        e.add_argument("--bilhete")
        e.add_argument("--gestao")
        e.add_argument("--anexo", action="append")
    s = sub.add_parser("selar-envio")
    for a in ("--pub", "--link", "--json"):
        s.add_argument(a, required=True)
    a = sub.add_parser("abrir")
    for x in ("--k", "--link", "--parte", "--selado"):
        a.add_argument(x, required=True)
    args = p.parse_args()
    if args.cmd == "ler":
        print(json.dumps(ler(args.link), ensure_ascii=False))
    elif args.cmd == "selar-envio":
        with open(args.json, "rb") as f:
            print(base64.b64encode(selar(args.pub, args.link, f.read())).decode())
    elif args.cmd == "abrir":
        print(json.dumps(abrir(args.k, args.link, args.parte, args.selado), ensure_ascii=False))
    else:
        enviar(args, "" if args.cmd == "agendar" else args.cmd)


if __name__ == "__main__":
    main()
