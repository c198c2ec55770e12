// Settings section "Agenda": the clinic's agenda day, the length of each procedure and the copy
// of each professional's agenda into Google.

import { html } from "lit-html";

import type { Perfil } from "../../registros/tipos-config";
import { perfilDe } from "../clinica";
import type { Ctx, SecaoConfig } from "../tela";
import { paraMin } from "./expediente";
import { painelGoogle, TRATADORES_GOOGLE } from "./google-config";
import { GRUPOS_PROCEDIMENTOS, duracaoDe, duracoesCom } from "./procedimentos";

const salvarPerfil = (ctx: Ctx, p: Perfil): void => ctx.salvar("config", { ...p, id: "perfil" });

function desenhar(ctx: Ctx) {
  const perfil = perfilDe(ctx.db()!.config);
  const ini = perfil.hIni || "08:00";
  const fim = perfil.hFim || "18:00";
  return html`<form class="formulario config-agenda" aria-label="Agenda" autocomplete="off">
    <fieldset>
      <legend>Horário de atendimento</legend>
      <p class="discreto">De segunda a sexta. Os horários livres da agenda saem daqui; quem tem link de agendamento usa os dias e horários do link.</p>
      <div class="dupla">
        <label>Começa às <input type="time" name="hIni" data-campo="cfg-agenda" .value=${ini} step="900" /></label>
        <label>Termina às <input type="time" name="hFim" data-campo="cfg-agenda" .value=${fim} step="900" /></label>
      </div>
      ${paraMin(ini) >= paraMin(fim) ? html`<p class="erro" role="alert">O fim precisa vir depois do começo.</p>` : ""}
    </fieldset>
    <fieldset>
      <legend>Duração de cada procedimento</legend>
      <p class="discreto">A nova consulta já vem com esta duração.</p>
      ${GRUPOS_PROCEDIMENTOS.map(
        (g) => html`<h3 class="grupo-proc">${g.grupo}</h3>
          <div class="campos">
            ${g.itens.map(([proc]) => {
              const d = duracaoDe(proc, perfil);
              return html`<label>${proc}
                <select name=${proc} data-campo="cfg-duracao">
                  ${duracoesCom(d).map((m) => html`<option value=${m} ?selected=${m === d}>${m} min</option>`)}
                </select>
              </label>`;
            })}
          </div>`,
      )}
    </fieldset>
  </form>
  ${painelGoogle(ctx)}`;
}

export const SECAO_AGENDA: SecaoConfig = {
  id: "agenda",
  desenhar,
  acoes: TRATADORES_GOOGLE.acoes,
  campos: {
    ...TRATADORES_GOOGLE.campos,
    "cfg-agenda": (el, ctx) => {
      const c = el as HTMLInputElement;
      if (Number.isNaN(paraMin(c.value))) return;
      salvarPerfil(ctx, { ...perfilDe(ctx.db()!.config), [c.name]: c.value });
      ctx.pedirDesenho();
    },
    "cfg-duracao": (el, ctx) => {
      const c = el as HTMLSelectElement;
      const perfil = perfilDe(ctx.db()!.config);
      salvarPerfil(ctx, { ...perfil, dur: { ...(perfil.dur ?? {}), [c.name]: Number(c.value) } });
    },
  },
};
