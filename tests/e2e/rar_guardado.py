# Writes a RAR archive whose entries are stored uncompressed, straight from the format's headers
# (no RAR tool is at hand here):
#   python3 rar_guardado.py 4|5 saida.rar nome-no-arquivo=caminho ...
# Version 4: marker, archive header, one file header per entry (16-bit header CRCs), end block.
# Version 5: signature, main header, file headers with variable-length integers and 32-bit
# header CRCs, end-of-archive header. Every entry carries its data CRC32.
import struct
import sys
import zlib


def crc(b):
    return zlib.crc32(b) & 0xFFFFFFFF


# ---- RAR 4 -----------------------------------------------------------------------------------------
def bloco4(tipo, flags, corpo=b"", cauda=b""):
    # HEAD_CRC covers from HEAD_TYPE to the end of the header; the entry's data follows it
    cab = struct.pack("<BHH", tipo, flags, 7 + len(corpo)) + corpo
    return struct.pack("<H", crc(cab) & 0xFFFF) + cab + cauda


def rar4(entradas):
    saida = b"Rar!\x1a\x07\x00"
    saida += bloco4(0x73, 0, struct.pack("<HI", 0, 0))
    for nome, dados in entradas:
        n = nome.encode("ascii")
        # LONG_BLOCK; host OS 3 (Unix); DOS time 2026-01-01 00:00; version 2.0; method 0x30 (store)
        corpo = struct.pack("<IIBIIBBHI", len(dados), len(dados), 3, crc(dados), (46 << 25) | (1 << 21) | (1 << 16), 20, 0x30, len(n), 0o100644) + n
        saida += bloco4(0x74, 0x8000, corpo, dados)
    return saida + bloco4(0x7B, 0x4000)


# ---- RAR 5 -----------------------------------------------------------------------------------------
def vint(v):
    b = bytearray()
    while True:
        byte = v & 0x7F
        v >>= 7
        b.append(byte | (0x80 if v else 0))
        if not v:
            return bytes(b)


def bloco5(tipo, flags, campos, dados=None):
    # header: CRC32, size, then type, flags, [data size], the type's fields; CRC over size onwards
    corpo = vint(tipo) + vint(flags | (0x0002 if dados is not None else 0))
    if dados is not None:
        corpo += vint(len(dados))
    corpo += campos
    cab = vint(len(corpo)) + corpo
    return struct.pack("<I", crc(cab)) + cab + (dados or b"")


def rar5(entradas):
    saida = b"Rar!\x1a\x07\x01\x00"
    saida += bloco5(1, 0, vint(0))
    for nome, dados in entradas:
        n = nome.encode("utf-8")
        # file flags: CRC32 present; compression info 0 (version 0, stored); host OS 1 (Unix)
        campos = vint(0x0004) + vint(len(dados)) + vint(0o100644) + struct.pack("<I", crc(dados)) + vint(0) + vint(1) + vint(len(n)) + n
        saida += bloco5(2, 0, campos, dados)
    return saida + bloco5(5, 0, vint(0))


if __name__ == "__main__":
    versao, destino, *pares = sys.argv[1:]
    entradas = []
    for p in pares:
        nome, caminho = p.split("=", 1)
        with open(caminho, "rb") as f:
            entradas.append((nome, f.read()))
    with open(destino, "wb") as f:
        f.write(rar4(entradas) if versao == "4" else rar5(entradas))
