#!/usr/bin/env python3
"""The referring colleague's side of report links and of the colleague area, as the vendor's
"/r/" and "/colega" pages do it.

Written from the formats alone (python3-cryptography), not from the program's code:
  relatorio LINK --saida PDF             fetches "/api/r/{id}", opens it with the fragment key,
                                         writes the PDF and prints the header
  abrir-relatorio ID CHAVE ARQ --saida PDF
                                         the same from a sealed file
  pedido --chave K --origem O --ref R --lig L --json F
                                         prints the Base64 of a link-up request sealed with the
                                         source's key (F: the request's content; "s" drawn here
                                         when absent, and printed on stderr)
  pedir BASE --chave K --origem O --ref R --lig L --json F
                                         the same, posted to "/api/colega/ligacao/L/pedido"
  convite BASE ID CHAVE                  prints the invitation's header, opened with its key
  abrir-convite ID CHAVE CAB             the same from the "cab" text
  ler BASE --lig L --s S [--item I --saida ARQ]
                                         prints the index (or the item's header, writing its
                                         body), fetched part by part and opened with the area key
  abrir-item --lig L --s S --item I ARQ [--saida CORPO]
                                         the same from a sealed file
"""
import argparse
import base64
import json
import os
import struct
import sys
import urllib.error
import urllib.request

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

REL = b"tavik-contrarref-v"
PEDIDO = b"tavik-acol-pedido-v1"
ITEM = b"tavik-acol-item-v1"
CONVITE = b"tavik-acol-convite-v1"


def de64(t):
    t = t.replace("-", "+").replace("_", "/")
    return base64.b64decode(t + "=" * (-len(t) % 4), validate=True)


def hkdf(chave, info):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=None, info=info).derive(chave)


def obter(url, corpo=None, metodo=None):
    pedido = urllib.request.Request(url, data=corpo, method=metodo)
    if corpo is not None:
        pedido.add_header("Content-Type", "application/json")
    try:
        with urllib.request.urlopen(pedido, timeout=30) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def abrir_relatorio(id_, chave, selado):
    if len(selado) < 29 or selado[0] not in (1, 2):
        raise SystemExit("relatório fora do formato")
    ad = REL + str(selado[0]).encode() + b"|" + id_.encode()
    claro = AESGCM(de64(chave)).decrypt(selado[1:13], selado[13:], ad)
    (n,) = struct.unpack(">I", claro[:4])
    cab = json.loads(claro[4 : 4 + n])
    resto = claro[4 + n :]
    tam_pdf = cab["pdf"] if selado[0] == 2 else len(resto)
    pdf, imagens = resto[:tam_pdf], resto[tam_pdf:]
    if selado[0] == 2 and sum(p["b"] for p in cab["pags"]) != len(imagens):
        raise SystemExit("imagens das páginas não batem com o cabeçalho")
    return cab, pdf


def selar_pedido(chave, origem, ref, lig, conteudo):
    info = PEDIDO + b"|" + origem.encode() + b"|" + ref.encode()
    nonce = os.urandom(12)
    ct = AESGCM(hkdf(de64(chave), info)).encrypt(nonce, json.dumps(conteudo).encode(), info + b"|" + lig.encode())
    return base64.b64encode(b"\x01" + nonce + ct).decode()


def abrir_item(s, lig, item, selado):
    if len(selado) < 29 or selado[0] != 1:
        raise SystemExit("item fora do formato")
    info = ITEM + b"|" + lig.encode() + b"|" + item.encode()
    claro = AESGCM(hkdf(de64(s), info)).decrypt(selado[1:13], selado[13:], info)
    (n,) = struct.unpack(">I", claro[:4])
    return json.loads(claro[4 : 4 + n]), claro[4 + n :]


def conteudo_do_pedido(args):
    with open(args.json, encoding="utf-8") as f:
        c = json.load(f)
    c.setdefault("lig", args.lig)
    if "s" not in c:
        c["s"] = base64.b64encode(os.urandom(32)).decode()
        print(c["s"], file=sys.stderr)
    return c


def baixar_item(base, lig, item, partes):
    pedacos = []
    for n in range(partes):
        st, corpo = obter(f"{base}/api/colega/ligacao/{lig}/item/{item}/{n}")
        if st != 200:
            raise SystemExit(f"parte {n} do item: {st} {corpo[:200]!r}")
        pedacos.append(corpo)
    return b"".join(pedacos)


def main():
    ap = argparse.ArgumentParser()
    sub = ap.add_subparsers(dest="cmd", required=True)
    a = sub.add_parser("relatorio")
    a.add_argument("link")
    a.add_argument("--saida", required=True)
    a = sub.add_parser("abrir-relatorio")
    a.add_argument("id")
    a.add_argument("chave")
    a.add_argument("arquivo")
    a.add_argument("--saida", required=True)
    for nome in ("pedido", "pedir"):
        a = sub.add_parser(nome)
        if nome == "pedir":
            a.add_argument("base")
        for op in ("--chave", "--origem", "--ref", "--lig", "--json"):
            a.add_argument(op, required=True)
    a = sub.add_parser("convite")
    a.add_argument("base")
    a.add_argument("id")
    a.add_argument("chave")
    a = sub.add_parser("abrir-convite")
    a.add_argument("id")
    a.add_argument("chave")
    a.add_argument("cab")
    a = sub.add_parser("ler")
    a.add_argument("base")
    a.add_argument("--lig", required=True)
    a.add_argument("--s", required=True)
    a.add_argument("--item")
    a.add_argument("--saida")
    a = sub.add_parser("abrir-item")
    a.add_argument("arquivo")
    for op in ("--lig", "--s", "--item"):
        a.add_argument(op, required=True)
    a.add_argument("--saida")
    args = ap.parse_args()

    if args.cmd in ("relatorio", "abrir-relatorio"):
        if args.cmd == "relatorio":
            endereco, chave = args.link.split("#", 1)
            base, id_ = endereco.split("/r/", 1)
            st, selado = obter(f"{base}/api/r/{id_}")
            if st != 200:
                print(st, selado.decode(errors="replace"))
                return 3
        else:
            id_, chave = args.id, args.chave
            with open(args.arquivo, "rb") as f:
                selado = f.read()
        cab, pdf = abrir_relatorio(id_, chave, selado)
        with open(args.saida, "wb") as f:
            f.write(pdf)
        print(json.dumps(cab, ensure_ascii=False))
    elif args.cmd == "pedido":
        print(selar_pedido(args.chave, args.origem, args.ref, args.lig, conteudo_do_pedido(args)))
    elif args.cmd == "pedir":
        pedido = selar_pedido(args.chave, args.origem, args.ref, args.lig, conteudo_do_pedido(args))
        corpo = json.dumps({"origem": args.origem, "ref": args.ref, "pedido": pedido}).encode()
        st, r = obter(f"{args.base}/api/colega/ligacao/{args.lig}/pedido", corpo, "POST")
        print(st, r.decode(errors="replace"))
        return 0 if st == 200 else 3
    elif args.cmd in ("convite", "abrir-convite"):
        if args.cmd == "convite":
            st, r = obter(f"{args.base}/api/colega/convite/{args.id}")
            if st != 200:
                print(st, r.decode(errors="replace"))
                return 3
            args.cab = json.loads(r)["cab"]
        selado = de64(args.cab)
        ad = CONVITE + b"|" + args.id.encode()
        print(AESGCM(de64(args.chave)).decrypt(selado[1:13], selado[13:], ad).decode())
    elif args.cmd == "ler":
        st, r = obter(f"{args.base}/api/colega/ligacao/{args.lig}")
        if st != 200:
            print(st, r.decode(errors="replace"))
            return 3
        lista = json.loads(r)
        alvo = args.item or lista["indice"]
        itens = {i["id"]: i for i in lista["itens"]}
        if alvo not in itens:
            print(404, "item ausente")
            return 3
        cab, corpo = abrir_item(args.s, args.lig, alvo, baixar_item(args.base, args.lig, alvo, itens[alvo]["partes"]))
        if args.saida:
            with open(args.saida, "wb") as f:
                f.write(corpo)
        print(json.dumps(cab if args.item else {**cab, "itens": sorted(itens)}, ensure_ascii=False))
    elif args.cmd == "abrir-item":
        with open(args.arquivo, "rb") as f:
            cab, corpo = abrir_item(args.s, args.lig, args.item, f.read())
        if args.saida:
            with open(args.saida, "wb") as f:
                f.write(corpo)
        print(json.dumps(cab, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
