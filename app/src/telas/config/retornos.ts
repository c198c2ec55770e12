// Settings section "Retornos": after how many months each procedure asks for a return, and the
// list of patients who have not come back.

import { html } from "lit-html";

import { LINHAS_RETORNO, mesesDaLinha, mesesTexto, prazosDe, type Prazos } from "../retornos/regras";
import type { Ctx, SecaoConfig } from "../tela";

const MESES = [0, 1, 2, 3, 4, 6, 9, 12, 18, 24];
const PERIODOS = [6, 9, 12, 18, 24, 36];

const rotulo = (n: number): string => (n === 0 ? "Sem retorno" : mesesTexto(n));
/** A value the clinic stored outside the choices is still shown. */
const opcoes = (lista: readonly number[], atual: number) => (lista.includes(atual) ? lista : [...lista, atual].sort((a, b) => a - b));

function salvar(ctx: Ctx, f: (p: Prazos) => void): void {
  const p = prazosDe(ctx.db()!.config);
  const novo: Prazos = { proc: { ...p.proc }, semVoltar: { ...p.semVoltar } };
  f(novo);
  ctx.salvar("config", { id: "retornosPrazos", proc: novo.proc, semVoltar: novo.semVoltar });
}

function desenhar(ctx: Ctx) {
  const p = prazosDe(ctx.db()!.config);
  return html`<form class="formulario config-retornos" aria-label="Retornos" autocomplete="off">
    <p class="discreto">Depois de cada procedimento, o paciente entra em <b>Retornos e pendências</b> no Início quando chega a hora de voltar.</p>
    <table class="tabela">
      <caption class="sr">Prazo de retorno por procedimento</caption>
      <thead><tr><th scope="col">Procedimento</th><th scope="col">Retorno</th></tr></thead>
      <tbody>
        ${LINHAS_RETORNO.map((l) => {
          const atual = mesesDaLinha(l, p);
          return html`<tr>
            <td>${l.proc}</td>
            <td><select aria-label="Retorno depois de ${l.proc}" data-campo="cfg-ret-proc" data-proc=${l.proc}>
              ${opcoes(MESES, atual).map((n) => html`<option value=${n} ?selected=${n === atual}>${rotulo(n)}</option>`)}
            </select></td>
          </tr>`;
        })}
      </tbody>
    </table>
    <label class="marca-caixa"><input type="checkbox" name="on" data-campo="cfg-ret-sv" .checked=${p.semVoltar.on} />Lembrar dos pacientes que não voltam</label>
    <label>Sem voltar há
      <select name="meses" data-campo="cfg-ret-sv">
        ${opcoes(PERIODOS, p.semVoltar.meses).map((n) => html`<option value=${n} ?selected=${n === p.semVoltar.meses}>${mesesTexto(n)}</option>`)}
      </select>
    </label>
    <label class="marca-caixa"><input type="checkbox" name="enc" data-campo="cfg-ret-sv" .checked=${p.semVoltar.enc} />Incluir os pacientes encaminhados por colegas</label>
  </form>`;
}

export const SECAO_RETORNOS: SecaoConfig = {
  id: "ret",
  desenhar,
  campos: {
    "cfg-ret-proc": (el, ctx) => {
      const s = el as HTMLSelectElement;
      const n = Number(s.value);
      if (!Number.isInteger(n) || n < 0 || n > 120) return;
      salvar(ctx, (p) => (p.proc = { ...p.proc, [s.dataset.proc ?? ""]: n }));
      ctx.desenhar();
    },
    "cfg-ret-sv": (el, ctx) => {
      const c = el as HTMLInputElement | HTMLSelectElement;
      salvar(ctx, (p) => {
        if (c.name === "meses") p.semVoltar.meses = Number(c.value) || 12;
        else if (c.name === "on" || c.name === "enc") p.semVoltar[c.name] = (c as HTMLInputElement).checked;
      });
      ctx.desenhar();
    },
  },
};
