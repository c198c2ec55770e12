// Normalising records as the page takes them: a whole data set, or one
// record that arrives from the program.

import { acessoJuntar } from "./acessos-juntar";
import type { CtxNorm } from "./campos";
import { COLECOES, dadosVazios, type Colecao, type DadosClinica } from "./colecoes";
import { idOk } from "./ids";
import { ehObjeto, type Obj } from "./json";
import { normRa } from "./norm-acessos";
import { normAppt } from "./norm-agenda";
import { normCfg } from "./norm-config";
import { normFin } from "./norm-fin";
import { normMat } from "./norm-mat";
import { normPac } from "./norm-paciente";

const POR_COLECAO: Record<Exclude<Colecao, "config" | "wa">, (o: Obj, ctx: CtxNorm) => Obj> = {
  patients: normPac,
  appts: normAppt,
  fin: normFin,
  mat: normMat,
  acessos: normRa,
};

/**
 * One record under its key: the id it is kept under and the record, or
 * undefined when it is no record at all. Keys of "wa" and "config" are names
 * given by the program and are taken as they are.
 */
export function normReg(k: Colecao, chave: string, v: unknown, ctx: CtxNorm): [string, Obj] | undefined {
  const id = chaveDe(k, chave);
  const r = normSob(k, id, v, ctx);
  return r && [id, r];
}

/** The record kept under id, a key already made valid; undefined when it is no record at all. */
function normSob(k: Colecao, id: string, v: unknown, ctx: CtxNorm): Obj | undefined {
  if (k === "config") return normCfg(id, v, ctx);
  if (!ehObjeto(v)) return undefined;
  if (k === "wa") return v;
  const r = POR_COLECAO[k](v, ctx);
  return r.id === id ? r : { ...r, id };
}

function chaveDe(k: Colecao, chave: string): string {
  return k === "config" || k === "wa" ? chave : idOk(chave);
}

/** A whole data set; missing or broken collections become empty. */
export function normalizar(bruto: unknown, ctx: CtxNorm): DadosClinica {
  const dados = dadosVazios();
  const fonte = ehObjeto(bruto) ? bruto : {};
  for (const k of COLECOES) {
    const col = fonte[k];
    if (!ehObjeto(col)) continue;
    (dados as Record<Colecao, Record<string, Obj>>)[k] = normColecao(k, col, ctx);
  }
  return dados;
}

/**
 * One collection. Records already under a valid key go first, so that one whose key had to be
 * cleaned never overwrites a record already kept under that id. Records already in normal form
 * under their own key are kept as they came, and so is a collection made only of them.
 */
function normColecao(k: Colecao, col: Obj, ctx: CtxNorm): Record<string, Obj> {
  const feitos = new Map<string, Obj | undefined>();
  const sujas: string[] = [];
  for (const chave in col) {
    if (chaveDe(k, chave) !== chave) {
      sujas.push(chave);
      continue;
    }
    const v = col[chave];
    const r = normSob(k, chave, v, ctx);
    if (r !== v) feitos.set(chave, r);
  }
  // nothing to change: the collection itself (a copy of 100,000 records costs more than checking them)
  if (!feitos.size && !sujas.length) return col as Record<string, Obj>;
  const destino: Record<string, Obj> = {};
  for (const chave in col) {
    if (feitos.has(chave)) {
      const r = feitos.get(chave);
      if (r) destino[chave] = r;
    } else if (chaveDe(k, chave) === chave) destino[chave] = col[chave] as Obj;
  }
  for (const chave of sujas) {
    const par = normReg(k, chave, col[chave], ctx);
    if (par && !(par[0] in destino)) destino[par[0]] = par[1];
  }
  return destino;
}

/**
 * One record from the program: null deletes it, except in the access log,
 * which the page never shortens; an access record is merged with the one
 * the page holds, so that events not yet sent are not lost.
 */
export function regGuardar(dados: DadosClinica, k: Colecao, chave: string, v: unknown, ctx: CtxNorm): void {
  const col = dados[k] as Record<string, Obj>;
  if (v === null || v === undefined) {
    if (k !== "acessos") delete col[chaveDe(k, chave)];
    return;
  }
  const par = normReg(k, chave, v, ctx);
  if (!par) return;
  const [id, rec] = par;
  const atual = col[id];
  col[id] = k === "acessos" && atual ? normRa(acessoJuntar(atual, rec), ctx) : rec;
}
