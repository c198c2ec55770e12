// A grey radiograph as 8-bit pixels: DICOM's rescale, window centre and width (the standard's
// linear function) and MONOCHROME1's inversion, through a lookup table so that a 16-bit image of
// millions of pixels costs one table read per pixel.

export interface Quadro {
  colunas: number;
  linhas: number;
  /** Stored values, already sign-extended when the pixels are signed. */
  valores: ArrayLike<number>;
  /** Smallest and largest value the stored bits can hold. */
  minGuardado: number;
  maxGuardado: number;
  monocromo1: boolean;
  inclinacao: number;
  intercepto: number;
  centro?: number;
  largura?: number;
}

/** The window's output (0..255) for one modality value. */
export function aplicarJanela(x: number, c: number, w: number): number {
  if (w < 1) return x <= c - 0.5 ? 0 : 255;
  const base = c - 0.5;
  const meia = (w - 1) / 2;
  if (x <= base - meia) return 0;
  if (x > base + meia) return 255;
  return ((x - base) / (w - 1) + 0.5) * 255;
}

/** The 8-bit grey of every pixel, top row first. */
export function cinza8(q: Quadro): Uint8ClampedArray {
  let { centro: c, largura: w } = q;
  const n = q.colunas * q.linhas;
  if (c === undefined || w === undefined) {
    // No window in the file: the image's own range of modality values.
    let lo = Infinity;
    let hi = -Infinity;
    for (let i = 0; i < n; i++) {
      const v = q.valores[i]!;
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
    const a = lo * q.inclinacao + q.intercepto;
    const b = hi * q.inclinacao + q.intercepto;
    c = (Math.min(a, b) + Math.max(a, b) + 1) / 2;
    w = Math.abs(b - a) + 1;
  }
  const tabela = new Uint8ClampedArray(q.maxGuardado - q.minGuardado + 1);
  for (let v = q.minGuardado; v <= q.maxGuardado; v++) {
    const g = Math.round(aplicarJanela(v * q.inclinacao + q.intercepto, c, w));
    tabela[v - q.minGuardado] = q.monocromo1 ? 255 - g : g;
  }
  const saida = new Uint8ClampedArray(n);
  for (let i = 0; i < n; i++) saida[i] = tabela[q.valores[i]! - q.minGuardado]!;
  return saida;
}

/** What the page uses of a dicom-parser data set. */
export interface ConjuntoDicom {
  byteArray: Uint8Array;
  elements: Record<string, { dataOffset: number; length: number } | undefined>;
  uint16(tag: string): number | undefined;
  string(tag: string): string | undefined;
  floatString(tag: string, indice?: number): number | undefined;
}

/** The first frame of an uncompressed grey DICOM image, or the reason it cannot be shown. */
export function quadroDeDicom(d: ConjuntoDicom): Quadro | { erro: string } {
  const linhas = d.uint16("x00280010") ?? 0;
  const colunas = d.uint16("x00280011") ?? 0;
  const alocados = d.uint16("x00280100") ?? 0;
  const guardados = d.uint16("x00280101") ?? alocados;
  const assinado = d.uint16("x00280103") === 1;
  const foto = (d.string("x00280004") ?? "MONOCHROME2").trim();
  const px = d.elements["x7fe00010"];
  if (!linhas || !colunas || !px) return { erro: "A imagem DICOM não tem pixels." };
  if (foto !== "MONOCHROME1" && foto !== "MONOCHROME2") return { erro: "Esta imagem DICOM não é em tons de cinza." };
  if ((alocados !== 8 && alocados !== 16) || guardados < 1 || guardados > alocados)
    return { erro: "Esta imagem DICOM usa uma profundidade que o Tavik não lê." };
  const n = linhas * colunas;
  const bytes = alocados / 8;
  if (px.length < n * bytes || px.dataOffset + n * bytes > d.byteArray.length)
    return { erro: "A imagem DICOM está incompleta ou comprimida." };
  const mascara = guardados === 32 ? 0xffffffff : (1 << guardados) - 1;
  const sinal = 1 << (guardados - 1);
  const valores = new Int32Array(n);
  const b = d.byteArray;
  for (let i = 0, o = px.dataOffset; i < n; i++, o += bytes) {
    let v = (bytes === 2 ? b[o]! | (b[o + 1]! << 8) : b[o]!) & mascara;
    if (assinado && v & sinal) v -= 1 << guardados;
    valores[i] = v;
  }
  const inclinacao = d.floatString("x00281053") ?? 1;
  const centro = d.floatString("x00281050", 0);
  const largura = d.floatString("x00281051", 0);
  return {
    colunas,
    linhas,
    valores,
    minGuardado: assinado ? -sinal : 0,
    maxGuardado: assinado ? sinal - 1 : mascara,
    monocromo1: foto === "MONOCHROME1",
    inclinacao: inclinacao || 1,
    intercepto: d.floatString("x00281052") ?? 0,
    ...(centro !== undefined && largura !== undefined ? { centro, largura } : {}),
  };
}
