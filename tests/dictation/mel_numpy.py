# The log-mel spectrogram written from its formulas with numpy, apart from the program's code:
# rfft of each reflected, Hann-windowed frame, Slaney mel filters of unit area, base-10 log,
# the 8-unit range and (v + 4) / 4.
#   mel_numpy.py samples.f32...   writes samples.f32.80 and samples.f32.128 beside each
import sys

import numpy as np


def hz(m):
    return np.where(m < 15, m * 200.0 / 3.0, 1000.0 * np.exp((m - 15) * np.log(6.4) / 27))


def filtros(faixas):
    mel_max = 15 + np.log(8.0) / (np.log(6.4) / 27)
    pontos = hz(np.arange(faixas + 2) * mel_max / (faixas + 1))
    f = np.arange(201) * 8000.0 / 200
    f0, f1, f2 = pontos[:-2, None], pontos[1:-1, None], pontos[2:, None]
    return np.maximum(0, np.minimum((f - f0) / (f1 - f0), (f2 - f) / (f2 - f1))) * 2 / (f2 - f0)


def potencia(x):
    a = min(len(x), 480000)
    sinal = np.zeros(480000)
    sinal[:a] = x[:a]
    # numpy's "reflect" leaves the edge sample out, as the program's reflection does
    pad = np.pad(sinal, 200, mode="reflect")
    hann = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(400) / 400)
    quadros = np.lib.stride_tricks.sliding_window_view(pad, 400)[::160][:3000] * hann
    return np.abs(np.fft.rfft(quadros, axis=1)) ** 2  # 3000 x 201


for entrada in sys.argv[1:]:
    p = potencia(np.fromfile(entrada, dtype="<f4").astype(np.float64))
    for faixas in (80, 128):
        v = np.log10(np.maximum(filtros(faixas) @ p.T, 1e-10))  # bands x frames
        v = (np.maximum(v, v.max() - 8) + 4) / 4
        v.astype("<f4").tofile(f"{entrada}.{faixas}")
