// "Início": what the booking links brought in this session (bookings, conflicts, cancellations
// and reschedules by colleagues), newest first.

import { html, nothing } from "lit-html";

import { avisosAgendar } from "../../servidor/agendar-ciclo";
import type { Ctx } from "../tela";

export function secaoAgendadosLink(ctx: Ctx) {
  const c = ctx.programa();
  const lista = c ? [...avisosAgendar(c)].reverse() : [];
  if (!lista.length) return nothing;
  return html`<section class="painel agendados-link" aria-labelledby="ini-aglink">
    <h2 id="ini-aglink">Link de agendamento</h2>
    <ul class="avisos-inicio">${lista.map((t) => html`<li><span>${t}</span></li>`)}</ul>
  </section>`;
}
