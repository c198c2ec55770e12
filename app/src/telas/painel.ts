// "Painel do mês": visits, production, receipts and expenses of a month, the goal, the budgets
// approved, and the same per professional.

import { html, nothing } from "lit-html";

import { dataBr, dataLocal } from "../registros/relogio";
import { nomeCurto, profPorId, profsDaClinica } from "./clinica";
import { mesAno, moeda } from "./formato";
import { outroMes, painelDoMes, type PainelMes } from "./painel-mes";
import type { Ctx, Tela } from "./tela";

const vista = { mes: "" };

const mesAtual = (ctx: Ctx): string => dataLocal(ctx.agora()).slice(0, 7);

const numero = (rotulo: string, valor: string, detalhe?: unknown) =>
  html`<div class="numero painel-numero"><span>${rotulo}</span><b>${valor}</b>${detalhe ? html`<small class="discreto">${detalhe}</small>` : nothing}</div>`;

const plural = (n: number, um: string, varios: string) => `${n} ${n === 1 ? um : varios}`;

function barras(titulo: string, valores: Record<string, number>) {
  const itens = Object.entries(valores).sort((a, b) => b[1] - a[1]);
  if (!itens.length) return nothing;
  const max = Math.max(...itens.map(([, v]) => v), 1);
  return html`<section class="painel">
    <h2>${titulo}</h2>
    <ul class="barras">
      ${itens.map(
        ([nome, v]) => html`<li><span>${nome}</span><span class="barra" aria-hidden="true"><i style="width:${Math.max(2, (v * 100) / max)}%"></i></span><b>${moeda(v)}</b></li>`,
      )}
    </ul>
  </section>`;
}

function porProfissional(ctx: Ctx, r: PainelMes) {
  const config = ctx.db()?.config ?? {};
  if (profsDaClinica(config).length < 2 || !r.porProf.length) return nothing;
  const nome = (id: string) => (id ? nomeCurto(profPorId(config, id)) || id : "Sem profissional");
  return html`<section class="painel">
    <h2>Por profissional</h2>
    <table class="tabela">
      <thead><tr><th>Profissional</th><th class="num">Atendimentos</th><th class="num">Produção</th><th class="num">Recebido</th></tr></thead>
      <tbody>
        ${r.porProf.map(
          (p) => html`<tr><td>${nome(p.prof)}</td><td class="num">${p.atendidos}</td><td class="num">${moeda(p.producao)}</td><td class="num">${moeda(p.recebido)}</td></tr>`,
        )}
      </tbody>
    </table>
  </section>`;
}

function contasAPagar(r: PainelMes, hoje: string) {
  if (!r.aPagar.length) return nothing;
  return html`<section class="painel">
    <h2>Contas a pagar até o fim do mês</h2>
    <table class="tabela">
      <thead><tr><th>Vence</th><th>Despesa</th><th class="num">Valor</th></tr></thead>
      <tbody>
        ${r.aPagar.map(
          (c) => html`<tr class=${c.data < hoje ? "atrasada" : ""}><td>${dataBr(c.data)}${c.data < hoje ? html` <span class="pilula atrasado">vencida</span>` : nothing}</td>
            <td>${c.desc}</td><td class="num">${moeda(c.valor)}</td></tr>`,
        )}
      </tbody>
    </table>
  </section>`;
}

function desenhar(ctx: Ctx) {
  const db = ctx.db();
  const mes = vista.mes || mesAtual(ctx);
  const r = db
    ? ctx.memo.pegar(`painel-${mes}`, [db.appts, db.patients, db.fin, db.config, ctx.versao("appts"), ctx.versao("patients"), ctx.versao("fin"), ctx.versao("config")], () =>
        painelDoMes(db, mes),
      )
    : undefined;
  const atual = mes === mesAtual(ctx);
  return html`<section class="tela painel-mes">
    <header class="cabeca-tela">
      <div>
        <h1>Painel do mês</h1>
        <p class="discreto">Atendimentos, produção e recebimentos de ${mesAno(`${mes}-01`)}.</p>
      </div>
      <div class="botoes" role="group" aria-label="Mês">
        <button data-act="painel-mes" data-n="-1" aria-label="Mês anterior">← Anterior</button>
        ${atual ? nothing : html`<button data-act="painel-mes" data-n="0">Este mês</button>`}
        <button data-act="painel-mes" data-n="1" aria-label="Próximo mês">Próximo →</button>
      </div>
    </header>
    ${r
      ? html`<div class="painel-numeros">
            ${numero("Atendimentos", String(r.atendidos), [
              plural(r.pacientes, "paciente", "pacientes"),
              r.faltas ? plural(r.faltas, "falta", "faltas") : "",
              r.desmarcados ? plural(r.desmarcados, "desmarcado", "desmarcados") : "",
              r.marcados ? `${r.marcados} ainda ${r.marcados === 1 ? "marcado" : "marcados"}` : "",
            ].filter(Boolean).join(" · "))}
            ${numero("Pacientes novos", String(r.novos))}
            ${numero("Produção", moeda(r.producao), plural(r.itensFeitos, "procedimento concluído", "procedimentos concluídos"))}
            ${numero("Recebido", moeda(r.fin.bruto), r.fin.taxas ? `${moeda(r.fin.liquido)} líquido, depois de ${moeda(r.fin.taxas)} de taxas` : "")}
            ${numero("Despesas pagas", moeda(r.fin.despesas), r.fin.aPagar ? `${moeda(r.fin.aPagar)} a pagar no mês` : "")}
            ${numero("Resultado", moeda(r.fin.resultado), "recebido líquido menos despesas pagas")}
            ${numero("Orçamentos aprovados", moeda(r.aprovados.valor), plural(r.aprovados.itens, "procedimento", "procedimentos"))}
          </div>
          ${r.meta
            ? html`<section class="painel meta">
                <h2>Meta do mês</h2>
                <p><b>${r.meta.pct}%</b> de ${moeda(r.meta.valor)} recebidos</p>
                <div class="progresso" role="progressbar" aria-label="Meta do mês" aria-valuemin="0" aria-valuemax="100" aria-valuenow=${Math.min(100, r.meta.pct)}>
                  <i style="width:${Math.min(100, r.meta.pct)}%"></i>
                </div>
              </section>`
            : nothing}
          ${barras("Recebido por forma de pagamento", r.fin.porForma)}
          ${barras("Despesas por categoria", r.fin.porCategoria)}
          ${contasAPagar(r, dataLocal(ctx.agora()))}
          ${porProfissional(ctx, r)}`
      : nothing}
  </section>`;
}

export const TELA_PAINEL: Tela = {
  aba: "painel",
  desenhar,
  acoes: {
    "painel-mes": (el, ctx) => {
      const n = Number(el.dataset.n ?? 0);
      vista.mes = n === 0 ? "" : outroMes(vista.mes || mesAtual(ctx), n);
      ctx.desenhar();
    },
  },
};
