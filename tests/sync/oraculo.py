"""An independent reading of the sync vocabulary's canonical JSON and part digests, written from
the rules rather than from our code: Python's own JSON reader (number literals kept), members
sorted by the bytes of their names, the escapes of the canonical form; SHA-256 from hashlib.

  oraculo.py canonico ARQ   each line of ARQ: an input in hexadecimal; prints per line the
                            canonical text in hexadecimal, or "-" when the input does not decode
  oraculo.py resumo ARQ     each line: the kind and the value in hexadecimal; prints the digest
"""
import codecs
import hashlib
import json
import sys

sys.setrecursionlimit(100000)

# bytes that are not UTF-8 become U+FFFD one byte at a time
codecs.register_error("porbyte", lambda e: ("\ufffd", e.start + 1))


class Literal(str):
    """A number kept as the text it was written with."""


def sem_substitutos(s):
    # lone surrogate escapes decode as U+FFFD
    return "".join("\ufffd" if 0xD800 <= ord(c) <= 0xDFFF else c for c in s)


def objeto(pares):
    d = {}
    for k, v in pares:
        k = sem_substitutos(k)
        d.pop(k, None)
        d[k] = v  # a repeated name keeps its last value
    return d


def constante(nome):
    raise ValueError(nome)


leitor = json.JSONDecoder(object_pairs_hook=objeto, parse_float=Literal, parse_int=Literal,
                          parse_constant=constante)

CURTOS = {'"': '\\"', "\\": "\\\\", "\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r", "\t": "\\t",
          "\u2028": "\\u2028", "\u2029": "\\u2029"}


def texto(s):
    r = ['"']
    for c in sem_substitutos(s):
        if c in CURTOS:
            r.append(CURTOS[c])
        elif ord(c) < 0x20:
            r.append("\\u%04x" % ord(c))
        else:
            r.append(c)
    r.append('"')
    return "".join(r)


def canonico(v):
    if v is None:
        return "null"
    if v is True:
        return "true"
    if v is False:
        return "false"
    if isinstance(v, Literal):
        return str(v)
    if isinstance(v, str):
        return texto(v)
    if isinstance(v, list):
        return "[" + ",".join(canonico(x) for x in v) + "]"
    nomes = sorted(v, key=lambda k: k.encode("utf-8"))
    return "{" + ",".join(texto(k) + ":" + canonico(v[k]) for k in nomes) + "}"


def um(entrada):
    s = entrada.decode("utf-8", "porbyte")
    i = 0
    while i < len(s) and s[i] in " \t\n\r":
        i += 1
    try:
        valor, _ = leitor.raw_decode(s, i)
    except ValueError:
        return "-"
    return canonico(valor).encode("utf-8").hex()


def main():
    modo, arq = sys.argv[1], sys.argv[2]
    with open(arq) as f:
        linhas = f.read().splitlines()
    for linha in linhas:
        if modo == "canonico":
            print(um(bytes.fromhex(linha)))
        else:
            t, v = linha.split(" ") if " " in linha else (linha, "")
            print(hashlib.sha256(bytes.fromhex(t) + bytes.fromhex(v)).hexdigest()[:12])


main()
