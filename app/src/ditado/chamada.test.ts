import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import * as ort from "onnxruntime-web";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { DesligaSozinho, FluxoChamada, limiar, MODELOS_CHAMADA, PASSO, SEM_FALA, sensibilidade, type Executar } from "./chamada";

// The three tiny stand-ins of the wake phrase's models (tests/dictation/chamada_modelos.py), run
// by the browser runtime's WebAssembly: a steady tone of amplitude a scores
// sigmoid(2 · (log10(a² / 2) + 5)), silence about 0.
const FONTES = join(__dirname, "../../..");
const PY = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
const dir = mkdtempSync(join(tmpdir(), "chamada-"));
let executar: Executar;
const corridas = [0, 0, 0];

beforeAll(async () => {
  execFileSync(PY, [join(FONTES, "tests/dictation/chamada_modelos.py"), dir]);
  ort.env.wasm.numThreads = 1;
  const sessoes = await Promise.all(
    MODELOS_CHAMADA.map((m) => ort.InferenceSession.create(new Uint8Array(readFileSync(join(dir, m.slice(3)))), { executionProviders: ["wasm"] })),
  );
  executar = async (modelo, dados, forma) => {
    corridas[modelo]!++;
    const s = sessoes[modelo]!;
    const r = await s.run({ [s.inputNames[0]!]: new ort.Tensor("float32", dados, forma) });
    return r[s.outputNames[0]!]!.data as Float32Array;
  };
});
afterAll(() => rmSync(dir, { recursive: true, force: true }));

const tom = (segundos: number, a: number) => Float32Array.from({ length: segundos * 16000 }, (_, i) => a * Math.sin((2 * Math.PI * 440 * i) / 16000));
const esperado = (a: number) => 1 / (1 + Math.exp(-2 * (Math.log10((a * a) / 2) + 5)));

/** Feeds the sound in microphone blocks of 512; the times (in s) the phrase was heard. */
async function ouvir(f: FluxoChamada, som: Float32Array): Promise<number[]> {
  const vezes: number[] = [];
  for (let i = 0; i < som.length; i += 512) if (await f.empurrar(som.subarray(i, i + 512))) vezes.push((i + 512) / 16000);
  return vezes;
}

describe("FluxoChamada", () => {
  it("runs the mel model every 80 ms, the embedding once 76 frames exist, the phrase once 16 embeddings do", async () => {
    corridas.fill(0);
    const f = new FluxoChamada(executar, limiar(5));
    expect(await ouvir(f, tom(3, 0))).toEqual([]);
    // 3 s = 48,000 samples: the mel model needs 1,760 and moves 1,280 at a time
    const passos = Math.floor((48_000 - 480) / PASSO);
    expect(corridas).toEqual([passos, passos - 9, passos - 9 - 15]);
    expect(f.pontuacao).toBeLessThan(0.001);
  });

  it("a steady sound scores what the stand-ins compute, through every model", async () => {
    const f = new FluxoChamada(executar, 1.1); // never heard: the score is only read
    await ouvir(f, tom(3, 0.003));
    expect(f.pontuacao).toBeCloseTo(esperado(0.003), 2);
  });

  // a tone scoring about 0.35: heard from sensitivity 7 (threshold 0.3) up, not below
  it.each([1, 3, 5, 6, 7, 9])("sensitivity %i hears a 0.35 score only when its threshold allows", async (s) => {
    expect(esperado(0.0031)).toBeGreaterThan(0.3);
    expect(esperado(0.0031)).toBeLessThan(0.4);
    const f = new FluxoChamada(executar, limiar(s));
    const vezes = await ouvir(f, tom(3, 0.0031));
    expect(vezes.length > 0).toBe(s >= 7);
  });

  it("one loud phrase opens dictation once; the next needs 16 fresh embeddings", async () => {
    const f = new FluxoChamada(executar, limiar(5));
    const som = new Float32Array(6 * 16000);
    som.set(tom(1.2, 0.3), 2 * 16000);
    const vezes = await ouvir(f, som);
    expect(vezes).toHaveLength(1);
    expect(vezes[0]).toBeGreaterThan(2);
    expect(vezes[0]).toBeLessThan(3.3);
  });
});

describe("sensitivity", () => {
  it.each([
    [null, 5, 0.5],
    ["1", 1, 0.9],
    ["9", 9, 0.1],
    ["0", 5, 0.5],
    ["10", 5, 0.5],
    ["4.5", 5, 0.5],
    ["x", 5, 0.5],
  ])("stored %j → %i, threshold %d", (guardada, s, l) => {
    expect(sensibilidade(guardada)).toBe(s);
    expect(limiar(sensibilidade(guardada))).toBeCloseTo(l, 10);
  });
});

describe("DesligaSozinho", () => {
  it("switches off after 20 s of blocks without speech, counted again from each spoken block", () => {
    const d = new DesligaSozinho();
    const blocos = SEM_FALA / 512; // 625
    for (let i = 1; i < blocos; i++) expect(d.bloco(512, false)).toBe(false);
    expect(d.bloco(512, true)).toBe(false);
    for (let i = 1; i < blocos; i++) expect(d.bloco(512, false)).toBe(false);
    expect(d.bloco(512, false)).toBe(true);
  });
});
