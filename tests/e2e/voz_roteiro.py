# The decoder table of the small speech set (tests/dictation/voz_modelo.py) that makes it say the
# given text, whatever it hears: every block of the table scripts the same ASCII characters, then
# the end marker.
#   voz_roteiro.py <set folder> <table file> <text>
import json
import sys

import numpy as np

pasta, saida, texto = sys.argv[1], sys.argv[2], sys.argv[3]
with open(f"{pasta}/esperado.json") as f:
    e = json.load(f)
BLOCOS, POS, V, FIM, PRIMEIRA = 7, 448, e["V"], e["fim"], e["L0"] - 1
assert all(32 <= ord(c) < 127 and c not in "x@" for c in texto), "only ASCII the set may say"
rng = np.random.default_rng(85)
tab = rng.uniform(-1, 1, [BLOCOS, POS, V]).astype(np.float32)
for k, c in enumerate(texto):
    tab[:, PRIMEIRA + k, ord(c)] += 8
tab[:, PRIMEIRA + len(texto):, FIM] += 8
tab.tofile(saida)
