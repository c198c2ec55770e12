// The queue of changes not yet confirmed by the program, as pure operations
// on the queued and in-flight changes and the merge bases. Each change
// carries the whole record and "v0", the record as the page last had it
// from the program, so that the program can merge three ways; "ante" is an
// earlier version of the same change that may or may not have reached the
// program and must go first, with its own base.

import { ehColecao, type Colecao } from "../registros/colecoes";
import { ehObjeto, type Obj } from "../registros/json";

export interface Mudanca {
  k: Colecao;
  id: string;
  /** The whole new record, or null to delete it. */
  v: Obj | null;
  /** The merge base as JSON text; absent for a record the program never had. */
  v0?: string;
  ante?: Mudanca;
}

/** Changes keyed by collection, "/" and record id. */
export type Fila = Record<string, Mudanca>;

/** Merge bases: the JSON text of each record as last received from or confirmed by the program. */
export interface Bases {
  get(chave: string): string | undefined;
  has(chave: string): boolean;
  set(chave: string, texto: string): unknown;
  delete(chave: string): unknown;
}

/**
 * The page's merge bases: the last whole data set the program sent, whose records are turned
 * into text only when a change needs one (most are never changed), and the texts received or
 * confirmed since. Records are never changed in place, but the page's collections may be the
 * very objects of that data set (nothing is copied at start-up): before the page puts, replaces
 * or removes a record in one, `antesDeMudar` keeps the program's text for its key.
 */
export class BasesDoPrograma implements Bases {
  private doc: Obj = {};
  private depois = new Map<string, string | null>();

  /** A whole data set as the program holds it; every earlier base goes. */
  documento(dados: Obj): void {
    this.doc = dados;
    this.depois.clear();
  }

  clear(): void {
    this.documento({});
  }

  /** The page is about to change its record under this key. */
  antesDeMudar(chave: string): void {
    if (!this.depois.has(chave)) this.depois.set(chave, this.doDocumento(chave) ?? null);
  }

  get(chave: string): string | undefined {
    const t = this.depois.get(chave);
    return t === undefined ? this.doDocumento(chave) : (t ?? undefined);
  }

  private doDocumento(chave: string): string | undefined {
    const i = chave.indexOf("/");
    const col = this.doc[chave.slice(0, i)];
    const id = chave.slice(i + 1);
    const v = ehObjeto(col) && Object.hasOwn(col, id) ? col[id] : undefined;
    return ehObjeto(v) ? JSON.stringify(v) : undefined;
  }

  has(chave: string): boolean {
    return this.get(chave) !== undefined;
  }

  set(chave: string, texto: string): void {
    this.depois.set(chave, texto);
  }

  delete(chave: string): void {
    this.depois.set(chave, null);
  }
}

export interface EstadoFila {
  fila: Fila;
  /** The changes of the request in flight. */
  voo: Fila | null;
  /** The last data revision the page has taken over. */
  rev: number;
}

/** A record the program merged, or null for one that no longer exists. */
export interface Juntado {
  k: Colecao;
  id: string;
  v: Obj | null;
}

export const chaveDe = (k: string, id: string): string => `${k}/${id}`;

const copia = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;

function semAnte({ k, id, v, v0 }: Mudanca): Mudanca {
  return v0 === undefined ? { k, id, v } : { k, id, v, v0 };
}

/**
 * Queues a change. Its base is the base of a change already queued for the
 * key, else the value in flight for it, else the record as last received;
 * an "ante" already queued stays.
 */
export function enfileirar(e: EstadoFila, bases: Bases, k: Colecao, id: string, v: Obj | null): void {
  const chave = chaveDe(k, id);
  const antes = e.fila[chave];
  const emVoo = e.voo?.[chave];
  const v0 = antes ? antes.v0 : emVoo ? JSON.stringify(emVoo.v) : bases.get(chave);
  const m: Mudanca = { k, id, v: v === null ? null : copia(v) };
  if (v0 !== undefined) m.v0 = v0;
  if (antes?.ante) m.ante = antes.ante;
  e.fila[chave] = m;
}

/**
 * What is kept in local storage: the in-flight changes under their keys, and
 * each queued change with the in-flight change of its key (or its earlier
 * "ante") as "ante", so that a reload replays an unconfirmed send first.
 */
export function paraGuardar(e: EstadoFila): Fila {
  const r: Fila = {};
  for (const [chave, m] of Object.entries(e.voo ?? {})) r[chave] = m;
  for (const [chave, m] of Object.entries(e.fila)) {
    const ante = e.voo?.[chave] ?? m.ante;
    r[chave] = ante ? { ...semAnte(m), ante: semAnte(ante) } : m;
  }
  return r;
}

function lerMudanca(chave: string, x: unknown, comAnte: boolean): Mudanca | undefined {
  if (!ehObjeto(x)) return undefined;
  const { k, id, v, v0, ante } = x;
  if (!ehColecao(k) || typeof id !== "string" || !id) return undefined;
  if (chave !== chaveDe(k, id) || !(v === null || ehObjeto(v)) || !(v0 === undefined || typeof v0 === "string")) return undefined;
  const m: Mudanca = { k, id, v };
  if (v0 !== undefined) m.v0 = v0;
  const a = comAnte && ante !== undefined ? lerMudanca(chave, ante, false) : undefined;
  if (a) m.ante = a;
  return m;
}

/** The queue kept in local storage; anything malformed in it is left out. */
export function lerFila(texto: string | null): Fila {
  let bruto: unknown;
  try {
    bruto = JSON.parse(texto ?? "{}");
  } catch {
    return {};
  }
  const r: Fila = {};
  if (!ehObjeto(bruto)) return r;
  for (const [chave, x] of Object.entries(bruto)) {
    const m = lerMudanca(chave, x, true);
    if (m) r[chave] = m;
  }
  return r;
}

/** Queue a over queue b: a's change wins for a key both hold. */
export function juntarFilas(b: Fila, a: Fila): Fila {
  return { ...b, ...a };
}

export const temAnte = (e: EstadoFila): boolean => Object.values(e.fila).some((m) => m.ante);

/**
 * Takes out what goes next: the earlier versions alone when some change
 * carries one, else the whole queue. The result becomes the in-flight set.
 */
export function retirar(e: EstadoFila): { lote: Mudanca[]; antes: boolean } {
  const antes = temAnte(e);
  if (antes) {
    e.voo = {};
    for (const [chave, m] of Object.entries(e.fila)) if (m.ante) e.voo[chave] = m.ante;
  } else {
    e.voo = e.fila;
    e.fila = {};
  }
  return { lote: Object.values(e.voo), antes };
}

/** The body of POST "/dados/mudar"; a base that does not parse is left out. */
export function corpoMudar(lote: Mudanca[], salvoEm: number): Obj {
  const mudancas = lote.map(({ k, id, v, v0 }) => {
    const m: Obj = { k, id, v };
    if (v0 !== undefined) {
      try {
        m.v0 = JSON.parse(v0);
      } catch {
        // the program then merges against what it has
      }
    }
    return m;
  });
  return { salvo_em: salvoEm, mudancas };
}

/** The failed in-flight changes go back: as the "ante" of a newer change of the key, or queued themselves. */
export function devolver(e: EstadoFila): void {
  for (const [chave, m] of Object.entries(e.voo ?? {})) {
    const novo = e.fila[chave];
    if (novo) novo.ante = m;
    else e.fila[chave] = m;
  }
  e.voo = null;
}

export function lerJuntados(x: unknown): Juntado[] {
  if (!Array.isArray(x)) return [];
  return x.flatMap((j): Juntado[] => {
    if (!ehObjeto(j) || !ehColecao(j.k) || typeof j.id !== "string") return [];
    if (j.v === null || j.v === undefined) return [{ k: j.k, id: j.id, v: null }];
    return ehObjeto(j.v) ? [{ k: j.k, id: j.id, v: j.v }] : [];
  });
}

export interface Confirmacao {
  /** Records the page must take over (null deletes). */
  aplicar: Juntado[];
  /** Names of the patients the page edited and the program answered as deleted ("" when nameless). */
  excluidos: string[];
}

/**
 * Applies the program's answer to a send: each sent change that is not
 * queued again makes the stored record its key's new base, and each merged
 * record whose key is not queued again goes to the page. The revision moves
 * only by exactly one; a larger jump means other changes came in between,
 * which the change poll must bring.
 */
export function confirmar(e: EstadoFila, bases: Bases, resposta: Obj, antes: boolean): Confirmacao {
  const juntados = new Map(lerJuntados(resposta.juntados).map((j) => [chaveDe(j.k, j.id), j]));
  const aplicar: Juntado[] = [];
  const excluidos: string[] = [];
  for (const [chave, m] of Object.entries(e.voo ?? {})) {
    if (e.fila[chave]) continue;
    const j = juntados.get(chave);
    const guardado = j ? j.v : m.v;
    if (guardado === null) bases.delete(chave);
    else bases.set(chave, JSON.stringify(guardado));
    if (!j) continue;
    aplicar.push(j);
    if (m.k === "patients" && m.v !== null && j.v === null) excluidos.push(typeof m.v.nome === "string" ? m.v.nome : "");
  }
  if (antes) for (const m of Object.values(e.fila)) delete m.ante;
  if (resposta.rev === e.rev + 1) e.rev = resposta.rev;
  e.voo = null;
  return { aplicar, excluidos };
}
