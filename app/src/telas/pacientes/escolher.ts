// The patient search of the sheets: a few patients found by what is typed, each a button that
// chooses it. The agenda's sheet and the laboratory's use the same one.

import { html, nothing } from "lit-html";

import type { Ctx } from "../tela";
import { indicePacientes } from "../pacientes";

const ACHADOS = 6;

/** The patients found for `busca`, as buttons with the action `acao` and the patient id; `mais` ends the list. */
export function sugestoesDePaciente(ctx: Ctx, busca: string, acao: string, mais: unknown = nothing) {
  const q = busca.trim();
  if (!q) return nothing;
  const db = ctx.db()!;
  const achados = indicePacientes(ctx).buscar(q, ACHADOS).ids.map((id) => db.patients[id]!);
  return html`<ul class="sugestoes" aria-label="Pacientes encontrados">
    ${achados.map(
      (p) => html`<li><button type="button" data-act=${acao} data-id=${p.id}>${p.nome}<span class="discreto">${p.tel ?? ""}</span></button></li>`,
    )}
    ${!achados.length && mais === nothing ? html`<li class="discreto">Ninguém encontrado para “${q}”.</li>` : nothing}
    ${mais}
  </ul>`;
}
