import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createExtractorFromData } from "node-unrar-js";
import { afterAll, describe, expect, it } from "vitest";

import type { Unrar } from "../../bibliotecas";
import { ehRar, lerRar } from "./rar";

// Archives written at test time by the tests' stored-entry RAR writer, read by the real extractor
// with its WebAssembly, as the page's loader hands it over.
const FONTES = join(__dirname, "../../../..");
const PY = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
const dir = mkdtempSync(join(tmpdir(), "rar-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

const wasm = readFileSync(join(FONTES, "app/node_modules/node-unrar-js/dist/js/unrar.wasm"));
const unrar: Unrar = {
  extrator: (dados) => createExtractorFromData({ data: dados, wasmBinary: wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength) }),
};

const entradas: [string, Uint8Array][] = [
  ["serie/IM0001.dcm", Uint8Array.from({ length: 70_000 }, (_, i) => (i * 7919) & 0xff)],
  ["serie/IM0002.dcm", new Uint8Array([1, 2, 3])],
  ["leia-me.txt", new TextEncoder().encode("exame")],
];

function rar(versao: 4 | 5): Uint8Array {
  const saida = join(dir, `t${versao}.rar`);
  const pares = entradas.map(([nome, dados], i) => {
    writeFileSync(join(dir, `e${i}`), dados);
    return `${nome}=${join(dir, `e${i}`)}`;
  });
  execFileSync(PY, [join(FONTES, "tests/e2e/rar_guardado.py"), String(versao), saida, ...pares]);
  return new Uint8Array(readFileSync(saida));
}

const virar = (c: Uint8Array, i: number) => c.set([c[i]! ^ 0xff], i);

describe.each([4, 5] as const)("RAR %i", (versao) => {
  const b = rar(versao);

  it("gives every file with its path and bytes", async () => {
    expect(ehRar(b)).toBe(true);
    const lidos = await lerRar(unrar, b);
    expect(lidos.map((l) => [l.nome, [...l.dados]])).toEqual(entradas.map(([n, d]) => [n, [...d]]));
  });

  it.each([
    ["a byte of a file's data changed", (c: Uint8Array) => virar(c, c.length - 200)],
    ["the last headers zeroed", (c: Uint8Array) => c.fill(0, c.length - 100)],
    ["a header byte changed", (c: Uint8Array) => virar(c, versao === 4 ? 9 : 10)],
  ])("refuses %s with a clear error", async (_, estragar) => {
    const c = b.slice();
    estragar(c);
    await expect(lerRar(unrar, c)).rejects.toThrow("o RAR está danificado ou não é um RAR");
  });
});

describe("ehRar", () => {
  it.each([
    [[0x52, 0x61, 0x72, 0x21, 0x1a, 0x07, 0x00], true],
    [[0x52, 0x61, 0x72, 0x21, 0x1a, 0x07, 0x01, 0x00], true],
    [[0x52, 0x61, 0x72, 0x21, 0x1a, 0x07], false],
    [[0x50, 0x4b, 0x03, 0x04, 0, 0, 0], false],
  ])("%j → %s", (b, sim) => expect(ehRar(new Uint8Array(b))).toBe(sim));
});
