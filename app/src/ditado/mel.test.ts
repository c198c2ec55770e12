import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";

import { logMel, quadrosDaJanela } from "./mel";

describe("quadrosDaJanela", () => {
  it.each([
    [0, 1000], // under 10 s the window stays at 10 s
    [16000, 1000],
    [16000 * 7, 1000],
    [16000 * 8.5 + 1, 1002], // 850.00625 + 150 → ceil(500.003) = 501 → 1002
    [16000 * 10, 1150],
    [16000 * 28.5, 3000],
    [16000 * 40, 3000], // never past 30 s
  ])("%i samples → %i frames", (n, q) => expect(quadrosDaJanela(n)).toBe(q));
});

// numpy's reference, written apart from this code, on espeak-ng speech resampled by sox.
const PY = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
const dir = mkdtempSync(join(tmpdir(), "mel-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

function fala(texto: string, nome: string): Float32Array {
  const wav = join(dir, `${nome}.wav`);
  const f32 = join(dir, `${nome}.f32`);
  execFileSync("espeak-ng", ["-v", "pt-br", "-w", wav, texto]);
  execFileSync("sox", [wav, "-r", "16000", "-c", "1", "-e", "floating-point", "-b", "32", "-t", "raw", f32]);
  const b = readFileSync(f32);
  return new Float32Array(b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength));
}

describe("logMel", () => {
  it("equals numpy's log-mel of the same speech within 1e-4", () => {
    const a = fala("Dente dezesseis, canal mesiovestibular com vinte e um milímetros, lima quinze.", "frase");
    const q = quadrosDaJanela(a.length);
    execFileSync(PY, [join(__dirname, "../../../tests/dictation/mel_numpy.py"), join(dir, "frase.f32")]);
    const b = readFileSync(join(dir, "frase.f32.80"));
    const ref = new Float32Array(b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength)); // 80 × 3000
    const nosso = logMel(a, q);
    expect(nosso.length).toBe(80 * q);
    let pior = 0;
    for (let m = 0; m < 80; m++)
      for (let t = 0; t < q; t++) pior = Math.max(pior, Math.abs(nosso[m * q + t]! - ref[m * 3000 + t]!));
    expect(pior).toBeLessThan(1e-4);
    // the speech is there: the values are not all at the floor
    expect(Math.max(...nosso) - Math.min(...nosso)).toBeGreaterThan(1.5);
  });

  it("pads silence and cuts sound past the window", () => {
    const a = fala("Vinte e oito.", "curta");
    const longo = new Float32Array(16000 * 31);
    longo.set(a, 16000 * 29.95 - a.length / 2);
    const m = logMel(longo);
    expect(m.length).toBe(80 * 3000);
    expect(m.every(Number.isFinite)).toBe(true);
  });
});
