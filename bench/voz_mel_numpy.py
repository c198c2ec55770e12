# The reference of bench/voz_mel_bench.cpp: the same log-mel by a direct DFT in numpy (float64
# matrix products of the windowed frames by the cosine and sine tables) and the filters, on the
# frames that hold sound. Prints the median milliseconds of each file given.
#   voz_mel_numpy.py rounds samples.f32...
import sys
import time

import numpy as np

voltas = int(sys.argv[1])
n = np.arange(400)
k = np.arange(201)
ang = 2 * np.pi * ((k[:, None] * n[None, :]) % 400) / 400
cos, sin = np.cos(ang), np.sin(ang)
hann = 0.5 - 0.5 * np.cos(2 * np.pi * n / 400)


def hz(m):
    return np.where(m < 15, m * 200.0 / 3.0, 1000.0 * np.exp((m - 15) * np.log(6.4) / 27))


mel_max = 15 + np.log(8.0) / (np.log(6.4) / 27)
pontos = hz(np.arange(130) * mel_max / 129)
f = k * 8000.0 / 200
f0, f1, f2 = pontos[:-2, None], pontos[1:-1, None], pontos[2:, None]
filtros = np.maximum(0, np.minimum((f - f0) / (f1 - f0), (f2 - f) / (f2 - f1))) * 2 / (f2 - f0)


def log_mel(x):
    a = min(len(x), 480000)
    quadros = min((a + 200) // 160 + 2, 3000)
    sinal = np.zeros(480000)
    sinal[:a] = x[:a]
    pad = np.pad(sinal, 200, mode="reflect")
    q = np.lib.stride_tricks.sliding_window_view(pad, 400)[::160][:quadros] * hann
    re, im = q @ cos.T, q @ sin.T
    v = np.full((128, 3000), -10.0)
    v[:, :quadros] = np.log10(np.maximum(filtros @ (re * re + im * im).T, 1e-10))
    return ((np.maximum(v, v.max() - 8) + 4) * 0.25).astype(np.float32)


for arq in sys.argv[2:]:
    x = np.fromfile(arq, dtype="<f4").astype(np.float64)
    tempos = []
    for _ in range(voltas):
        t = time.perf_counter()
        log_mel(x)
        tempos.append((time.perf_counter() - t) * 1000)
    print(sorted(tempos)[len(tempos) // 2])
