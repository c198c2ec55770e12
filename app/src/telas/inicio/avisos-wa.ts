// The automatic WhatsApp senders' warnings on the home screen, for as long as the program reports
// them: a queue or digest list it cannot read or save sends nothing.

import { html, nothing } from "lit-html";

import { avisosWa } from "../../servidor/whatsapp";
import type { Ctx } from "../tela";

export function secaoAvisosWa(ctx: Ctx) {
  const avisos = ctx.programa() ? avisosWa() : [];
  if (!avisos.length) return nothing;
  return html`<section class="painel aviso atencao ini-avisos-wa" aria-labelledby="ini-avisos-wa">
    <h2 id="ini-avisos-wa">Mensagens automáticas do WhatsApp</h2>
    <ul>${avisos.map((a) => html`<li>${a}</li>`)}</ul>
  </section>`;
}
