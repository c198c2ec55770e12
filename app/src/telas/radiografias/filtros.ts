// The viewer's picture adjustments on 8-bit grey: brightness, contrast, inversion and a 3 × 3
// sharpening, kept in "rxver"."filtro" so that the next radiograph opens the way the user likes
// to read them. The number keys choose presets.

export interface Filtro {
  /** -100..100, added to every grey. */
  brilho: number;
  /** -100..100; 0 keeps the grey, 100 doubles the slope around the middle. */
  contraste: number;
  inverter: boolean;
  /** 0..100: share of the unsharp mask. */
  nitidez: number;
}

export const FILTRO_NEUTRO: Filtro = { brilho: 0, contraste: 0, inverter: false, nitidez: 0 };

/** Keys 1 to 5. */
export const PRESETS: readonly { tecla: string; nome: string; filtro: Filtro }[] = [
  { tecla: "1", nome: "Original", filtro: FILTRO_NEUTRO },
  { tecla: "2", nome: "Mais contraste", filtro: { brilho: 0, contraste: 40, inverter: false, nitidez: 0 } },
  { tecla: "3", nome: "Canais (nitidez)", filtro: { brilho: 0, contraste: 20, inverter: false, nitidez: 60 } },
  { tecla: "4", nome: "Invertida", filtro: { brilho: 0, contraste: 0, inverter: true, nitidez: 0 } },
  { tecla: "5", nome: "Clara", filtro: { brilho: 30, contraste: 10, inverter: false, nitidez: 0 } },
];

const limitar = (v: unknown, lo: number, hi: number): number => {
  const n = typeof v === "number" && Number.isFinite(v) ? v : 0;
  return Math.min(hi, Math.max(lo, Math.round(n)));
};

/** The stored filter, each value brought into its range. */
export function filtroDe(v: unknown): Filtro {
  const o = v && typeof v === "object" ? (v as Record<string, unknown>) : {};
  return {
    brilho: limitar(o.brilho, -100, 100),
    contraste: limitar(o.contraste, -100, 100),
    inverter: o.inverter === true,
    nitidez: limitar(o.nitidez, 0, 100),
  };
}

/** The grey each stored grey becomes under brightness, contrast and inversion. */
export function tabelaFiltro(f: Filtro): Uint8ClampedArray {
  const t = new Uint8ClampedArray(256);
  const inclinacao = 1 + f.contraste / 100;
  for (let v = 0; v < 256; v++) {
    const g = Math.round((v - 127.5) * inclinacao + 127.5 + (f.brilho * 255) / 200);
    t[v] = f.inverter ? 255 - Math.min(255, Math.max(0, g)) : g;
  }
  return t;
}

/** The 3 × 3 unsharp mask of the filter's strength; edge rows and columns are kept as they are. */
function nitido(cinza: Uint8ClampedArray, largura: number, altura: number, nitidez: number): Uint8ClampedArray {
  if (nitidez <= 0 || largura <= 2 || altura <= 2) return cinza;
  const k = nitidez / 100;
  const base = new Uint8ClampedArray(cinza);
  for (let y = 1; y < altura - 1; y++) {
    const o = y * largura;
    for (let x = 1; x < largura - 1; x++) {
      const i = o + x;
      const media = (cinza[i - 1]! + cinza[i + 1]! + cinza[i - largura]! + cinza[i + largura]!) / 4;
      base[i] = Math.round(cinza[i]! + k * 4 * (cinza[i]! - media));
    }
  }
  return base;
}

/**
 * The canvas's opaque RGBA of the filtered image in one pass: a table of whole pixels, so that
 * a radiograph of millions of pixels costs one read and one write per pixel.
 */
export function rgbaFiltrado(cinza: Uint8ClampedArray, largura: number, altura: number, f: Filtro): Uint8ClampedArray<ArrayBuffer> {
  const base = nitido(cinza, largura, altura, f.nitidez);
  const t = tabelaFiltro(f);
  const pixel = new Uint32Array(256);
  const p8 = new Uint8Array(pixel.buffer);
  for (let v = 0; v < 256; v++) p8.set([t[v]!, t[v]!, t[v]!, 255], v * 4);
  const saida = new Uint32Array(base.length);
  for (let i = 0; i < base.length; i++) saida[i] = pixel[base[i]!]!;
  return new Uint8ClampedArray(saida.buffer);
}
