// Normalising a patient's treatment plan and payments.

import {
  ajustar, aplicar, data, escolha, listaObj, logico, numero, objeto, ref, texto, textoPadrao,
  type CtxNorm, type Esquema,
} from "./campos";
import { ehObjeto, type Obj } from "./json";
import { num, txt } from "./valores";

const STATUS_ITEM = ["proposto", "aprovado", "concluido"] as const;

/** Follow-up period: 1 to 999 days or 1 to 120 months. */
function prazoValido(v: unknown): { n: number; u: "d" | "m" } | undefined {
  if (!ehObjeto(v)) return undefined;
  const n = num(v.n);
  const u = txt(v.u);
  const max = u === "d" ? 999 : u === "m" ? 120 : 0;
  return Number.isInteger(n) && n >= 1 && n <= max ? { n, u: u as "d" | "m" } : undefined;
}

const item: Esquema = {
  id: ref,
  proc: textoPadrao("Procedimento"),
  dente: texto,
  valor: numero,
  status: escolha(STATUS_ITEM, "proposto"),
  prof: ref,
  criado: data,
  aprovEm: data,
  feito: data,
  perdido: objeto(),
  voz: logico,
};

function normItem(o: Obj, ctx: CtxNorm): Obj {
  const r = aplicar(o, item, ctx);
  const campos: Obj = {};
  if (r.status === "proposto") campos.aprovEm = undefined;
  const pros = r.status === "concluido" ? prazoValido(r.pros) : undefined;
  // a period already in its form stays the same object
  const mesmo = ehObjeto(r.pros) && pros && r.pros.n === pros.n && r.pros.u === pros.u && Object.keys(r.pros).length === 2;
  campos.pros = mesmo ? r.pros : pros;
  return ajustar(r, o, campos);
}

const pagamento: Esquema = {
  id: ref,
  valor: numero,
  data,
  forma: textoPadrao("Outro"),
  parcelas: numero,
  taxa: numero,
  obs: texto,
  local: texto,
  prof: ref,
  nota: objeto(),
  rs: objeto(),
};

const parcela: Esquema = { id: ref, venc: data, valor: numero };

const oe: Esquema = { hist: listaObj(undefined, 80), contato: data, desde: data };

const plano: Esquema = {
  itens: listaObj(normItem),
  oe: objeto((o, ctx) => aplicar(o, oe, ctx)),
  pagamentos: listaObj((o, ctx) => aplicar(o, pagamento, ctx)),
  // An instalment without a due date cannot be charged: it goes.
  parcelas: listaObj((o, ctx) => {
    const r = aplicar(o, parcela, ctx);
    return r.venc ? r : undefined;
  }),
};

export const normPlano = objeto((o, ctx) => aplicar(o, plano, ctx));
