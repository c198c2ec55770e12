// The page's grey rendering of DICOM radiographs against DCMTK's dcmj2pnm on the same files.
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import * as dicomParser from "dicom-parser";
import { afterAll, describe, expect, it } from "vitest";

import { aplicarJanela, cinza8, quadroDeDicom, type ConjuntoDicom, type Quadro } from "./janela";

interface Img {
  bits: 8 | 16;
  guardados: number;
  assinado: boolean;
  foto: string;
  valores: number[];
  colunas: number;
  janela?: [number, number];
  resc?: [number, number];
}

function elemento(grupo: number, el: number, vr: string, valor: Uint8Array): Uint8Array {
  const longo = vr === "OB" || vr === "OW";
  const cab = new Uint8Array(longo ? 12 : 8);
  const v = new DataView(cab.buffer);
  v.setUint16(0, grupo, true);
  v.setUint16(2, el, true);
  cab[4] = vr.charCodeAt(0);
  cab[5] = vr.charCodeAt(1);
  if (longo) v.setUint32(8, valor.length, true);
  else v.setUint16(6, valor.length, true);
  const r = new Uint8Array(cab.length + valor.length);
  r.set(cab);
  r.set(valor, cab.length);
  return r;
}
const texto = (s: string, pad = " ") => new TextEncoder().encode(s.length % 2 ? s + pad : s);
const us = (n: number) => new Uint8Array([n & 255, n >> 8]);

function dicom(i: Img): Uint8Array {
  const linhas = i.valores.length / i.colunas;
  const px = new Uint8Array(i.valores.length * (i.bits / 8));
  const dv = new DataView(px.buffer);
  i.valores.forEach((x, k) => (i.bits === 8 ? (px[k] = x & 255) : dv.setUint16(k * 2, x & 0xffff, true)));
  const partes = [
    new Uint8Array(128),
    texto("DICM"),
    elemento(2, 0x10, "UI", texto("1.2.840.10008.1.2.1", "\0")),
    elemento(0x28, 0x02, "US", us(1)),
    elemento(0x28, 0x04, "CS", texto(i.foto)),
    elemento(0x28, 0x10, "US", us(linhas)),
    elemento(0x28, 0x11, "US", us(i.colunas)),
    elemento(0x28, 0x100, "US", us(i.bits)),
    elemento(0x28, 0x101, "US", us(i.guardados)),
    elemento(0x28, 0x102, "US", us(i.guardados - 1)),
    elemento(0x28, 0x103, "US", us(i.assinado ? 1 : 0)),
    ...(i.janela ? [elemento(0x28, 0x1050, "DS", texto(String(i.janela[0]))), elemento(0x28, 0x1051, "DS", texto(String(i.janela[1])))] : []),
    ...(i.resc ? [elemento(0x28, 0x1052, "DS", texto(String(i.resc[1]))), elemento(0x28, 0x1053, "DS", texto(String(i.resc[0])))] : []),
    elemento(0x7fe0, 0x10, i.bits === 8 ? "OB" : "OW", px),
  ];
  const total = partes.reduce((s, p) => s + p.length, 0);
  const r = new Uint8Array(total);
  let o = 0;
  for (const p of partes) r.set(p, (o += p.length) - p.length);
  return r;
}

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
    const bytes = dicom(img);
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
    const bytes = dicom(img);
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
