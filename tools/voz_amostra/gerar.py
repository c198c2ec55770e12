#!/usr/bin/env python3
"""Makes the dictation sample the program carries (dictation/voz_amostra.bin): a Brazilian dental
dictation spoken by espeak-ng, resampled by sox to 16 kHz mono, cut or padded with silence to
193,560 samples, each stored as one byte: mu-law (mu = 255) companded, then quantised linearly to
0..255. The program expands a byte b as v = b / 255 * 2 - 1, sample = sign(v) * (256^|v| - 1) / 255.

    tools/voz_amostra/gerar.py dictation/voz_amostra.bin
"""
import math
import os
import struct
import subprocess
import sys
import tempfile

AMOSTRAS = 193_560
TEXTO = ("Paciente com dor espontânea no dente trinta e seis. Teste de percussão positivo. "
         "Feita a abertura coronária e a odontometria, irrigação com hipoclorito de sódio. "
         "Curativo de hidróxido de cálcio e restauração provisória.")


def main(destino):
    with tempfile.TemporaryDirectory() as d:
        wav, f32 = os.path.join(d, "fala.wav"), os.path.join(d, "fala.f32")
        subprocess.run(["espeak-ng", "-v", "pt-br", "-s", "210", "-w", wav, TEXTO], check=True)
        subprocess.run(["sox", wav, "-r", "16000", "-c", "1", "-b", "32", "-e", "floating-point", "-t", "raw", f32,
                        "norm", "-1"], check=True)
        with open(f32, "rb") as f:
            bruto = f.read()
    valores = list(struct.unpack("<%df" % (len(bruto) // 4), bruto[: len(bruto) // 4 * 4]))
    valores = (valores + [0.0] * AMOSTRAS)[:AMOSTRAS]
    saida = bytearray()
    for x in valores:
        x = max(-1.0, min(1.0, x))
        v = math.copysign(math.log1p(255 * abs(x)) / math.log(256), x)
        saida.append(max(0, min(255, round((v + 1) / 2 * 255))))
    assert len(saida) == AMOSTRAS
    with open(destino, "wb") as f:
        f.write(saida)


if __name__ == "__main__":
    main(sys.argv[1])
