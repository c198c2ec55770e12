// Burned-in text on a radiograph (the patient's name, ID, dates written into the pixels by the
// imaging program). Anatomy changes slowly or along one contour; a line of letters is a row of
// small cells full of strokes, each crossed by sharp rises and falls. The check errs on the side
// of finding text: a false find only asks for a crop, a miss would publish a name.

export interface Pixels {
  width: number;
  height: number;
  /** RGBA, 4 bytes a pixel, as ImageData gives it. */
  data: Uint8ClampedArray | Uint8Array;
}

export interface Retangulo {
  x: number;
  y: number;
  w: number;
  h: number;
}

const CELULA = 8;
// a step of this much over two pixels is a stroke's edge, far above sensor noise
const DEGRAU = 48;
// share of a cell's pixels that must be rising and, as many, falling edges
const DENSIDADE = 0.06;
// cells in a row that make a word
const SEGUIDAS = 4;

function cinza(p: Pixels): Uint8Array {
  const g = new Uint8Array(p.width * p.height);
  for (let i = 0, j = 0; i < g.length; i++, j += 4) g[i] = (p.data[j]! * 77 + p.data[j + 1]! * 150 + p.data[j + 2]! * 29) >> 8;
  return g;
}

/** The regions that look like lines of text; empty when none. */
export function acharTextoGravado(p: Pixels): Retangulo[] {
  const { width: w, height: h } = p;
  if (w < 3 || h < 3) return [];
  const g = cinza(p);
  const cw = Math.ceil(w / CELULA);
  const ch = Math.ceil(h / CELULA);
  const sobe = new Uint32Array(cw * ch);
  const desce = new Uint32Array(cw * ch);
  for (let y = 1; y < h - 1; y++) {
    const cy = Math.floor(y / CELULA) * cw;
    for (let x = 1; x < w - 1; x++) {
      const i = y * w + x;
      const dx = g[i + 1]! - g[i - 1]!;
      const dy = g[i + w]! - g[i - w]!;
      const c = cy + Math.floor(x / CELULA);
      if (dx > DEGRAU || dy > DEGRAU) sobe[c]!++;
      if (dx < -DEGRAU || dy < -DEGRAU) desce[c]!++;
    }
  }
  const limite = CELULA * CELULA * DENSIDADE;
  const cheia = (c: number) => Math.min(sobe[c]!, desce[c]!) >= limite;
  const achados: Retangulo[] = [];
  for (let cy = 0; cy < ch; cy++) {
    let inicio = -1;
    for (let cx = 0; cx <= cw; cx++) {
      // a one-cell gap (between words, or a thin letter) does not end the line
      const ok = cx < cw && (cheia(cy * cw + cx) || (cx + 1 < cw && cx > 0 && cheia(cy * cw + cx - 1) && cheia(cy * cw + cx + 1)));
      if (ok && inicio < 0) inicio = cx;
      if (!ok && inicio >= 0) {
        if (cx - inicio >= SEGUIDAS) achados.push({ x: inicio * CELULA, y: cy * CELULA, w: Math.min(cx * CELULA, w) - inicio * CELULA, h: Math.min(CELULA, h - cy * CELULA) });
        inicio = -1;
      }
    }
  }
  return achados;
}

/** The pixels of a rectangle of the image (the part a crop keeps). */
export function recortar(p: Pixels, r: Retangulo): Pixels {
  const x0 = Math.max(0, Math.floor(r.x));
  const y0 = Math.max(0, Math.floor(r.y));
  const w = Math.max(0, Math.min(p.width, Math.floor(r.x + r.w)) - x0);
  const h = Math.max(0, Math.min(p.height, Math.floor(r.y + r.h)) - y0);
  const data = new Uint8ClampedArray(w * h * 4);
  for (let y = 0; y < h; y++) data.set(p.data.subarray(((y0 + y) * p.width + x0) * 4, ((y0 + y) * p.width + x0 + w) * 4), y * w * 4);
  return { width: w, height: h, data };
}
