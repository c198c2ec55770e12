// The page's grey rendering of DICOM radiographs against DCMTK's dcmj2pnm on the same files.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import * as dicomParser from "dicom-parser";
import { afterAll, describe, expect, it } from "vitest";

import { dicomTeste, type Img } from "../../testes/dicom";
import { aplicarJanela, cinza8, quadroDeDicom, type ConjuntoDicom, type Quadro } from "./janela";

const pasta = mkdtempSync(join(tmpdir(), "tavik-janela-"));
afterAll(() => rmSync(pasta, { recursive: true, force: true }));

function dcmtk(bytes: Uint8Array, opcoes: string[]): Uint8Array {
  const ent = join(pasta, "e.dcm");
  const sai = join(pasta, "s.pgm");
  writeFileSync(ent, bytes);
  execFileSync("dcmj2pnm", ["-q", ...opcoes, ent, sai]);
  const pgm = readFileSync(sai);
  // P5, width, height, maxval, one whitespace, then the pixels.
  const cab = /^P5\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(pgm.subarray(0, 64).toString("latin1"))!;
  return new Uint8Array(pgm.subarray(cab[0].length));
}

const rampa = (n: number, de: number, ate: number) => Array.from({ length: n }, (_, k) => Math.round(de + ((ate - de) * k) / (n - 1)));

describe("DICOM grey against dcmj2pnm", () => {
  const casos: [string, Img][] = [
    ["8 bits MONOCHROME2", { bits: 8, guardados: 8, assinado: false, foto: "MONOCHROME2", valores: rampa(64, 0, 255), colunas: 8, janela: [100, 80] }],
    ["12 of 16 bits", { bits: 16, guardados: 12, assinado: false, foto: "MONOCHROME2", valores: rampa(96, 0, 4095), colunas: 12, janela: [2000, 1500] }],
    ["16 bits MONOCHROME1", { bits: 16, guardados: 16, assinado: false, foto: "MONOCHROME1", valores: rampa(64, 100, 60000), colunas: 8, janela: [30000, 40001] }],
    ["signed with rescale", { bits: 16, guardados: 16, assinado: true, foto: "MONOCHROME2", valores: rampa(64, -2000, 3000), colunas: 8, janela: [40, 400], resc: [2, -100] }],
    ["no window in the file", { bits: 16, guardados: 12, assinado: false, foto: "MONOCHROME2", valores: rampa(64, 300, 3300), colunas: 8 }],
  ];

  it.each(casos)("%s", (_n, img) => {
    const bytes = dicomTeste(img);
    const q = quadroDeDicom(dicomParser.parseDicom(bytes) as unknown as ConjuntoDicom) as Quadro;
    expect(q.colunas).toBe(img.colunas);
    const nosso = cinza8(q);
    const ref = dcmtk(bytes, img.janela ? ["+Ww", String(img.janela[0]), String(img.janela[1])] : ["+Wm"]);
    expect(ref.length).toBe(nosso.length);
    const pior = Math.max(...Array.from(nosso, (v, k) => Math.abs(v - ref[k]!)));
    expect(pior).toBeLessThanOrEqual(1);
    // The ramp crosses the window: both ends of the grey scale are used.
    expect(Math.min(...nosso)).toBe(0);
    expect(Math.max(...nosso)).toBe(255);
  });

  it.each([
    ["colour image", { bits: 8, guardados: 8, assinado: false, foto: "RGB", valores: [1, 2], colunas: 2 } as Img, "tons de cinza"],
    ["missing pixels", { bits: 16, guardados: 16, assinado: false, foto: "MONOCHROME2", valores: [1, 2], colunas: 1 } as Img, "incompleta"],
  ])("refuses a %s", (_n, img, trecho) => {
    const bytes = dicomTeste(img);
    const d = dicomParser.parseDicom(bytes) as unknown as ConjuntoDicom;
    if (trecho === "incompleta") d.elements["x7fe00010"]!.length = 2;
    expect((quadroDeDicom(d) as { erro: string }).erro).toContain(trecho);
  });

  it("window edges follow the linear function", () => {
    expect(aplicarJanela(59.5, 100, 80)).toBe(0);
    expect(aplicarJanela(139.6, 100, 80)).toBe(255);
    expect(aplicarJanela(99.5, 100, 80)).toBeCloseTo(127.5, 9);
  });
});
