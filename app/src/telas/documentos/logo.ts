// The logos of the documents ("logos"): the clinic's, and one per professional that takes its
// place on that professional's documents. Each is a PNG or JPEG data URL with its size in pixels.

import { ehObjeto } from "../../registros/json";

export interface Logo {
  img: string;
  w: number;
  h: number;
}

const IMAGEM = /^data:image\/(png|jpeg);base64,[A-Za-z0-9+/]+={0,2}$/;

export function logoValido(v: unknown): Logo | undefined {
  if (!ehObjeto(v) || typeof v.img !== "string" || !IMAGEM.test(v.img)) return undefined;
  const w = Number(v.w);
  const h = Number(v.h);
  return w > 0 && h > 0 ? { img: v.img, w, h } : undefined;
}

/** The logo a document of this professional carries: theirs, else the clinic's, else none. */
export function logoDoDocumento(logos: unknown, prof: string | undefined): Logo | undefined {
  if (!ehObjeto(logos)) return undefined;
  const doProf = prof && ehObjeto(logos.prof) ? logoValido(logos.prof[prof]) : undefined;
  return doProf ?? logoValido(logos.clinica);
}

/** Width and height in millimetres inside a box, keeping the proportion. */
export function medidaNoPdf(l: Logo, larguraMax: number, alturaMax: number): { w: number; h: number } {
  const escala = Math.min(larguraMax / l.w, alturaMax / l.h);
  return { w: l.w * escala, h: l.h * escala };
}
