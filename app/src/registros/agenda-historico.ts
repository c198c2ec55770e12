// The history of an appointment ("hist"), written on every save.

import { ddmm } from "./relogio";
import { STATUS_ROTULO, type Agendamento, type HistAgenda, type StatusAgenda } from "./tipos-agenda";
import { ultimos } from "./valores";

const MAX_HIST = 20;

export interface CtxAgenda {
  agora: number;
  /** The clinic has more than one professional. */
  variosProfs: boolean;
  /** A professional's short name, by id. */
  nomeCurto: (prof: string) => string;
}

const quando = (a: Agendamento): string => `${ddmm(a.date)} às ${a.time}`;
const rotulo = (s: StatusAgenda): string => STATUS_ROTULO[s] ?? s;

/**
 * The appointment as it must be saved: with its history entries and, when
 * it was moved, without the confirmation and reschedule request that
 * belonged to the old time.
 */
export function comHistorico(antes: Agendamento | undefined, depois: Agendamento, ctx: CtxAgenda): Agendamento {
  const r: Agendamento = { ...depois };
  const textos: string[] = [];

  if (!antes) {
    textos.push(`${r.tipo === "bloqueio" ? "Bloqueado" : "Agendado"} para ${quando(r)}`);
  } else {
    const moveu = antes.date !== r.date || antes.time !== r.time;
    // A confirmation was for the old time: the patient must confirm again.
    const reconfirmar = moveu && antes.status === "confirmado" && r.status === "confirmado";
    if (moveu) {
      textos.push(`Remarcado de ${quando(antes)} para ${quando(r)}`);
      delete r.waConf;
      if (reconfirmar) {
        r.status = "agendado";
        textos.push("Confirmado → Agendado (remarcada: confirmar de novo)");
      }
      if (r.waRemarcar) {
        delete r.waRemarcar;
        textos.push("Pedido de remarcar resolvido");
      }
    }
    if (!reconfirmar && antes.status !== r.status) textos.push(`${rotulo(antes.status)} → ${rotulo(r.status)}`);
    if (ctx.variosProfs && (antes.prof ?? "") !== (r.prof ?? "")) {
      textos.push(`Passada para ${r.prof === "*" ? "a clínica toda" : ctx.nomeCurto(r.prof ?? "")}`);
    }
    if (!textos.length) textos.push("Dados editados");
  }

  const novas: HistAgenda[] = textos.map((a) => ({ t: ctx.agora, a }));
  r.hist = ultimos([...(depois.hist ?? antes?.hist ?? []), ...novas], MAX_HIST);
  return r;
}
