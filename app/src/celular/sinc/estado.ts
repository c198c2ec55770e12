// The phone's sync state and the two ways records change: an edit made here (registered with new
// marks and queued) and a change that came in a batch (merged part by part). The same tables and
// rules as the desktop's, kept in memory and saved whole by the caller.
import { vazioOuNulo } from "./json";
import { juntar, sincroniza, type JuntarCom } from "./juntar";
import { Relogio, type EstadoRelogio } from "./marcas";
import { copiaMeta, marcaDe, maisNova, metaDaMudanca, metaVazia, mudApaga, type Mapa, type Meta, type Mud } from "./metadados";
import { partes, resumoParte } from "./partes";
import { conflitosDe, conflitosIguais, type Conflito } from "./conflitos";

export interface EstadoSinc {
  comp: string; // this device's id
  seq: number; // the last journal entry applied
  diario: string;
  num: number; // the last batch number sent
  relogio: EstadoRelogio;
  marcas: Map<string, string>; // record key → newest mark
  meta: Map<string, Meta>; // record key → metadata, when more than its base mark
  fila: Map<string, Mud>; // record key → its unsent change
  registros: Map<string, string>; // record key → the record's JSON
  origem: boolean; // the account's cloud data started on this device
  fotoSeq: number; // the journal position of the last snapshot
  fotoEm: number; // when the last snapshot was registered (ms)
  fotoTentada: number; // when the last snapshot was tried (ms)
}

export function novoEstado(comp: string): EstadoSinc {
  return {
    comp,
    seq: 0,
    diario: "",
    num: 0,
    relogio: { relMs: 0, relC: 0, desvio: 0, desvioEm: "" },
    marcas: new Map(),
    meta: new Map(),
    fila: new Map(),
    registros: new Map(),
    origem: false,
    fotoSeq: 0,
    fotoEm: 0,
    fotoTentada: 0,
  };
}

export function lerMeta(e: EstadoSinc, chave: string): Meta {
  const m = e.meta.get(chave);
  if (m) return copiaMeta(m);
  return { ...metaVazia(), b: e.marcas.get(chave) ?? "" };
}

export function guardarMeta(e: EstadoSinc, chave: string, m0: Meta): void {
  const m = copiaMeta(m0);
  for (const [c, v] of m.p) if (v === m.b) m.p.delete(c);
  for (const c of m.q.keys()) if (!m.p.has(c)) m.q.delete(c);
  const n = maisNova(m);
  if (n !== "") e.marcas.set(chave, n);
  // the base mark alone is already the record's entry in the marks table
  if (m.p.size === 0 && m.r === "" && m.x === "" && m.d === "") e.meta.delete(chave);
  else e.meta.set(chave, m);
}

export function mudDe(k: string, id: string, v: string, a: Mapa, m: Meta): Mud {
  return { k, id, v: vazioOuNulo(v) ? "null" : v, h: maisNova(m), n: 1, b: m.b, p: new Map(m.p), q: new Map(m.q), r: m.r, a: new Map(a), d: vazioOuNulo(v) ? "" : m.d };
}

const chaveDe = (k: string, id: string) => k + "/" + id;

// An edit made on this phone: new marks for the parts it changed, and its change queued.
export function registrar(e: EstadoSinc, k: string, id: string, v: string, agora: () => number = Date.now): void {
  if (id === "" || !sincroniza(k, id)) return;
  const t = chaveDe(k, id);
  const relogio = new Relogio(e.relogio, agora);
  const anterior = e.registros.get(t);
  const velha = lerMeta(e, t);
  const m = maisNova(velha);
  const n = relogio.marcaDepois(e.comp, m);
  let a: Mapa = new Map();
  let nova: Meta;
  const inteiro = () => {
    a = new Map([["", m]]);
    nova = { ...metaVazia(), b: n };
  };
  if (vazioOuNulo(v)) {
    inteiro();
    nova!.x = m === "" ? "0" : m;
    // what each part held here when it was deleted: the receiver tells edits this deletion never saw
    const velhas = anterior === undefined ? undefined : partes(anterior);
    if (velhas) for (const c of velhas.keys()) a.set(c, marcaDe(velha, c));
    for (const [c, marca] of velha.p) a.set(c, marca);
  } else if (anterior === undefined || m === "") {
    inteiro();
    if (velha.x !== "") nova!.d = m;
  } else {
    const novas = partes(v), velhas = partes(anterior);
    if (!novas || !velhas) inteiro();
    else {
      const mudaram = new Set<string>();
      for (const [c, p] of novas) {
        const x = velhas.get(c);
        if (!x || x.t !== p.t || x.v !== p.v) mudaram.add(c);
      }
      for (const c of velhas.keys()) if (!novas.has(c)) mudaram.add(c);
      const conflitosMudaram = !conflitosIguais(conflitosDe(anterior), conflitosDe(v));
      if (mudaram.size === 0 && !conflitosMudaram) return;
      nova = copiaMeta(velha);
      for (const c of mudaram) {
        a.set(c, velha.p.get(c) ?? velha.b);
        nova.p.set(c, n);
        const x = velhas.get(c);
        nova.q.set(c, resumoParte(x?.t ?? "v", x?.v ?? "", !!x));
      }
      if (mudaram.size === 0) nova.r = n;
    }
  }
  guardarMeta(e, t, nova!);
  // the marks from before the first unsent change stand, also for parts this change left alone;
  // an unsent whole registration saw only its empty path's mark, for every part
  const q = e.fila.get(t);
  if (q && q.n > 0) {
    if (q.a.has("")) a.clear();
    for (const [c, marca] of q.a) a.set(c, marca);
  }
  e.fila.set(t, mudDe(k, id, v, a, lerMeta(e, t)));
  if (vazioOuNulo(v)) e.registros.delete(t);
  else e.registros.set(t, v);
}

// The before-marks of a deleted record queued again: those of its unsent deletion, which name what
// that deletion had seen of each part; else only the mark it had when deleted (x).
function antesDaExclusao(e: EstadoSinc, chave: string, x: string): Mapa {
  const q = e.fila.get(chave);
  return q && q.n > 0 && mudApaga(q) ? q.a : new Map([["", x]]);
}

function reemitir(e: EstadoSinc, relogio: Relogio, chave: string, k: string, id: string, v: string, depois: string): void {
  const meta = lerMeta(e, chave);
  const m = maisNova(meta);
  meta.r = relogio.marcaDepois(e.comp, m > depois ? m : depois);
  guardarMeta(e, chave, meta);
  let a: Mapa = new Map();
  if (!vazioOuNulo(v)) {
    const q = e.fila.get(chave);
    if (q && q.n > 0) a = q.a;
  } else a = antesDaExclusao(e, chave, meta.x);
  e.fila.set(chave, mudDe(k, id, v, a, lerMeta(e, chave)));
}

export interface Aplicado {
  n: number; // records changed
  conflitos: { k: string; id: string; conflitos: Conflito[] }[];
  arquivos: Mud[]; // file entries, for the file folders
}

// The changes of one incoming batch (or snapshot), merged part by part into the records here.
export function aplicarDeFora(e: EstadoSinc, lista: Mud[], instantaneo: boolean, agora: () => number = Date.now): Aplicado {
  const relogio = new Relogio(e.relogio, agora);
  const r: Aplicado = { n: 0, conflitos: [], arquivos: [] };
  for (const mud of lista) {
    if (mud.h === "" || mud.id === "") continue;
    relogio.ver(mud.h);
    const chave = chaveDe(mud.k, mud.id);
    if (mud.k === "_arq") {
      if (mud.h > (e.marcas.get(chave) ?? "")) {
        e.marcas.set(chave, mud.h);
        r.arquivos.push(mud);
      }
      continue;
    }
    if (!sincroniza(mud.k, mud.id)) continue;
    const apaga = mudApaga(mud);
    const L = lerMeta(e, chave);
    const fila = e.fila.get(chave);
    const com: JuntarCom = {
      L,
      M: metaDaMudanca(mud),
      vistoPorNos: fila && fila.n >= 1 ? fila.a : new Map(),
      legado: mud.n < 1 && !instantaneo,
      instantaneo,
    };
    const local = e.registros.get(chave);
    const j = juntar(chave, local, apaga ? undefined : mud.v, mud.n >= 1 ? mud.a : new Map(), com, relogio);
    guardarMeta(e, chave, j.meta);
    const valor = j.valor ?? "null";
    if (j.mudou) {
      if (j.valor === undefined) e.registros.delete(chave);
      else e.registros.set(chave, j.valor);
      r.n++;
    }
    if (j.reemitir) {
      const nL = maisNova(L), nM = maisNova(com.M);
      reemitir(e, relogio, chave, mud.k, mud.id, valor, nL > nM ? nL : nM);
    } else if (fila) {
      const guardada = lerMeta(e, chave);
      if (j.valor === undefined && apaga) e.fila.delete(chave);
      else if (j.valor === undefined) e.fila.set(chave, mudDe(mud.k, mud.id, "null", antesDaExclusao(e, chave, guardada.x), guardada));
      else e.fila.set(chave, mudDe(mud.k, mud.id, valor, fila.n >= 1 ? fila.a : new Map(), guardada));
    }
    const conflitos = j.conflitos.filter((c) => !(c.excluido && c.de !== e.comp));
    if (conflitos.length) r.conflitos.push({ k: mud.k, id: mud.id, conflitos });
  }
  return r;
}

type MetaGuardada = { b: string; p: [string, string][]; q: [string, string][]; r: string; x: string; d: string };
type MudGuardada = Omit<Mud, "p" | "q" | "a"> & { p: [string, string][]; q: [string, string][]; a: [string, string][] };

// The state as plain JSON, for the sealed "dados" entry of the phone's store.
export function estadoParaJSON(e: EstadoSinc): unknown {
  const meta = (m: Meta): MetaGuardada => ({ ...m, p: [...m.p], q: [...m.q] });
  const mud = (m: Mud): MudGuardada => ({ ...m, p: [...m.p], q: [...m.q], a: [...m.a] });
  return {
    ...e,
    relogio: { ...e.relogio },
    marcas: [...e.marcas],
    meta: [...e.meta].map(([k, m]) => [k, meta(m)]),
    fila: [...e.fila].map(([k, m]) => [k, mud(m)]),
    registros: [...e.registros],
  };
}

export function estadoDeJSON(j: unknown): EstadoSinc {
  const o = j as Omit<EstadoSinc, "marcas" | "meta" | "fila" | "registros"> & {
    marcas: [string, string][];
    meta: [string, MetaGuardada][];
    fila: [string, MudGuardada][];
    registros: [string, string][];
  };
  return {
    ...o,
    relogio: { ...o.relogio },
    marcas: new Map(o.marcas),
    meta: new Map(o.meta.map(([k, m]) => [k, { ...m, p: new Map(m.p), q: new Map(m.q) }])),
    fila: new Map(o.fila.map(([k, m]) => [k, { ...m, p: new Map(m.p), q: new Map(m.q), a: new Map(m.a) }])),
    registros: new Map(o.registros),
  };
}
