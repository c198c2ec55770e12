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

const resolvido = (entrada: string): boolean => {
  const v = decodificar(entrada);
  const r = ehObjeto(v) ? v.get("resolvido") : undefined;
  return r !== undefined && r !== null && r !== false;
};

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

// Union by id: a resolved entry replaces an unresolved one, never the other way round.
export function unirConflitos(a: Conflitos, b: Conflitos): Conflitos {
  const r = new Map(a);
  for (const [id, e] of b) {
    const p = r.get(id);
    if (p === undefined) r.set(id, e);
    else if (!resolvido(p) && resolvido(e)) r.set(id, e);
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
