// "Início": answers to form links whose patient is no longer in the data. They wait here until the
// user drops them (the program's copy then goes, unread by anyone else).

import { html, nothing } from "lit-html";

import { txt } from "../../registros/valores";
import { concluirFormulario, respostasSemPaciente } from "../../servidor/formularios";
import type { RespostaForm } from "../formularios/aplicar";
import { NOME_FORM, type TipoForm } from "../formularios/pacote";
import type { AcaoTela, Ctx } from "../tela";

function item(r: RespostaForm) {
  const quem = txt(r.resposta?.nome).trim() || "Paciente sem nome";
  return html`<li>
    <span><b>${quem}</b> <span class="discreto">respondeu ${NOME_FORM[r.tipo as TipoForm] ?? "um formulário"} · o paciente não está mais nos dados</span></span>
    <span class="botoes"><button data-act="ini-form-descartar" data-id=${r.id}>Descartar</button></span>
  </li>`;
}

export function secaoFormularios(ctx: Ctx) {
  const c = ctx.programa();
  const lista = c ? respostasSemPaciente(c) : [];
  if (!lista.length) return nothing;
  return html`<section class="painel formularios-sem-paciente" aria-labelledby="ini-form">
    <h2 id="ini-form">Respostas de formulários</h2>
    <ul class="avisos-inicio">${lista.map(item)}</ul>
  </section>`;
}

const descartar: AcaoTela = (el, ctx) => {
  const c = ctx.programa();
  if (!c || !el.dataset.id) return;
  (el as HTMLButtonElement).disabled = true;
  void concluirFormulario(c, el.dataset.id, true).then(
    (ok) => {
      if (!ok) ctx.avisar("O Tavik não apagou a resposta; tente de novo.", 8000);
      ctx.desenhar();
    },
    () => {
      ctx.avisar("O Tavik não respondeu; tente de novo.", 8000);
      ctx.desenhar();
    },
  );
};

export const ACOES_FORMULARIOS_INICIO: Readonly<Record<string, AcaoTela>> = { "ini-form-descartar": descartar };
