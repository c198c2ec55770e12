// Chart tab "Linha do tempo": what changed in the chart, by whom and when, and the
// appointments' history, grouped by day.

import { html, nothing } from "lit-html";

import { consultasDoPaciente } from "../agenda/dados";
import { dataLonga } from "../formato";
import type { AbaPaciente, Ctx } from "../tela";
import { linhaDoTempo, type Evento } from "./linha-dados";

const PAGINA = 150;
const vista: { filtro: "" | Evento["tipo"]; limite: number } = { filtro: "", limite: PAGINA };

function desenhar(ctx: Ctx, pid: string) {
  const p = ctx.db()!.patients[pid]!;
  const todos = linhaDoTempo(p.registro ?? [], consultasDoPaciente(ctx, pid));
  const eventos = vista.filtro ? todos.filter((e) => e.tipo === vista.filtro) : todos;
  const dias = new Map<string, Evento[]>();
  for (const e of eventos.slice(0, vista.limite)) {
    const d = e.t.slice(0, 10);
    dias.set(d, [...(dias.get(d) ?? []), e]);
  }
  return html`<div class="linha-tempo">
    <div class="segmentos" role="radiogroup" aria-label="Mostrar">
      ${([["", "Tudo"], ["prontuario", "Prontuário"], ["agenda", "Consultas"]] as const).map(
        ([f, r]) => html`<button role="radio" aria-checked=${vista.filtro === f ? "true" : "false"} data-act="lt-filtro" data-f=${f}>${r}</button>`,
      )}
    </div>
    ${eventos.length
      ? [...dias].map(
          ([d, lista]) => html`<section class="lt-dia" aria-label=${dataLonga(d)}>
            <h3>${dataLonga(d)} <span class="discreto">${d.slice(0, 4)}</span></h3>
            <ol>
              ${lista.map(
                (e) => html`<li class="lt-${e.tipo}">
                  <span class="hora">${e.t.slice(11, 16)}</span>
                  <span>${e.texto}${e.quem ? html` <span class="discreto">— ${e.quem}</span>` : nothing}</span>
                </li>`,
              )}
            </ol>
          </section>`,
        )
      : html`<p class="discreto">Nada registrado ainda.</p>`}
    ${eventos.length > vista.limite ? html`<button class="mais-itens" data-act="lt-mais">Mostrar mais antigos</button>` : nothing}
  </div>`;
}

export const ABA_LINHA: AbaPaciente = {
  id: "linha",
  rotulo: "Linha do tempo",
  clinica: true,
  desenhar,
  acoes: {
    "lt-filtro": (el, ctx) => {
      vista.filtro = (el.dataset.f ?? "") as typeof vista.filtro;
      vista.limite = PAGINA;
      ctx.desenhar();
    },
    "lt-mais": (_el, ctx) => {
      vista.limite += PAGINA;
      ctx.desenhar();
    },
  },
};
