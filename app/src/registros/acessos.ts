// Writing events into the access log: one record per day and device.

import { uid, type Aleatorio } from "./ids";
import { dataLocal, msDeRegAgora, regAgora } from "./relogio";
import type { EventoAcesso, RegistroAcesso } from "./tipos-acessos";

const DEZ_MINUTOS = 10 * 60 * 1000;

export interface CtxAcesso {
  agora: number;
  /** This browser's device id. */
  aparelho: string;
  /** "Celular", "Navegador" or the computer's name. */
  nomeAparelho: string;
  /** The data set is loaded from the program, not a saved copy. */
  dadosProntos: boolean;
  aleatorio?: Aleatorio;
}

/** What the caller tells of an event; the log adds its id and time. */
export type NovoEvento = Pick<EventoAcesso, "acao" | "pid" | "o" | "quem" | "papel" | "u" | "nome">;

export function raId(agora: number, aparelho: string): string {
  return `ac${dataLocal(agora).replace(/-/g, "")}-${aparelho}`;
}

const mesmaPessoa = (a: EventoAcesso, b: NovoEvento): boolean =>
  (a.quem ?? "") === (b.quem ?? "") && (a.u ?? "") === (b.u ?? "");

/**
 * The record of today and this device with the event added, or undefined
 * when nothing may be logged. Opening the same chart again by the same
 * person within 10 minutes only counts on the last such event.
 */
export function raAnotar(
  acessos: Record<string, RegistroAcesso>,
  evento: NovoEvento,
  ctx: CtxAcesso,
): RegistroAcesso | undefined {
  if (!ctx.dadosProntos) return undefined;
  const id = raId(ctx.agora, ctx.aparelho);
  const antes = acessos[id];
  const reg: RegistroAcesso = antes
    ? { ...antes, ev: [...antes.ev] }
    : { id, dia: dataLocal(ctx.agora), ap: ctx.nomeAparelho.slice(0, 60), ev: [] };
  const agora = regAgora(ctx.agora);
  const acao = evento.acao || "abriu";

  if (acao === "abriu" && evento.pid) {
    let i = reg.ev.length - 1;
    while (i >= 0 && !(reg.ev[i]!.acao === "abriu" && reg.ev[i]!.pid === evento.pid && mesmaPessoa(reg.ev[i]!, evento))) i--;
    const ultimo = reg.ev[i];
    if (ultimo && msDeRegAgora(agora) - msDeRegAgora(ultimo.t2 ?? ultimo.t) <= DEZ_MINUTOS) {
      reg.ev[i] = { ...ultimo, t2: agora, n: (ultimo.n ?? 1) + 1 };
      return reg;
    }
  }
  const novo: EventoAcesso = { ...evento, acao, id: uid("e", ctx.agora, ctx.aleatorio), t: agora };
  if (novo.o !== undefined) novo.o = novo.o.slice(0, 300);
  if (novo.quem !== undefined) novo.quem = novo.quem.slice(0, 80);
  if (novo.u !== undefined) novo.u = novo.u.slice(0, 80);
  reg.ev.push(novo);
  return reg;
}
