#!/usr/bin/env python3
"""Writes a Windows ICO holding the given square PNG images as they are (PNG-compressed entries)."""
import os
import struct
import sys


def tamanho_png(dados: bytes) -> int:
    if dados[:8] != b"\x89PNG\r\n\x1a\n" or dados[12:16] != b"IHDR":
        raise SystemExit("fazer_ico: não é PNG")
    largura, altura = struct.unpack(">II", dados[16:24])
    if largura != altura or largura > 256:
        raise SystemExit(f"fazer_ico: imagem {largura}x{altura} não serve para ícone")
    return largura


def main() -> None:
    saida, entradas = sys.argv[1], sys.argv[2:]
    imagens = [open(c, "rb").read() for c in entradas]
    cabecalho = struct.pack("<HHH", 0, 1, len(imagens))
    diretorio, corpo = b"", b""
    deslocamento = 6 + 16 * len(imagens)
    for dados in imagens:
        lado = tamanho_png(dados)
        # a side of 256 is written as 0; 32 bits per pixel, one plane
        diretorio += struct.pack("<BBBBHHII", lado % 256, lado % 256, 0, 0, 1, 32, len(dados),
                                 deslocamento + len(corpo))
        corpo += dados
    with open(saida + ".tmp", "wb") as f:
        f.write(cabecalho + diretorio + corpo)
    os.replace(saida + ".tmp", saida)


if __name__ == "__main__":
    main()
