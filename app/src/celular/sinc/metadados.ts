// Per-record sync metadata and the change record that travels in the queue and in sealed batches.
import { citarHTML as citar, cmp, decodificarInteiro, maior, membrosCrus, vazioOuNulo } from "./json";

export type Mapa = Map<string, string>;

export interface Meta {
  b: string; // base mark: parts without an entry in p carry it
  p: Mapa; // path → mark of the parts changed after b
  q: Mapa; // path → digest of the value the part had just before that change
  r: string; // record mark: a change that changed no part, or a re-emission
  x: string; // while deleted: the newest mark the record had then, "0" when none
  d: string; // on a record created again: the mark of the deletion it overrode
}

export const metaVazia = (): Meta => ({ b: "", p: new Map(), q: new Map(), r: "", x: "", d: "" });
export const copiaMeta = (m: Meta): Meta => ({ ...m, p: new Map(m.p), q: new Map(m.q) });
export const marcaDe = (m: Meta, caminho: string): string => m.p.get(caminho) ?? m.b;

export function maisNova(m: Meta): string {
  let n = maior(m.b, m.r);
  for (const v of m.p.values()) n = maior(n, v);
  return n;
}

export interface Mud {
  k: string; // collection; "_arq" for a synced file
  id: string;
  v: string; // the new whole value as raw JSON; empty or null when deleted
  h: string; // the record's newest mark after the change
  n: number; // 1: carries part metadata; 0: a legacy change with only h
  b: string;
  p: Mapa;
  q: Mapa;
  r: string;
  a: Mapa; // what the sender had seen: path → mark before; "" → before a deletion
  d: string;
}

export const mudVazia = (): Mud => ({ k: "", id: "", v: "", h: "", n: 0, b: "", p: new Map(), q: new Map(), r: "", a: new Map(), d: "" });
export const mudApaga = (m: Mud): boolean => vazioOuNulo(m.v);

const mapaJSON = (m: Mapa) =>
  "{" + [...m.keys()].sort(cmp).map((k) => citar(k) + ":" + citar(m.get(k)!)).join(",") + "}";

// The change as JSON, keys in the desktop's order, "v" as its bytes are. Undefined when "v" is
// not valid JSON.
export function mudJSON(m: Mud): string | undefined {
  let v = "null";
  if (!mudApaga(m)) {
    if (decodificarInteiro(m.v) === undefined) return undefined;
    v = m.v.trim();
  }
  const ms: string[] = [`"k":${citar(m.k)}`, `"id":${citar(m.id)}`, `"v":${v}`, `"h":${citar(m.h)}`];
  if (m.n !== 0) ms.push(`"n":${m.n}`);
  const texto = (nome: string, t: string) => t !== "" && ms.push(`"${nome}":${citar(t)}`);
  const mapa = (nome: string, mp: Mapa) => mp.size > 0 && ms.push(`"${nome}":${mapaJSON(mp)}`);
  texto("b", m.b);
  mapa("p", m.p);
  mapa("q", m.q);
  texto("r", m.r);
  mapa("a", m.a);
  if (!mudApaga(m)) texto("d", m.d);
  return "{" + ms.join(",") + "}";
}

function lerTexto(valor: string): string | undefined {
  if (vazioOuNulo(valor)) return "";
  const t = decodificarInteiro(valor);
  return typeof t === "string" ? t : undefined;
}

function lerMapa(valor: string): Mapa | undefined {
  if (vazioOuNulo(valor)) return new Map();
  const ms = membrosCrus(valor);
  if (!ms) return undefined;
  const r: Mapa = new Map();
  for (const [k, v] of ms) {
    const t = lerTexto(v);
    if (t === undefined) return undefined;
    r.set(k, t);
  }
  return r;
}

// A change from its JSON; "v" keeps its text exactly as written.
export function mudDeJSON(texto: string): Mud | undefined {
  const ms = membrosCrus(texto);
  if (!ms) return undefined;
  const m = mudVazia();
  for (const [nome, valor] of new Map(ms)) {
    if (nome === "v") m.v = valor;
    else if (nome === "n") {
      if (vazioOuNulo(valor)) continue;
      if (!/^-?[0-9]{1,18}$/.test(valor.trim())) return undefined;
      m.n = Number(valor.trim());
    } else if (nome === "k" || nome === "id" || nome === "h" || nome === "b" || nome === "r" || nome === "d") {
      const t = lerTexto(valor);
      if (t === undefined) return undefined;
      m[nome] = t;
    } else if (nome === "p" || nome === "q" || nome === "a") {
      const mp = lerMapa(valor);
      if (!mp) return undefined;
      m[nome] = mp;
    }
  }
  return m;
}

// The metadata that an incoming change gives its record.
export function metaDaMudanca(m: Mud): Meta {
  const r = metaVazia();
  const apaga = mudApaga(m);
  if (m.n < 1) {
    r.b = m.h;
    if (apaga) r.x = "0";
    return r;
  }
  r.b = m.b;
  r.r = m.r;
  r.p = new Map(m.p);
  r.q = new Map(m.q);
  if (r.b === "" && r.r === "" && r.p.size === 0) r.b = m.h;
  if (apaga) {
    const antes = m.a.get("");
    r.x = antes ? antes : "0";
  } else r.d = m.d;
  return r;
}
