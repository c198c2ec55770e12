import { describe, expect, it } from "vitest";

import { filtroDe, FILTRO_NEUTRO, PRESETS, rgbaFiltrado, tabelaFiltro, type Filtro } from "./filtros";

/** The canvas's red channel, after checking every pixel is grey and opaque. */
function aplicarFiltro(c: Uint8ClampedArray, l: number, a: number, f: Filtro): number[] {
  const rgba = rgbaFiltrado(c, l, a, f);
  expect(rgba.length).toBe(c.length * 4);
  const r: number[] = [];
  for (let i = 0; i < c.length; i++) {
    expect([rgba[i * 4 + 1], rgba[i * 4 + 2], rgba[i * 4 + 3]]).toEqual([rgba[i * 4], rgba[i * 4], 255]);
    r.push(rgba[i * 4]!);
  }
  return r;
}

describe("viewer filter", () => {
  it("the neutral filter keeps every grey", () => {
    const t = tabelaFiltro(FILTRO_NEUTRO);
    expect(Array.from(t)).toEqual(Array.from({ length: 256 }, (_, v) => v));
  });

  it.each([
    ["inversion", { ...FILTRO_NEUTRO, inverter: true }, [[0, 255], [255, 0], [100, 155]]],
    ["full brightness", { ...FILTRO_NEUTRO, brilho: 100 }, [[0, 128], [200, 255]]],
    ["contrast doubles the slope around the middle", { ...FILTRO_NEUTRO, contraste: 100 }, [[128, 129], [100, 73], [200, 255], [60, 0]]],
    ["contrast -100 flattens to the middle", { ...FILTRO_NEUTRO, contraste: -100 }, [[0, 128], [255, 128]]],
  ] as const)("%s", (_n, f, pares) => {
    const t = tabelaFiltro(f);
    for (const [de, para] of pares) expect(t[de]).toBe(para);
  });

  it("sharpening raises a bright line over its neighbours and keeps a flat field", () => {
    const l = 5;
    const img = new Uint8ClampedArray(25).fill(100);
    for (let y = 0; y < 5; y++) img[y * l + 2] = 140;
    const s = aplicarFiltro(img, l, 5, { ...FILTRO_NEUTRO, nitidez: 50 });
    // centre of the line: 140 + 0.5·4·(140 − (100+100+140+140)/4) = 180
    expect(s[2 * l + 2]).toBe(180);
    expect(s[2 * l + 1]).toBeLessThan(100);
    // edge rows and columns are kept
    expect(s[2]).toBe(140);
    const plano = aplicarFiltro(new Uint8ClampedArray(25).fill(90), l, 5, { ...FILTRO_NEUTRO, nitidez: 100 });
    expect(plano.every((v) => v === 90)).toBe(true);
  });

  it("inverts after sharpening, on the canvas's pixels", () => {
    const img = new Uint8ClampedArray([10, 20, 30, 40]);
    expect(aplicarFiltro(img, 2, 2, { ...FILTRO_NEUTRO, inverter: true })).toEqual([245, 235, 225, 215]);
  });

  it("reads a stored filter into its ranges", () => {
    expect(filtroDe({ brilho: 300, contraste: -7.6, inverter: "sim", nitidez: -4 })).toEqual({ brilho: 100, contraste: -8, inverter: false, nitidez: 0 });
    expect(filtroDe(undefined)).toEqual(FILTRO_NEUTRO);
  });

  it("presets are on distinct number keys", () => {
    const teclas = PRESETS.map((p) => p.tecla);
    expect(new Set(teclas).size).toBe(teclas.length);
    expect(teclas.every((t) => /^[1-9]$/.test(t))).toBe(true);
  });
});
