// Settings section "Tabela de preços": the price of each procedure, which fills the value of a
// plan item and the budget, and its length in the agenda; a procedure of the clinic's own can be
// added to the table.

import { html, nothing } from "lit-html";

import { duracaoDe, duracoesCom, precoDe } from "../agenda/procedimentos";
import { perfilDe } from "../clinica";
import { marcarAoSair, mensagemDoCampo } from "../campo-marcado";
import { centavos, moeda } from "../formato";
import { linhaDeErro } from "../partes";
import type { Ctx, SecaoConfig } from "../tela";
import { salvarPerfil } from "./clinica";
import { linhasDaTabela, precosCom } from "./precos-tabela";

const vista = { erroNovo: "" };

const valorTexto = (v: number): string => (v > 0 ? moeda(centavos(v)).replace("R$ ", "") : "");

function desenhar(ctx: Ctx) {
  const perfil = perfilDe(ctx.db()!.config);
  return html`<div class="formulario config-precos">
    <p class="discreto">O preço preenche o valor do procedimento no plano de tratamento e no orçamento; a duração é a da nova consulta na agenda. Sem preço, o valor é escrito à mão no plano.</p>
    ${linhasDaTabela(perfil).map(
      (g, gi) => html`<fieldset>
        <legend>${g.grupo}</legend>
        <div class="campos">
          ${g.procs.map((proc, pi) => {
            const d = duracaoDe(proc, perfil);
            const id = `preco-${gi}-${pi}`;
            return html`<div class="preco-linha">
              <label>${proc} (R$)
                <input id=${id} name=${proc} inputmode="decimal" data-campo="cfg-preco" placeholder="0,00" aria-describedby="${id}-erro"
                  .value=${valorTexto(precoDe(proc, perfil))} />
                ${mensagemDoCampo(id, "")}
              </label>
              <label>Duração<span class="sr"> de ${proc}</span>
                <select name=${proc} data-campo="cfg-preco-dur">
                  ${duracoesCom(d).map((m) => html`<option value=${m} ?selected=${m === d}>${m} min</option>`)}
                </select>
              </label>
            </div>`;
          })}
        </div>
      </fieldset>`,
    )}
    <form data-form="cfg-preco-novo" class="formulario pl-novo" aria-label="Incluir procedimento na tabela" autocomplete="off">
      <label>Outro procedimento <input name="proc" required placeholder="Ex.: Coroa em cerâmica" /></label>
      <label>Preço (R$) <input name="valor" inputmode="decimal" required placeholder="0,00" /></label>
      <button class="primario" type="submit">Incluir na tabela</button>
      ${vista.erroNovo ? linhaDeErro(vista.erroNovo) : nothing}
    </form>
  </div>`;
}

export const SECAO_PRECOS: SecaoConfig = {
  id: "precos",
  desenhar,
  campos: {
    "cfg-preco": (el, ctx) => {
      const c = el as HTMLInputElement;
      const perfil = perfilDe(ctx.db()!.config);
      const r = precosCom(perfil.precos, c.name, c.value);
      marcarAoSair(c, (v) => {
        const x = precosCom(perfil.precos, c.name, v);
        return "erro" in x ? x.erro : "";
      });
      if ("precos" in r) salvarPerfil(ctx, { ...perfil, precos: r.precos }, true);
    },
    "cfg-preco-dur": (el, ctx) => {
      const c = el as HTMLSelectElement;
      const perfil = perfilDe(ctx.db()!.config);
      salvarPerfil(ctx, { ...perfil, dur: { ...(perfil.dur ?? {}), [c.name]: Number(c.value) } });
    },
  },
  formularios: {
    "cfg-preco-novo": (f, ctx) => {
      const d = new FormData(f as HTMLFormElement);
      const perfil = perfilDe(ctx.db()!.config);
      const texto = String(d.get("valor") ?? "");
      const r = texto.trim() ? precosCom(perfil.precos, String(d.get("proc") ?? ""), texto) : { erro: "Escreva o preço." };
      vista.erroNovo = "erro" in r ? r.erro : "";
      if ("precos" in r) {
        salvarPerfil(ctx, { ...perfil, precos: r.precos });
        (f as HTMLFormElement).reset();
      }
      ctx.desenhar();
    },
  },
};
