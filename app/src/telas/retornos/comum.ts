// What the recall list, the Plano tab and the "Orçamentos" screen share without importing one
// another: whether the user sees amounts, and the slot through which the chart opens a new
// appointment (the agenda's form imports the chart, so the chart cannot import it).

import { ehObjeto } from "../../registros/json";
import type { Inicio } from "../agenda/folha";
import type { Ctx } from "../tela";

/** The user may see amounts: anyone but the reception, unless the account holder let it see all. */
export function verDinheiro(ctx: Ctx): boolean {
  if (ctx.papel() !== "recepcao") return true;
  const r = ctx.db()?.config.recepcao;
  return ehObjeto(r) && r.fin === "tudo";
}

/** Filled by the recall list's module with the agenda's new-appointment form. */
export const agenda: { abrirNova?: (ctx: Ctx, i: Inicio) => void } = {};
