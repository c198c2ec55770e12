import { describe, expect, it } from "vitest";

import { cortar, distanciaMm, lerFatia, montarVolume, projecao, tamanhoDoPlano, type ConjuntoCT, type Meios } from "./volume";

/** A slice as dicom-parser would give it: 2 × 3 signed 16-bit values, its z and its syntax. */
function conjunto(valores: number[], z: number | undefined, sintaxe = "1.2.840.10008.1.2.1", extra: Record<string, string> = {}): ConjuntoCT {
  const bytes = new Uint8Array(8 + valores.length * 2);
  const dv = new DataView(bytes.buffer);
  valores.forEach((v, i) => dv.setInt16(8 + i * 2, v, true));
  const textos: Record<string, string> = {
    x00020010: sintaxe,
    x00281052: "-1000",
    x00281053: "2",
    x00280030: "0.5\\0.25",
    x00200037: "1\\0\\0\\0\\1\\0",
    ...(z !== undefined ? { x00200032: `0\\0\\${z}` } : {}),
    ...extra,
  };
  const u16: Record<string, number> = { x00280010: 2, x00280011: 3, x00280100: 16, x00280103: 1 };
  return {
    byteArray: bytes,
    elements: { x7fe00010: { dataOffset: 8, length: valores.length * 2 } },
    uint16: (t) => u16[t],
    string: (t) => textos[t],
    floatString: (t, i = 0) => (textos[t] === undefined ? undefined : Number(textos[t]!.split("\\")[i])),
  };
}

const semJpeg: Meios = { fragmentos: () => new Uint8Array(), jpegSemPerda: () => undefined, jpeg2000: () => undefined };

describe("CT volume", () => {
  it("reads a slice rescaled and orders the series by position, not by file order", () => {
    const fatias = [conjunto([6, 6, 6, 6, 6, 6], 1.2), conjunto([0, 1, 2, 3, 4, 5], 0), conjunto([3, 3, 3, 3, 3, 3], 0.6)].map((d) => lerFatia(d, semJpeg));
    const vol = montarVolume(fatias.map((f) => f as Exclude<typeof f, { erro: string }>));
    if ("erro" in vol) throw new Error(vol.erro);
    expect([vol.x, vol.y, vol.z]).toEqual([3, 2, 3]);
    expect(vol.esp[0]).toBeCloseTo(0.25, 9);
    expect(vol.esp[1]).toBeCloseTo(0.5, 9);
    expect(vol.esp[2]).toBeCloseTo(0.6, 9);
    expect(Array.from(vol.v.slice(0, 6))).toEqual([-1000, -998, -996, -994, -992, -990]);
    expect(vol.v[6]).toBe(-994);
    expect(vol.v[12]).toBe(-988);
  });

  it("cuts the three planes with the last slice on top", () => {
    const vol = { x: 3, y: 2, z: 2, esp: [1, 1, 1] as [number, number, number], v: Float32Array.from([0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15]) };
    // a window that keeps values 0..255 as they are
    const cw = [128, 256] as const;
    expect(tamanhoDoPlano(vol, "coronal")).toEqual([3, 2]);
    expect(Array.from(cortar(vol, "axial", 1, ...cw))).toEqual([10, 11, 12, 13, 14, 15]);
    expect(Array.from(cortar(vol, "coronal", 1, ...cw))).toEqual([13, 14, 15, 3, 4, 5]);
    expect(Array.from(cortar(vol, "sagital", 2, ...cw))).toEqual([12, 15, 2, 5]);
  });

  it.each([
    [0, [13, 14, 15, 3, 4, 5]],
    [1, [12, 15, 2, 5]],
    [2, [15, 14, 13, 5, 4, 3]],
    [3, [15, 12, 5, 2]],
  ] as const)("projects the maximum seen from side %i", (lado, esperado) => {
    const vol = { x: 3, y: 2, z: 2, esp: [1, 1, 1] as [number, number, number], v: Float32Array.from([0, 1, 2, 3, 4, 5, 10, 11, 12, 13, 14, 15]) };
    expect(Array.from(projecao(vol, lado, 128, 256).px)).toEqual(esperado);
  });

  it("measures in millimetres with each plane's spacing", () => {
    const vol = { x: 4, y: 4, z: 4, esp: [0.3, 0.5, 2] as [number, number, number], v: new Float32Array(64) };
    expect(distanciaMm(vol, "axial", { x: 0, y: 0 }, { x: 3, y: 4 })).toBeCloseTo(Math.hypot(0.9, 2), 9);
    expect(distanciaMm(vol, "sagital", { x: 1, y: 0 }, { x: 1, y: 2 })).toBeCloseTo(4, 9);
  });

  it.each([
    ["a compression not read here", conjunto([0], 0, "1.2.840.10008.1.2.4.50"), "compressão"],
    ["JPEG 2000 without its reader", conjunto([0], 0, "1.2.840.10008.1.2.4.90"), "JPEG 2000"],
    ["JPEG lossless without its reader", conjunto([0], 0, "1.2.840.10008.1.2.4.70"), "JPEG sem perdas"],
  ])("refuses %s", (_n, d, trecho) => {
    expect((lerFatia(d, semJpeg) as { erro: string }).erro).toContain(trecho);
  });

  it("refuses slices of different sizes", () => {
    const a = lerFatia(conjunto([0, 0, 0, 0, 0, 0], 0), semJpeg) as Exclude<ReturnType<typeof lerFatia>, { erro: string }>;
    expect(montarVolume([a, { ...a, colunas: 4, z: 1 }])).toEqual({ erro: "As imagens da tomografia não têm todas o mesmo tamanho." });
  });
});
