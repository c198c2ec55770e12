import { describe, expect, it } from "vitest";

import { FILTRO_NEUTRO, rgbaFiltrado } from "./filtros";
import { cinzaDeRgba, formatoDe, lerCinza, NAO_LEIO, type Leitores } from "./imagem";

const bytes = (...b: number[]) => new Uint8Array([...b, ...new Array(40).fill(0)]);
const dicomComPreambulo = (() => {
  const b = new Uint8Array(200);
  b.set([0x44, 0x49, 0x43, 0x4d], 128);
  return b;
})();

describe("radiograph file kinds", () => {
  it.each([
    ["DICOM with preamble", dicomComPreambulo, "dicom"],
    ["DICOM without preamble", bytes(0x08, 0x00, 0x05, 0x00, 0x43, 0x53), "dicom"],
    ["TIFF little-endian", bytes(0x49, 0x49, 0x2a, 0x00), "tiff"],
    ["TIFF big-endian", bytes(0x4d, 0x4d, 0x00, 0x2a), "tiff"],
    ["PNG", bytes(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a), "png"],
    ["JPEG", bytes(0xff, 0xd8, 0xff, 0xe0), "jpeg"],
    ["BMP", bytes(0x42, 0x4d), "bmp"],
    ["PDF", bytes(0x25, 0x50, 0x44, 0x46), undefined],
    ["empty", new Uint8Array(), undefined],
  ])("%s", (_n, b, f) => {
    expect(formatoDe(b)).toBe(f);
  });

  it("a file of another kind gets the sentence, not an exception", async () => {
    const nada = async () => null;
    const l: Leitores = { dicom: nada, utif: nada, navegador: async () => { throw new Error("não chamar"); } };
    expect(await lerCinza(bytes(0x25, 0x50), l)).toEqual({ erro: NAO_LEIO });
    expect(await lerCinza(dicomComPreambulo, l)).toEqual({ erro: "O leitor de DICOM não carregou." });
  });

  it("grey pixels keep their value, colour ones become luma", () => {
    const c = cinzaDeRgba([7, 7, 7, 255, 255, 0, 0, 255, 0, 0, 255, 0], 3, 1);
    expect(Array.from(c.px)).toEqual([7, 76, 29]);
  });
});

describe("film photo adjustment", () => {
  it("stretches the used range to 0..255 and leaves a flat photo alone", async () => {
    const { esticar } = await import("./camera");
    const px = new Uint8ClampedArray(200);
    for (let i = 0; i < 200; i++) px[i] = 100 + (i % 51); // 100..150
    const r = esticar({ largura: 20, altura: 10, px });
    expect(Math.min(...r.px)).toBe(0);
    expect(Math.max(...r.px)).toBe(255);
    const plano = { largura: 2, altura: 1, px: new Uint8ClampedArray([80, 80]) };
    expect(esticar(plano)).toBe(plano);
  });
});

describe("grey pixels on a canvas", () => {
  it("the neutral filter gives each grey pixel as an opaque RGBA one, and back to the same grey", () => {
    const c = { largura: 3, altura: 1, px: new Uint8ClampedArray([0, 128, 255]) };
    const rgba = rgbaFiltrado(c.px, c.largura, c.altura, FILTRO_NEUTRO);
    expect([...rgba]).toEqual([0, 0, 0, 255, 128, 128, 128, 255, 255, 255, 255, 255]);
    expect(cinzaDeRgba(rgba, 3, 1)).toEqual(c);
  });
});
