#!/usr/bin/env python3
"""The referring colleague's side of a referral card, as the vendor's link page does it.

Written from the card formats alone (python3-cryptography), not from the program's code:
  cabecalho LINK                       prints the card's header, opened with the link's key
  enviar LINK --json F [--imagem NOME:TIPO:ARQ]... [--chave-de OUTRO_LINK]
                                       seals the referral (or opt-in) in F for the card's public
                                       key (or another card's) and posts it; prints the code
  postar LINK --base64 TEXTO           posts an envelope given as it goes on the wire
  bruto LINK --json F [--versao N] [--cortar N]
                                       prints the Base64 of a sealed envelope, changed as asked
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

ROTULO = b"tavik-enc-v1|"
CABECALHO = b"|cabecalho"
ENVIO = b"|envio"


def b64url(texto):
    return base64.urlsafe_b64decode(texto + "=" * (-len(texto) % 4))


def partes(link):
    servico, resto = link.split("/e/", 1)
    caminho, chave = resto.split("#", 1)
    cartao = caminho.split("?", 1)[0]
    return servico, cartao, b64url(chave)


def pedir(metodo, url, corpo=None):
    dados = None if corpo is None else json.dumps(corpo).encode()
    q = urllib.request.Request(url, data=dados, method=metodo, headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(q, timeout=30) as r:
            return r.status, json.loads(r.read() or b"null")
    except urllib.error.HTTPError as e:
        return e.code, json.loads(e.read() or b"null")


def cabecalho(link):
    servico, cartao, chave = partes(link)
    status, r = pedir("GET", f"{servico}/api/e/{cartao}")
    if status != 200:
        sys.exit(f"cabeçalho: {status} {r}")
    selado = base64.b64decode(r["cabecalho"], validate=True)
    ad = ROTULO + cartao.encode() + CABECALHO
    return json.loads(AESGCM(chave).decrypt(selado[:12], selado[12:], ad))


def selar(pub87, cartao, texto, versao=1):
    pub = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), b64url(pub87))
    efemera = ec.generate_private_key(ec.SECP256R1())
    minha = efemera.public_key().public_bytes(Encoding.X962, PublicFormat.UncompressedPoint)
    segredo = efemera.exchange(ec.ECDH(), pub)
    info = ROTULO + cartao.encode()
    chave = HKDF(algorithm=hashes.SHA256(), length=32, salt=minha, info=info).derive(segredo)
    nonce = os.urandom(12)
    return bytes([versao]) + minha + nonce + AESGCM(chave).encrypt(nonce, texto, info + ENVIO)


def conteudo(args):
    with open(args.json, "rb") as f:
        corpo = json.load(f)
    for item in args.imagem or []:
        nome, tipo, arq = item.rsplit(":", 2)
        with open(arq, "rb") as f:
            corpo.setdefault("imagens", []).append(
                {"nome": nome, "tipo": tipo, "dados": base64.b64encode(f.read()).decode()})
    return json.dumps(corpo).encode()


def envelope(args):
    servico, cartao, _ = partes(args.link)
    pub = cabecalho(args.chave_de or args.link)["pub"]
    env = selar(pub, cartao, conteudo(args), getattr(args, "versao", 1))
    cortar = getattr(args, "cortar", None)
    return env[:cortar] if cortar else env


def postar(link, texto):
    servico, cartao, _ = partes(link)
    status, r = pedir("POST", f"{servico}/api/e/{cartao}/envio", {"envio": texto})
    if status != 200:
        sys.exit(f"envio: {status} {r}")
    print(r["codigo"])


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="cmd", required=True)
    c = sub.add_parser("cabecalho")
    c.add_argument("link")
    for nome in ("enviar", "bruto"):
        e = sub.add_parser(nome)
        e.add_argument("link")
        e.add_argument("--json", required=True)
        e.add_argument("--imagem", action="append")
        e.add_argument("--chave-de")
        if nome == "bruto":
            e.add_argument("--versao", type=int, default=1)
            e.add_argument("--cortar", type=int)
    b = sub.add_parser("postar")
    b.add_argument("link")
    b.add_argument("--base64", required=True)
    args = p.parse_args()
    if args.cmd == "cabecalho":
        print(json.dumps(cabecalho(args.link), ensure_ascii=False))
    elif args.cmd == "enviar":
        postar(args.link, base64.b64encode(envelope(args)).decode())
    elif args.cmd == "bruto":
        print(base64.b64encode(envelope(args)).decode())
    else:
        postar(args.link, args.base64)


if __name__ == "__main__":
    main()
