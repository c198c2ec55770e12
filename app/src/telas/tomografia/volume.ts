// A CT series as one volume: each DICOM slice read (uncompressed in explicit or implicit little
// endian, JPEG lossless or JPEG 2000), ordered by its position along the slice normal, rescaled to modality
// values; the axial, coronal and sagittal planes cut from it and windowed to 8-bit grey.

import { aplicarJanela, type ConjuntoDicom } from "../radiografias/janela";

export interface Fatia {
  linhas: number;
  colunas: number;
  /** Position along the slice normal in mm; the instance number when the file has no position. */
  z: number;
  /** Row and column spacing in mm. */
  espaco: [number, number];
  valores: Float32Array;
}

export interface Volume {
  x: number;
  y: number;
  z: number;
  /** Spacing of x, y and z in mm. */
  esp: [number, number, number];
  /** Modality values, x fastest, then y, then z. */
  v: Float32Array;
}

export type Plano = "axial" | "coronal" | "sagital";

export interface ConjuntoCT extends ConjuntoDicom {
  elements: Record<string, { dataOffset: number; length: number; fragments?: unknown[] } | undefined>;
}

export interface LeitorJpegSemPerda {
  decompress(buf: ArrayBuffer, deslocamento: number, tamanho: number): ArrayBuffer;
}

/** A JPEG 2000 codestream to its samples, little endian as DICOM keeps them. */
export type LeitorJpeg2000 = (codigo: Uint8Array) => ArrayBuffer;

export interface Meios {
  /** The compressed stream of the first frame (dicom-parser's fragments joined). */
  fragmentos(d: ConjuntoCT): Uint8Array;
  jpegSemPerda(): LeitorJpegSemPerda | undefined;
  jpeg2000(): LeitorJpeg2000 | undefined;
}

const SEM_PERDA = new Set(["1.2.840.10008.1.2.4.57", "1.2.840.10008.1.2.4.70"]);
const JPEG_2000 = new Set(["1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91"]);
const CRUS = new Set(["1.2.840.10008.1.2", "1.2.840.10008.1.2.1", ""]);

/** One slice's modality values, or why it cannot be read. */
export function lerFatia(d: ConjuntoCT, m: Meios): Fatia | { erro: string } {
  const linhas = d.uint16("x00280010") ?? 0;
  const colunas = d.uint16("x00280011") ?? 0;
  const alocados = d.uint16("x00280100") ?? 16;
  const assinado = d.uint16("x00280103") === 1;
  const px = d.elements["x7fe00010"];
  if (!linhas || !colunas || !px) return { erro: "Um arquivo da tomografia não tem imagem." };
  if (alocados !== 16 && alocados !== 8) return { erro: "A tomografia usa uma profundidade que o Tavik não lê." };
  const sintaxe = (d.string("x00020010") ?? "").replace(/\0/g, "").trim();
  const n = linhas * colunas;
  let crus: DataView;
  if (CRUS.has(sintaxe)) {
    if (px.dataOffset + n * (alocados / 8) > d.byteArray.length) return { erro: "Um arquivo da tomografia está incompleto." };
    crus = new DataView(d.byteArray.buffer, d.byteArray.byteOffset + px.dataOffset, n * (alocados / 8));
  } else if (SEM_PERDA.has(sintaxe)) {
    const dec = m.jpegSemPerda();
    if (!dec) return { erro: "O leitor de JPEG sem perdas não carregou." };
    const f = m.fragmentos(d);
    const saida = dec.decompress(f.buffer.slice(f.byteOffset, f.byteOffset + f.byteLength) as ArrayBuffer, 0, f.byteLength);
    crus = new DataView(saida);
    if (crus.byteLength < n * (alocados / 8)) return { erro: "Um arquivo da tomografia está incompleto." };
  } else if (JPEG_2000.has(sintaxe)) {
    const dec = m.jpeg2000();
    if (!dec) return { erro: "O leitor de JPEG 2000 não carregou." };
    crus = new DataView(dec(m.fragmentos(d)));
    if (crus.byteLength < n * (alocados / 8)) return { erro: "Um arquivo da tomografia está incompleto." };
  } else {
    return { erro: `A tomografia usa uma compressão que o Tavik ainda não lê (${sintaxe}).` };
  }
  const inclinacao = d.floatString("x00281053") || 1;
  const intercepto = d.floatString("x00281052") ?? 0;
  const valores = new Float32Array(n);
  for (let i = 0; i < n; i++) {
    const s = alocados === 8 ? (assinado ? crus.getInt8(i) : crus.getUint8(i)) : assinado ? crus.getInt16(i * 2, true) : crus.getUint16(i * 2, true);
    valores[i] = s * inclinacao + intercepto;
  }
  const pos = [0, 1, 2].map((k) => d.floatString("x00200032", k));
  const ori = [0, 1, 2, 3, 4, 5].map((k) => d.floatString("x00200037", k) ?? NaN);
  let z = d.floatString("x00200013") ?? 0;
  if (pos.every((v) => v !== undefined) && ori.every((v) => Number.isFinite(v))) {
    // the distance along the normal of the slice's rows and columns
    const [a, b, c, e, f, g] = ori as number[];
    const normal = [b! * g! - c! * f!, c! * e! - a! * g!, a! * f! - b! * e!];
    z = normal[0]! * pos[0]! + normal[1]! * pos[1]! + normal[2]! * pos[2]!;
  }
  const espaco: [number, number] = [d.floatString("x00280030", 0) ?? 1, d.floatString("x00280030", 1) ?? 1];
  return { linhas, colunas, z, espaco, valores };
}

/** The slices in order along the normal as one volume. */
export function montarVolume(fatias: Fatia[], espessura?: number): Volume | { erro: string } {
  if (!fatias.length) return { erro: "Nenhuma imagem de tomografia nos arquivos." };
  const f = [...fatias].sort((a, b) => a.z - b.z);
  const { linhas, colunas } = f[0]!;
  if (f.some((x) => x.linhas !== linhas || x.colunas !== colunas)) return { erro: "As imagens da tomografia não têm todas o mesmo tamanho." };
  const passo = f.length > 1 ? Math.abs(f[1]!.z - f[0]!.z) : 0;
  const n = linhas * colunas;
  const v = new Float32Array(n * f.length);
  f.forEach((x, k) => v.set(x.valores, k * n));
  return { x: colunas, y: linhas, z: f.length, esp: [f[0]!.espaco[1], f[0]!.espaco[0], passo || espessura || 1], v };
}

/** The size of a plane: width and height in voxels. */
export function tamanhoDoPlano(vol: Pick<Volume, "x" | "y" | "z">, p: Plano): [number, number] {
  return p === "axial" ? [vol.x, vol.y] : p === "coronal" ? [vol.x, vol.z] : [vol.y, vol.z];
}

export const cortesDoPlano = (vol: Volume, p: Plano): number => (p === "axial" ? vol.z : p === "coronal" ? vol.y : vol.x);

/**
 * One plane windowed to 8-bit grey: axial at slice k (top row first as stored), coronal at row k
 * and sagittal at column k, both with the last slice on top.
 */
export function cortar(vol: Omit<Volume, "v"> & { v: ArrayLike<number> }, p: Plano, k: number, centro: number, largura: number): Uint8ClampedArray {
  const [w, h] = tamanhoDoPlano(vol, p);
  const saida = new Uint8ClampedArray(w * h);
  const xy = vol.x * vol.y;
  for (let j = 0; j < h; j++)
    for (let i = 0; i < w; i++) {
      const idx =
        p === "axial" ? k * xy + j * vol.x + i
        : p === "coronal" ? (vol.z - 1 - j) * xy + k * vol.x + i
        : (vol.z - 1 - j) * xy + i * vol.x + k;
      saida[j * w + i] = Math.round(aplicarJanela(vol.v[idx]!, centro, largura));
    }
  return saida;
}

/** The distance in mm between two voxel positions of a plane. */
export function distanciaMm(vol: Volume, p: Plano, a: { x: number; y: number }, b: { x: number; y: number }): number {
  const [ex, ey] = p === "axial" ? [vol.esp[0], vol.esp[1]] : p === "coronal" ? [vol.esp[0], vol.esp[2]] : [vol.esp[1], vol.esp[2]];
  return Math.hypot((b.x - a.x) * ex, (b.y - a.y) * ey);
}

/** Window presets on the number keys; the user's own ("tomo"."meu") on the last one. */
export const JANELAS: readonly { tecla: string; nome: string; c: number; w: number }[] = [
  { tecla: "1", nome: "Osso", c: 400, w: 2000 },
  { tecla: "2", nome: "Dentes", c: 1000, w: 3000 },
  { tecla: "3", nome: "Tecido mole", c: 40, w: 400 },
  { tecla: "4", nome: "Tudo", c: 1000, w: 6000 },
];

/**
 * The 3-D view: a maximum-intensity projection seen from the front (0), the left side (1), the
 * back (2) or the right side (3), the last slice on top, windowed to 8-bit grey.
 */
export function projecao(vol: Volume, lado: 0 | 1 | 2 | 3, centro: number, largura: number): { largura: number; altura: number; px: Uint8ClampedArray } {
  const lateral = lado % 2 === 1;
  const w = lateral ? vol.y : vol.x;
  const prof = lateral ? vol.x : vol.y;
  const px = new Uint8ClampedArray(w * vol.z);
  const xy = vol.x * vol.y;
  for (let z = 0; z < vol.z; z++)
    for (let u = 0; u < w; u++) {
      const i = lado >= 2 ? w - 1 - u : u;
      let max = -Infinity;
      for (let d = 0; d < prof; d++) {
        const v = vol.v[z * xy + (lateral ? i * vol.x + d : d * vol.x + i)]!;
        if (v > max) max = v;
      }
      px[(vol.z - 1 - z) * w + u] = Math.round(aplicarJanela(max, centro, largura));
    }
  return { largura: w, altura: vol.z, px };
}
