// Record parts: the pieces (fields, nested fields, items of id lists) into which a record is split
// so that changes merge piece by piece; the same paths, kinds and digests as the desktop's.
import { canon, citar, cmp, decodificar, ehObjeto, Numero, paraUTF8, type Objeto, type Valor } from "./json";
import { hexSHA256 } from "./sha256";

export const separador = "\x1f";
// objects split down to three levels below the record; deeper values are one part each
const profundidadeDasPartes = 4;

export interface Parte {
  t: "o" | "l" | "v";
  v: string;
}
export type Partes = Map<string, Parte>;

export const mesmaParte = (a: Parte | undefined, b: Parte | undefined): boolean =>
  a === b || (!!a && !!b && a.t === b.t && a.v === b.v);

export function mesmasPartes(a: Partes, b: Partes): boolean {
  if (a.size !== b.size) return false;
  for (const [c, p] of a) if (!mesmaParte(p, b.get(c))) return false;
  return true;
}

// The id texts of an id list: its literal for a number id, its canonical JSON for a text id.
export function listaIds(v: Valor): string[] | undefined {
  if (!Array.isArray(v) || v.length === 0) return undefined;
  const ids: string[] = [];
  for (const item of v) {
    const id = ehObjeto(item) ? item.get("id") : undefined;
    if (id instanceof Numero) ids.push(id.lit);
    else if (typeof id === "string" && id !== "") ids.push(citar(id));
    else return undefined;
  }
  return new Set(ids).size === ids.length ? ids : undefined;
}

function dividir(v: Valor, prof: number, caminho: string, r: Partes): void {
  if (prof < profundidadeDasPartes && ehObjeto(v)) {
    r.set(caminho, { t: "o", v: "" });
    for (const [k, f] of v) dividir(f, prof + 1, caminho + separador + "." + k, r);
    return;
  }
  const ids = prof < profundidadeDasPartes ? listaIds(v) : undefined;
  if (ids) {
    r.set(caminho, { t: "l", v: canon(ids) });
    ids.forEach((id, k) => r.set(caminho + separador + "#" + id, { t: "v", v: canon((v as Valor[])[k]!) }));
    return;
  }
  r.set(caminho, { t: "v", v: canon(v) });
}

// The parts of a decoded record object; its "_conflitos" is never a part.
export function partesDe(o: Objeto): Partes {
  const r: Partes = new Map();
  for (const [k, v] of o) if (k !== "_conflitos") dividir(v, 1, "." + k, r);
  return r;
}

// Only a text that begins with "{" and decodes to an object splits.
export function partes(registro: string): Partes | undefined {
  if (!registro.trim().startsWith("{")) return undefined;
  const v = decodificar(registro);
  return ehObjeto(v) ? partesDe(v) : undefined;
}

export function resumoParte(t: string, v: string, presente: boolean): string {
  return presente ? hexSHA256(paraUTF8(t + v)).slice(0, 12) : "-";
}

// Lists that only grow on every device: merged by union instead of one side winning.
export const listasSoCrescem: Record<string, string> = { patients: ".registro", appts: ".hist" };

export function soCresce(chave: string, caminho: string): boolean {
  const barra = chave.indexOf("/");
  if (barra <= 0) return false;
  const c = chave.slice(0, barra);
  return Object.hasOwn(listasSoCrescem, c) && listasSoCrescem[c] === caminho;
}

// Paths in the order of their bytes, as the desktop's maps hold them.
export const caminhosOrdenados = (cs: Iterable<string>): string[] => [...new Set(cs)].sort(cmp);
