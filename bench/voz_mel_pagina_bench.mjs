// The page's log-mel (the speech model's front end the dictation worker runs) on 28 s of espeak-ng
// speech, against numpy's log-mel of the same audio (tests/dictation/mel_numpy.py, the oracle of
// the unit test) measured in the same run. Goal: at most 3 times numpy's time.
//
//   node bench/voz_mel_pagina_bench.mjs
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { build } from "../app/node_modules/rolldown/dist/index.mjs";
import { ATE, naTabela } from "./bancada.mjs";

const aqui = dirname(fileURLToPath(import.meta.url));
const META = 3;
const VOLTAS = 7;
const PY = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
const dir = mkdtempSync(join(tmpdir(), "mel-bench-"));
try {
  // 28 s of speech at 16 kHz, as float samples
  const wav = join(dir, "fala.wav");
  const f32 = join(dir, "fala.f32");
  execFileSync("espeak-ng", ["-v", "pt-br", "-w", wav, "Dente trinta e seis com pulpite irreversível, canal mesiovestibular com vinte e um milímetros."]);
  execFileSync("sox", [wav, "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32", "-t", "raw", f32, "repeat", "9", "trim", "0", "28"]);
  const b = readFileSync(f32);
  const amostras = new Float32Array(b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength));

  // the page's module as the build makes it
  const js = join(dir, "mel.mjs");
  await build({ input: join(aqui, "../app/src/ditado/mel.ts"), output: { file: js, format: "esm" }, logLevel: "silent" });
  const { logMel, quadrosDaJanela } = await import(pathToFileURL(js).href);
  const quadros = quadrosDaJanela(amostras.length);
  const tempos = [];
  for (let i = 0; i < VOLTAS; i++) {
    const t0 = performance.now();
    logMel(amostras, quadros);
    tempos.push(performance.now() - t0);
  }
  const mediana = (xs) => [...xs].sort((a, c) => a - c)[Math.floor(xs.length / 2)];
  const pagina = mediana(tempos);

  const numpy = Number(
    execFileSync(
      PY,
      [
        "-c",
        `import sys, time
sys.argv = ["x"]
sys.path.insert(0, ${JSON.stringify(join(aqui, "../tests/dictation"))})
import numpy as np, mel_numpy as m
x = np.fromfile(${JSON.stringify(f32)}, dtype="<f4").astype(np.float64)
ts = []
for _ in range(${VOLTAS}):
    t0 = time.perf_counter()
    v = np.log10(np.maximum(m.filtros(80) @ m.potencia(x).T, 1e-10))
    v = (np.maximum(v, v.max() - 8) + 4) / 4
    ts.append((time.perf_counter() - t0) * 1000)
print(sorted(ts)[len(ts) // 2])`,
      ],
      { encoding: "utf8" },
    ).trim(),
  );
  const razao = pagina / numpy;
  console.log(`log-mel de 28 s (${quadros} quadros): página ${pagina.toFixed(1)} ms, numpy ${numpy.toFixed(1)} ms, razão ${razao.toFixed(2)} (meta ≤ ${META})`);
  naTabela("log-mel de 28 s na página", "numpy", ATE, META, razao);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
