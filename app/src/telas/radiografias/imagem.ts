// A radiograph file as grey pixels for the viewer: DICOM through dicom-parser and the window
// rules of janela.ts, TIFF through UTIF, PNG, JPEG and BMP through the browser's own decoder.

import { cinza8, quadroDeDicom, type ConjuntoDicom } from "./janela";

export type Formato = "dicom" | "tiff" | "png" | "jpeg" | "bmp";

export interface Cinza {
  largura: number;
  altura: number;
  /** One byte per pixel, top row first. */
  px: Uint8ClampedArray;
}

const comeca = (b: Uint8Array, bytes: number[], em = 0): boolean => bytes.every((x, i) => b[em + i] === x);

/** The file's kind by its first bytes; undefined for anything the viewer does not read. */
export function formatoDe(b: Uint8Array): Formato | undefined {
  if (b.length >= 132 && comeca(b, [0x44, 0x49, 0x43, 0x4d], 128)) return "dicom";
  if (comeca(b, [0x49, 0x49, 0x2a, 0x00]) || comeca(b, [0x4d, 0x4d, 0x00, 0x2a])) return "tiff";
  if (comeca(b, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return "png";
  if (comeca(b, [0xff, 0xd8, 0xff])) return "jpeg";
  if (comeca(b, [0x42, 0x4d]) && b.length > 26) return "bmp";
  // DICOM written without its preamble starts with the group 0x0002 or 0x0008 tags
  if (b.length > 8 && (comeca(b, [0x02, 0x00]) || comeca(b, [0x08, 0x00])) && b[3] === 0x00) return "dicom";
  return undefined;
}

export const NAO_LEIO = "Este arquivo não é uma radiografia que o Tavik lê (PNG, JPEG, BMP, TIFF ou DICOM).";

/** Grey of RGBA pixels: the channel itself when the pixel is grey, else its luma. */
export function cinzaDeRgba(rgba: ArrayLike<number>, largura: number, altura: number): Cinza {
  const n = largura * altura;
  const px = new Uint8ClampedArray(n);
  for (let i = 0, o = 0; i < n; i++, o += 4) {
    const r = rgba[o]!, g = rgba[o + 1]!, b = rgba[o + 2]!;
    px[i] = r === g && g === b ? r : Math.round(0.299 * r + 0.587 * g + 0.114 * b);
  }
  return { largura, altura, px };
}

export interface Leitores {
  dicom(): Promise<{ parseDicom(b: Uint8Array): unknown } | null>;
  utif(): Promise<Utif | null>;
  /** The browser's decoder for PNG, JPEG and BMP: RGBA pixels. */
  navegador(bytes: Uint8Array): Promise<{ largura: number; altura: number; rgba: Uint8ClampedArray }>;
}

export interface Utif {
  decode(b: ArrayBuffer): unknown[];
  decodeImage(b: ArrayBuffer, ifd: unknown): void;
  toRGBA8(ifd: unknown): Uint8Array;
}

export async function lerCinza(bytes: Uint8Array, l: Leitores): Promise<Cinza | { erro: string }> {
  const f = formatoDe(bytes);
  try {
    if (f === "dicom") {
      const dp = await l.dicom();
      if (!dp) return { erro: "O leitor de DICOM não carregou." };
      const q = quadroDeDicom(dp.parseDicom(bytes) as ConjuntoDicom);
      if ("erro" in q) return q;
      return { largura: q.colunas, altura: q.linhas, px: cinza8(q) };
    }
    if (f === "tiff") {
      const u = await l.utif();
      if (!u) return { erro: "O leitor de TIFF não carregou." };
      const buf = bytes.slice().buffer;
      const ifds = u.decode(buf);
      const ifd = ifds[0] as { width?: number; height?: number } | undefined;
      if (!ifd) return { erro: "O TIFF não tem imagem." };
      u.decodeImage(buf, ifd);
      const w = ifd.width ?? 0, h = ifd.height ?? 0;
      if (!w || !h) return { erro: "O TIFF não tem imagem." };
      return cinzaDeRgba(u.toRGBA8(ifd), w, h);
    }
    if (f) {
      const r = await l.navegador(bytes);
      return cinzaDeRgba(r.rgba, r.largura, r.altura);
    }
  } catch (e) {
    return { erro: `Não consegui ler a radiografia (${e instanceof Error ? e.message : String(e)}).` };
  }
  return { erro: NAO_LEIO };
}

/** PNG, JPEG and BMP through an image bitmap, with no colour conversion of the stored pixels. */
export async function decodificarNoNavegador(bytes: Uint8Array): Promise<{ largura: number; altura: number; rgba: Uint8ClampedArray }> {
  const bmp = await createImageBitmap(new Blob([bytes as BlobPart]), { colorSpaceConversion: "none", premultiplyAlpha: "none" });
  const c = document.createElement("canvas");
  c.width = bmp.width;
  c.height = bmp.height;
  const g = c.getContext("2d", { willReadFrequently: true })!;
  g.drawImage(bmp, 0, 0);
  bmp.close();
  return { largura: c.width, altura: c.height, rgba: g.getImageData(0, 0, c.width, c.height).data };
}
