# The reference of the label-search benchmark: OpenCV's matchTemplate (TM_CCOEFF_NORMED) over the
# same crops and scaled templates the program searches, read from a folder the benchmark wrote:
# "imagem.f32" (width, height in "imagem.txt") and, per line of "buscas.txt", a crop
# (x0 y0 x1 y1) of the image and a template file with its width and height. Prints the median
# milliseconds of one pass over all searches.
import statistics
import sys
import time

import cv2
import numpy as np

pasta, vezes = sys.argv[1], int(sys.argv[2])
larg, alt = map(int, open(f"{pasta}/imagem.txt").read().split())
img = np.fromfile(f"{pasta}/imagem.f32", dtype=np.float32).reshape(alt, larg)
buscas = []
for linha in open(f"{pasta}/buscas.txt"):
    x0, y0, x1, y1, arq, tw, th = linha.split()
    t = np.fromfile(f"{pasta}/{arq}", dtype=np.float32).reshape(int(th), int(tw))
    buscas.append((img[int(y0):int(y1), int(x0):int(x1)], t))
tempos = []
for _ in range(vezes):
    t0 = time.perf_counter()
    for recorte, t in buscas:
        cv2.matchTemplate(recorte, t, cv2.TM_CCOEFF_NORMED)
    tempos.append((time.perf_counter() - t0) * 1000)
print(f"{statistics.median(tempos):.3f}")
