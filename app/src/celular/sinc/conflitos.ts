// Sync conflicts: the losing version of a part that a concurrent change beat without having seen
// it. Every device that sees the same loss makes the same "cf-" id.
import { canon, citarHTML as citar, cmp, decodificar, decodificarInteiro, ehObjeto, mesmoJSON, paraUTF8, type Valor } from "./json";
import { computadorDaMarca, marcaHora } from "./marcas";
import { separador } from "./partes";
import { hexSHA256 } from "./sha256";

export interface Conflito {
  id: string;
  campo: string;
  valor: string; // the losing value as JSON; "null" when the losing side had none
  quando: string;
  venceu: string;
  de: string;
  excluido: boolean;
}

// id → the entry's JSON text.
export type Conflitos = Map<string, string>;

export function campoLegivel(caminho: string): string {
  if (caminho === "") return "";
  let r = "";
  caminho.split(separador).forEach((seg, k) => {
    if (seg.startsWith(".")) r += (k ? "." : "") + seg.slice(1);
    else if (seg.startsWith("#")) {
      const id = seg.slice(1);
      const t = id.startsWith('"') ? decodificarInteiro(id) : undefined;
      r += "[" + (typeof t === "string" ? t : id) + "]";
    }
  });
  return r;
}

export function novoConflito(chave: string, caminho: string, valor: string, perdeu: string, venceu: string, excluido: boolean): Conflito {
  return {
    id: "cf-" + hexSHA256(paraUTF8(chave + "\0" + caminho + "\0" + perdeu)).slice(0, 16),
    campo: campoLegivel(caminho),
    valor: valor.trim() === "" ? "null" : valor,
    quando: marcaHora(perdeu),
    venceu: marcaHora(venceu),
    de: computadorDaMarca(perdeu),
    excluido,
  };
}

export function conflitoJSON(c: Conflito): string {
  // a losing value that is not JSON (a damaged whole record) is kept as text rather than lost
  const valor = decodificarInteiro(c.valor) !== undefined ? c.valor.trim() : citar(c.valor);
  let r = `{"id":${citar(c.id)},"campo":${citar(c.campo)},"valor":${valor},"quando":${citar(c.quando)},"venceu":${citar(c.venceu)}`;
  if (c.de !== "") r += `,"de":${citar(c.de)}`;
  if (c.excluido) r += `,"excluido":true`;
  return r + "}";
}

// Milliseconds of an RFC 3339 date-time, read as the desktop program reads it; undefined when
// it does not read.
function instante(t: string): number | undefined {
  const m = /^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|([+-])(\d{2}):(\d{2}))$/.exec(t);
  if (!m) return undefined;
  const [a, me, d, h, mi, se] = m.slice(1, 7).map(Number) as [number, number, number, number, number, number];
  const bissexto = (a % 4 === 0 && a % 100 !== 0) || a % 400 === 0;
  const dias = [31, bissexto ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
  if (me < 1 || me > 12 || d < 1 || d > dias[me - 1]! || h > 23 || mi > 59 || se > 60) return undefined;
  // days since 1970 of the civil date
  const y = me <= 2 ? a - 1 : a, era = Math.floor(y / 400), ano = y - era * 400;
  const doy = Math.floor((153 * (me + (me > 2 ? -3 : 9)) + 2) / 5) + d - 1;
  const dia = era * 146097 + ano * 365 + Math.floor(ano / 4) - Math.floor(ano / 100) + doy - 719468;
  let ms = ((dia * 24 + h) * 60 + mi) * 60000 + se * 1000 + (m[7] ? Math.floor(Number("0" + m[7]) * 1000) : 0);
  if (m[9]) ms -= (m[9] === "+" ? 1 : -1) * (Number(m[10]) * 60 + Number(m[11])) * 60000;
  return ms;
}

// Copies of one loss may differ (each device saw another winner, or the page added members): the
// union keeps the greatest by this order, the same on every device whatever the order the copies
// meet in. A resolved entry first, then the later winner, then the canonical text.
function ordem(a: string, b: string): number {
  const chave = (e: string): [boolean, number, string] => {
    const v = decodificar(e);
    if (!ehObjeto(v)) return [false, -Infinity, e];
    const r = v.get("resolvido"), w = v.get("venceu");
    return [r !== undefined && r !== null && r !== false, (typeof w === "string" ? instante(w) : undefined) ?? -Infinity, canon(v)];
  };
  const [ra, va, ca] = chave(a), [rb, vb, cb] = chave(b);
  if (ra !== rb) return ra ? 1 : -1;
  if (va !== vb) return va > vb ? 1 : -1;
  return cmp(ca, cb);
}

export function conflitosDe(registro: string): Conflitos {
  const r: Conflitos = new Map();
  if (!registro.trim().startsWith("{")) return r;
  const v = decodificar(registro);
  const lista = ehObjeto(v) ? v.get("_conflitos") : undefined;
  if (!Array.isArray(lista)) return r;
  for (const e of lista) {
    const id = ehObjeto(e) ? e.get("id") : undefined;
    if (typeof id === "string" && id !== "") r.set(id, canon(e));
  }
  return r;
}

// Union by id; two entries with one id give the greater by ordem.
export function unirConflitos(a: Conflitos, b: Conflitos): Conflitos {
  const r = new Map(a);
  for (const [id, e] of b) {
    const p = r.get(id);
    if (p === undefined || ordem(p, e) < 0) r.set(id, e);
  }
  return r;
}

export function conflitosIguais(a: Conflitos, b: Conflitos): boolean {
  if (a.size !== b.size) return false;
  for (const [id, e] of a) {
    const p = b.get(id);
    if (p === undefined || (p !== e && !mesmoJSON(p, e))) return false;
  }
  return true;
}

// The record with its conflict list set to the entries, ordered by "quando" then id.
export function comConflitos(registro: string, cs: Conflitos): string {
  if (cs.size === 0 && conflitosDe(registro).size === 0) return registro;
  const v = decodificar(registro);
  if (!ehObjeto(v)) return registro;
  const es: { quando: string; id: string; valor: Valor }[] = [];
  for (const [id, texto] of cs) {
    const e = decodificar(texto);
    if (e === undefined) continue;
    const q = ehObjeto(e) ? e.get("quando") : undefined;
    es.push({ quando: typeof q === "string" ? q : "", id, valor: e });
  }
  es.sort((a, b) => cmp(a.quando, b.quando) || cmp(a.id, b.id));
  if (es.length === 0) v.delete("_conflitos");
  else v.set("_conflitos", es.map((e) => e.valor));
  return canon(v);
}
