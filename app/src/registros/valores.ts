// Coercion of single JSON values into the kinds the records hold.

import { ehObjeto, type Obj } from "./json";

/** Texts stay, numbers and booleans become their text, anything else the empty text. */
export function txt(v: unknown): string {
  if (typeof v === "string") return v;
  if (typeof v === "number") return Number.isFinite(v) ? String(v) : "";
  if (typeof v === "boolean") return String(v);
  return "";
}

const DATA_NORMAL = /^\d{4}-\d\d-\d\d$/;

/** The first ten characters when the text begins with a YYYY-MM-DD date, else the empty text. */
export function data10(v: unknown): string {
  if (typeof v === "string" && v.length === 10 && DATA_NORMAL.test(v)) return v;
  const t = txt(v);
  return /^\d{4}-\d\d-\d\d/.test(t) ? t.slice(0, 10) : "";
}

/**
 * A number, reading texts as Brazilian numbers ("1.234,56"); a text without a
 * comma is read with the point as decimal mark unless its points group thousands.
 * Anything not finite gives 0.
 */
export function num(v: unknown): number {
  let n: number;
  if (typeof v === "number") n = v;
  else if (typeof v === "string") {
    let t = v.replace(/R\$|\s/g, "");
    if (t.includes(",")) t = t.replace(/\./g, "").replace(",", ".");
    else if (/^-?\d{1,3}(\.\d{3})+$/.test(t)) t = t.replace(/\./g, "");
    n = t === "" ? 0 : Number(t);
  } else n = Number(v);
  return Number.isFinite(n) ? n : 0;
}

export function bool(v: unknown): boolean {
  return v === true || v === 1 || v === "true";
}

/** Only the object elements of a list; anything that is not a list gives an empty one. */
export function soObjetos(v: unknown): Obj[] {
  return Array.isArray(v) ? v.filter(ehObjeto) : [];
}

/** The last n elements. */
export function ultimos<T>(lista: T[], n: number): T[] {
  return lista.length > n ? lista.slice(lista.length - n) : lista;
}
