// Chart tab "Anamnese": the health questionnaire, saved while the user types.

import { html } from "lit-html";

import type { Paciente } from "../../registros/tipos-paciente";
import { txt } from "../../registros/valores";
// its handler is registered with the documents tab's (handlers are page-wide)
import { botaoMandar } from "../formularios/enviar";
import type { AbaPaciente, Ctx } from "../tela";
import { pacienteDe } from "./estado";
import { anamneseDe, FLAGS_SAUDE } from "./saude";

const TEXTOS = [
  ["queixa", "Queixa principal", "O que trouxe o paciente hoje"],
  ["alergias", "Alergias", "Ex.: dipirona, látex, penicilina"],
  ["meds", "Medicamentos em uso", ""],
  ["outras", "Outras condições de saúde", "Cirurgias, internações, doenças"],
] as const;

function desenhar(ctx: Ctx, pid: string) {
  const a = anamneseDe(ctx.db()!.patients[pid]!);
  return html`<div class="botoes anam-link">${botaoMandar("anamnese")}</div>
    <form class="formulario anamnese" aria-label="Anamnese" autocomplete="off">
    ${TEXTOS.map(
      ([k, rotulo, dica]) => html`<label>${rotulo}
        <textarea name=${k} data-campo="anam-campo" rows=${k === "queixa" ? 3 : 2} placeholder=${dica} .value=${txt(a[k])}></textarea>
      </label>`,
    )}
    <fieldset class="marcas">
      <legend>Condições de saúde</legend>
      ${FLAGS_SAUDE.map(
        ([k, rotulo]) => html`<label class="marca-caixa"><input type="checkbox" name=${k} data-campo="anam-campo" .checked=${a[k] === true} /> ${rotulo}</label>`,
      )}
    </fieldset>
  </form>`;
}

/** The questionnaire with one answer changed. */
function comResposta(p: Paciente, campo: string, valor: string | boolean): Paciente {
  return { ...p, anamnese: { ...anamneseDe(p), [campo]: valor } };
}

export const ABA_ANAMNESE: AbaPaciente = {
  id: "anamnese",
  rotulo: "Anamnese",
  clinica: true,
  desenhar,
  campos: {
    "anam-campo": (el, ctx) => {
      const p = pacienteDe(ctx, el);
      if (!p) return;
      const c = el as HTMLInputElement;
      ctx.salvarLogo("patients", comResposta(p, c.name, c.type === "checkbox" ? c.checked : c.value));
    },
  },
};
