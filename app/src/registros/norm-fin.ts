// Normalising a financial entry.

import { ajustar, aplicar, data, escolha, logico, numero, objeto, ref, texto, type CtxNorm, type Esquema } from "./campos";
import { type Obj } from "./json";

const financeiro: Esquema = {
  tipo: escolha(["receita", "despesa"], "despesa"),
  data,
  valor: numero,
  desc: texto,
  cat: texto,
  forma: texto,
  prof: ref,
  obs: texto,
  pid: ref,
  pago: logico,
  venc: data,
  parcelas: numero,
  taxa: numero,
  tomador: texto,
  tomDoc: texto,
  nota: objeto(),
  mat: ref,
  labRef: ref,
  repasse: logico,
  repRef: data,
  local: texto,
};

export function normFin(o: Obj, ctx: CtxNorm): Obj {
  const r = aplicar(o, financeiro, ctx);
  const receita = r.tipo === "receita";
  // Income is received when it is recorded and has no expense category.
  const campos: Obj = receita ? { cat: undefined, pago: true } : { forma: undefined, taxa: undefined, nota: undefined, pago: r.pago === true };
  // Card instalments exist only for credit.
  if ((receita ? r.forma : undefined) !== "Crédito" && r.parcelas !== undefined) campos.parcelas = 1;
  return ajustar(r, o, campos);
}
