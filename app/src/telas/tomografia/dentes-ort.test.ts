// The browser's side of tooth location on the real ONNX runtime of the page, with the test models
// the native runner's tests use (made by python3-onnx): the same outputs as numpy's.
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import * as ort from "onnxruntime-web";
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import { BLOCO, executorNavegador, localizarDentes, pesosDoPlano, VALORES_BLOCO, type Ort } from "./dentes";
import type { Volume } from "./volume";

// the system's python, where python3-onnx is installed, even under a version manager
const PY = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
let pasta = "";
beforeAll(() => {
  pasta = mkdtempSync(join(tmpdir(), "tavik-dentes-"));
  execFileSync(PY, [join(__dirname, "../../../../tests/dictation/modelos_ia.py"), pasta]);
});
afterAll(() => rmSync(pasta, { recursive: true, force: true }));

const ler = (nome: string) => new Uint8Array(readFileSync(join(pasta, nome)));
const buscar = async (url: string) => {
  try {
    return new Response(ler(url));
  } catch {
    return new Response("", { status: 404 });
  }
};
const amb = { gpu: false, trabalhador: false, isolado: false, nucleos: 1 };
const teste = { chave: "teste", partes: [1, 2, 3].map((n) => `ia/modelo-teste-pesos-${n}.wasm`), grafos: { cpu: "ia/modelo-teste.onnx", gpu: "ia/modelo-teste.onnx" } };
const um = { chave: "um", partes: ["ia/modelo-um-1.wasm", "ia/modelo-um-2.wasm"] };
const abrir = (plano: typeof teste | typeof um) => executorNavegador(ort as unknown as Ort, plano, buscar, pesosDoPlano(plano, buscar, undefined), amb);

describe("tooth location on the browser's ONNX runtime", () => {
  it.each([
    ["a graph with its weights in parts", teste, "esperado.bin"],
    ["a one-file model in parts", um, "esperado-um.bin"],
  ] as const)("runs a block of %s as numpy does", async (_n, plano, esperado) => {
    const e = await abrir(plano);
    const x = ler("x.bin");
    const s = await e.rodar(new Float32Array(x.buffer, x.byteOffset, VALORES_BLOCO));
    await e.fechar();
    const ok = ler(esperado);
    expect(Buffer.compare(Buffer.from(s.p.buffer, s.p.byteOffset, s.p.byteLength), Buffer.from(ok.subarray(0, VALORES_BLOCO * 4)))).toBe(0);
    expect(Buffer.compare(Buffer.from(s.l), Buffer.from(ok.subarray(VALORES_BLOCO * 4)))).toBe(0);
  });

  it("stitches a volume two blocks wide back to x + w and x > 0", async () => {
    const pesos = new Uint8Array(teste.partes.reduce((t, p) => t + ler(p).length, 0));
    let pos = 0;
    for (const p of teste.partes) pesos.set(ler(p), pos), (pos += ler(p).length);
    const w = new Float32Array(pesos.buffer);
    const [nx, ny, nz] = [BLOCO.x + 7, 9, 3];
    const v = Float32Array.from({ length: nx * ny * nz }, (_, i) => ((i * 37) % 101) - 50);
    const vol: Volume = { x: nx, y: ny, z: nz, esp: [0.3, 0.3, 0.3], v };
    const r = await localizarDentes(vol, undefined, () => abrir(teste));
    expect(r.motor).toBe("navegador");
    let erros = 0;
    for (let k = 0; k < nz; k++)
      for (let j = 0; j < ny; j++)
        for (let i = 0; i < nx; i++) {
          const idx = (k * ny + j) * nx + i;
          const local = (k * BLOCO.y + j) * BLOCO.x + (i % BLOCO.x);
          if (r.p[idx] !== Math.fround(v[idx]! + w[local]!) || r.l[idx] !== (v[idx]! > 0 ? 1 : 0)) erros++;
        }
    expect(erros).toBe(0);
  });
});
