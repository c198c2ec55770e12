// Merged parts back into JSON: the union of an append-only list and the rebuild of a record.
import { canon, cmp, decodificar, ehObjeto, maior, Numero, type Objeto, type Valor } from "./json";
import { separador, type Parte, type Partes } from "./partes";

// Where an item goes in a union: no usable "t" first, then number "t", then text "t".
function chaveDaUniao(item: Valor): [number, number, string] {
  const t = ehObjeto(item) ? item.get("t") : undefined;
  if (typeof t === "string") return [2, 0, t];
  if (t instanceof Numero) {
    const d = Number(t.lit);
    return Number.isFinite(d) ? [1, d, ""] : [0, 0, ""];
  }
  return [0, 0, ""];
}

// Both versions of an append-only list, each item once, an item that came back with "junta"
// replacing its plain twin, sorted by "t". Undefined when either text is not a JSON list.
export function uniaoLista(local: string, chegou: string): string | undefined {
  const a = decodificar(local), b = decodificar(chegou);
  if (!Array.isArray(a) || !Array.isArray(b)) return undefined;
  const itens: { v: Valor; canon: string; chave: [number, number, string] }[] = [];
  const vistos = new Set<string>();
  for (const i of [...a, ...b]) {
    const c = canon(i);
    if (!vistos.has(c)) {
      vistos.add(c);
      itens.push({ v: i, canon: c, chave: chaveDaUniao(i) });
    }
  }
  const juntados = new Set<string>();
  for (const i of itens)
    if (ehObjeto(i.v) && i.v.has("junta")) {
      const sem = new Map(i.v);
      sem.delete("junta");
      juntados.add(canon(sem));
    }
  const ficam = itens.filter((i) => !(ehObjeto(i.v) && !i.v.has("junta") && juntados.has(i.canon)));
  ficam.sort((x, y) => {
    if (x.chave[0] !== y.chave[0]) return x.chave[0] - y.chave[0];
    if (x.chave[0] === 1 && x.chave[1] !== y.chave[1]) return x.chave[1] < y.chave[1] ? -1 : 1;
    if (x.chave[0] === 2 && x.chave[2] !== y.chave[2]) return cmp(x.chave[2], y.chave[2]);
    return cmp(x.canon, y.canon);
  });
  return "[" + ficam.map((i) => i.canon).join(",") + "]";
}

// Whether parts of id-list items lie under caminho.
export function temItens(ps: Partes, caminho: string): boolean {
  const prefixo = caminho + separador + "#";
  for (const c of ps.keys()) if (c.startsWith(prefixo)) return true;
  return false;
}

// The order of the id list at caminho after a record merge, as its part's text: the order the
// part holds when it lists every item present in the parts; else, when items were added elsewhere
// meanwhile, every item ordered by id, the same on every order of arrival. Listed items absent
// from the parts drop out.
export function ordenarIds(ps: Partes, caminho: string): string {
  const prefixo = caminho + separador + "#";
  const presentes = new Set<string>();
  for (const c of ps.keys()) if (c.startsWith(prefixo)) presentes.add(c.slice(prefixo.length));
  const ids: string[] = [];
  const lidos = decodificar(ps.get(caminho)!.v);
  for (const id of Array.isArray(lidos) ? lidos : [])
    if (typeof id === "string" && presentes.delete(id)) ids.push(id);
  // an order that leaves items out lost to one that did not know them: neither order stands
  if (presentes.size > 0) {
    ids.push(...presentes);
    ids.sort(cmp);
  }
  return canon(ids);
}

interface No {
  caminho: string;
  parte?: Parte;
  filhos: Map<string, No>;
  maisNova?: string;
}

// The record rebuilt from its parts; marca gives the mark of a path.
export function montar(ps: Partes, marca: (caminho: string) => string): Objeto {
  const raiz: No = { caminho: "", filhos: new Map() };
  for (const [caminho, parte] of ps) {
    let n = raiz;
    let ini = 0;
    for (;;) {
      const fim = caminho.indexOf(separador, ini);
      const seg = caminho.slice(ini, fim < 0 ? undefined : fim);
      let f = n.filhos.get(seg);
      if (!f) {
        f = { caminho: fim < 0 ? caminho : caminho.slice(0, fim), filhos: new Map() };
        n.filhos.set(seg, f);
      }
      n = f;
      if (fim < 0) break;
      ini = fim + 1;
    }
    n.parte = parte;
  }
  const segs = (n: No) => [...n.filhos.keys()].sort(cmp);
  const maisNova = (n: No): string => {
    if (n.maisNova === undefined) {
      let m = n.parte ? marca(n.caminho) : "";
      for (const f of n.filhos.values()) m = maior(m, maisNova(f));
      n.maisNova = m;
    }
    return n.maisNova;
  };
  const objeto = (n: No): Objeto => {
    const o: Objeto = new Map();
    for (const s of segs(n)) {
      if (!s.startsWith(".")) continue;
      const v = valor(n.filhos.get(s)!);
      if (v !== undefined) o.set(s.slice(1), v);
    }
    return o;
  };
  // Listed ids first, in their order; then the other items, oldest mark first.
  const lista = (n: No, comIds: boolean): Valor[] => {
    const l: Valor[] = [];
    const listados = new Set<string>();
    if (comIds) {
      const ids = decodificar(n.parte!.v);
      for (const id of Array.isArray(ids) ? ids : []) {
        if (typeof id !== "string") continue;
        const seg = "#" + id;
        if (listados.has(seg)) continue;
        listados.add(seg);
        const f = n.filhos.get(seg);
        const v = f && valor(f);
        if (v !== undefined) l.push(v);
      }
    }
    const outros = segs(n)
      .filter((s) => s.startsWith("#") && !listados.has(s))
      .map((s) => ({ m: marca(n.filhos.get(s)!.caminho), f: n.filhos.get(s)! }));
    outros.sort((a, b) => cmp(a.m, b.m));
    for (const { f } of outros) {
      const v = valor(f);
      if (v !== undefined) l.push(v);
    }
    return l;
  };
  const valor = (n: No): Valor | undefined => {
    if (n.parte?.t === "o") return objeto(n);
    if (n.parte?.t === "l") return lista(n, true);
    if (n.parte) return decodificar(n.parte.v);
    // a container whose own part went comes back only when something below is newer
    let algo = false, itens = false, m = "";
    for (const [s, f] of n.filhos) {
      algo = algo || !!f.parte || maisNova(f) !== "" || f.filhos.size > 0;
      m = maior(m, maisNova(f));
      itens = itens || s.startsWith("#");
    }
    if (!algo || !(cmp(m, marca(n.caminho)) > 0)) return undefined;
    return itens ? lista(n, false) : objeto(n);
  };
  return objeto(raiz);
}
