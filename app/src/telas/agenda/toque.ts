// "Confirmar pelo WhatsApp do Tavik" on the appointment sheet: with the shared number on here, the
// confirmation goes at a touch through "/whatsapp/central/toque"; the program checks the consent
// and the appointment again and answers the text sent or why not.

import { ehObjeto, type Obj } from "../../registros/json";
import type { Agendamento } from "../../registros/tipos-agenda";
import type { Paciente } from "../../registros/tipos-paciente";
import { txt } from "../../registros/valores";
import { waPedir } from "../../servidor/whatsapp";
import type { Ctx } from "../tela";

/** The request's body when the action is offered for this appointment; null otherwise. */
export function corpoToque(estado: Obj | undefined, a: Agendamento | undefined, p: Paciente | undefined, profissional: string): Obj | null {
  if (estado?.central !== true || !a || !p || a.tipo === "bloqueio") return null;
  if (a.status && a.status !== "agendado") return null;
  const tavik = ehObjeto(p.waPref) && ehObjeto(p.waPref.tavik) ? p.waPref.tavik : undefined;
  if (!p.tel || tavik?.sim !== true) return null;
  return { tipo: "confirmacao", pid: p.id, para: p.tel, appt: a.id, profissional };
}

let enviando = false;

/** Sends it; the outcome as a notice of the page. */
export function confirmarToque(ctx: Ctx, corpo: Obj): void {
  const c = ctx.programa();
  if (!c || enviando) return;
  enviando = true;
  waPedir(c, "/whatsapp/central/toque", "POST", corpo).then(
    (j) => {
      enviando = false;
      ctx.avisar(`Confirmação enviada pelo WhatsApp do Tavik${txt(j.texto) ? `: “${txt(j.texto)}”` : "."}`, 8000);
    },
    (x: Error) => {
      enviando = false;
      ctx.avisar(`A confirmação não saiu: ${x.message}`, 10000);
    },
  );
}
