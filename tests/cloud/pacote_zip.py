#!/usr/bin/env python3
"""Makes an update package for the tests with Python's own ZIP writer.

pacote_zip.py SAIDA COMENTARIO [--declarar N] NOME=ARQUIVO...

The comment is written as given ("\\n" stands for a line feed). --declarar writes N as the
uncompressed size of the first entry in both of its headers (the entry is stored), so that a
size limit can be tried without a file of that size.
"""
import struct
import sys
import zipfile


def main():
    saida, comentario, *resto = sys.argv[1:]
    declarar = None
    if resto and resto[0] == "--declarar":
        declarar = int(resto[1])
        resto = resto[2:]
    metodo = zipfile.ZIP_STORED if declarar is not None else zipfile.ZIP_DEFLATED
    with zipfile.ZipFile(saida, "w", metodo) as z:
        for par in resto:
            nome, arquivo = par.split("=", 1)
            with open(arquivo, "rb") as f:
                z.writestr(zipfile.ZipInfo(nome), f.read(), compress_type=metodo)
        z.comment = comentario.replace("\\n", "\n").encode()
    if declarar is not None:
        with open(saida, "r+b") as f:
            dados = bytearray(f.read())
            # local header: size at offset 22; central directory entry: size at offset 24
            struct.pack_into("<I", dados, 22, declarar)
            central = dados.find(b"PK\x01\x02")
            struct.pack_into("<I", dados, central + 24, declarar)
            f.seek(0)
            f.write(dados)


if __name__ == "__main__":
    main()
