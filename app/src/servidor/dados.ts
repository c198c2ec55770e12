// Taking records from the program into the page's data set, keeping each
// one's text as received as its merge base.

import type { Colecao } from "../registros/colecoes";
import { idOk } from "../registros/ids";
import type { Obj } from "../registros/json";
import { normalizar, normReg, regGuardar } from "../registros/normalizar";
import { ctxNorm, marcarMudanca, type Cliente } from "./estado";
import { chaveDe, type Mudanca } from "./fila";

/** A whole data set from the program; the unsent changes stay visible on top of it. */
export function tomarDocumento(c: Cliente, dados: Obj): void {
  c.db = normalizar(dados, ctxNorm(c));
  basesDoDocumento(c, dados);
  reaplicarFila(c);
}

/** The records of a whole data set the program holds become the merge bases. */
export function basesDoDocumento(c: Cliente, dados: Obj): void {
  c.bases.documento(dados);
}

/** Lays the changes in flight, then the queued ones, over the data set. */
export function reaplicarFila(c: Cliente): void {
  const ctx = ctxNorm(c);
  const por = (m: Mudanca): void => {
    c.bases.antesDeMudar(chaveDe(m.k, m.id));
    regGuardar(c.db, m.k, m.id, m.v, ctx);
  };
  Object.values(c.RD.voo ?? {}).forEach(por);
  Object.values(c.RD.fila).forEach(por);
}

/** One record as the program has it (null: it no longer exists). Answers whether the page's data changed. */
export function tomarRegistro(c: Cliente, k: Colecao, id: string, v: Obj | null): boolean {
  const col = c.db[k] as Record<string, Obj>;
  const ctx = ctxNorm(c);
  if (v === null) {
    // the page never shortens the access log
    if (k === "acessos" || !((k === "config" || k === "wa" ? id : idOk(id)) in col)) return false;
    c.bases.antesDeMudar(chaveDe(k, id));
    regGuardar(c.db, k, id, null, ctx);
    marcarMudanca(c, k, k === "config" || k === "wa" ? id : idOk(id));
    return true;
  }
  const par = normReg(k, id, v, ctx);
  if (!par || JSON.stringify(col[par[0]]) === JSON.stringify(par[1])) return false;
  c.bases.antesDeMudar(chaveDe(k, id));
  regGuardar(c.db, k, id, v, ctx);
  marcarMudanca(c, k, par[0]);
  return true;
}
