// Chart tab "Documentos": the patient's prescriptions, certificates, consent terms, reports,
// exam requests and budgets, newest first, and the buttons that write a new one.

import { html, nothing } from "lit-html";

import { dataBr } from "../../registros/relogio";
import type { Documento } from "../../registros/tipos-paciente";
import { nomeCurto, profPorId } from "../clinica";
import { moeda } from "../formato";
import { pidDe } from "../paciente/estado";
import { avisarDesfazer, type AbaPaciente, type Ctx } from "../tela";
import { ROTULO_CURTO, ROTULO_TIPO } from "./conteudo";
import { abrirEditor, acoesEditor, camposEditor, salvarEditor, type Tipo } from "./editor";
import { modeloOrcamento, totaisOrcamento, descontoDe, type ItemOrcamento } from "./orcamento";
import { acoesFormularios, botaoMandar } from "../formularios/enviar";
import { acoesAssinar } from "./assinar";
import { govAssinado } from "./govbr";
import { camposGovCel } from "./govbr-cel";
import { acoesGovbr, camposGovbr } from "./govbr-folha";
import { acoesRelatorioLink } from "./relatorio-link";
import { abrirVisualizacao, acoesVer, docDe } from "./ver";
import { acoesPedidoEnvio } from "./envio-pedido";

const NOVOS: readonly [Tipo, string][] = [
  ["receita", "Receita"],
  ["atestado", "Atestado"],
  ["termo", "Termo de consentimento"],
  ["relatorio", "Relatório"],
  ["exame", "Pedido de exames"],
  ["orcamento", "Orçamento"],
];

const maisNovoPrimeiro = (a: Documento, b: Documento): number => b.data.localeCompare(a.data) || (b.id ?? "").localeCompare(a.id ?? "");

function linha(ctx: Ctx, d: Documento) {
  const config = ctx.db()?.config ?? {};
  const prof = profPorId(config, typeof d.prof === "string" ? d.prof : undefined);
  const total =
    d.tipo === "orcamento"
      ? totaisOrcamento((d.itens as ItemOrcamento[] | undefined) ?? [], modeloOrcamento(config.orcModelo), descontoDe(d.desconto)).total
      : undefined;
  return html`<li class="doc-linha">
    <span class="pilula">${ROTULO_CURTO[d.tipo]}</span>
    <div class="doc-quem">
      <b>${d.titulo || ROTULO_TIPO[d.tipo]}</b>
      <span class="discreto">${[dataBr(d.data), prof ? nomeCurto(prof) : "", total !== undefined ? moeda(total) : "", govAssinado(d) ? "assinado pelo gov.br" : "", d.assinPac ? "assinado pelo paciente por link" : ""].filter(Boolean).join(" · ")}</span>
    </div>
    <div class="botoes">
      <button data-act="doc-ver" data-id=${d.id} aria-label="Ver PDF: ${d.titulo || ROTULO_TIPO[d.tipo]}">Ver PDF</button>
      <button data-act="doc-editar" data-id=${d.id} aria-label="Editar: ${d.titulo || ROTULO_TIPO[d.tipo]}">Editar</button>
      ${d.tipo === "orcamento" || d.tipo === "termo" ? botaoMandar(d.tipo, d.id) : nothing}
    </div>
  </li>`;
}

function desenhar(ctx: Ctx, pid: string) {
  const p = ctx.db()!.patients[pid]!;
  const docs = [...(p.docs ?? [])].sort(maisNovoPrimeiro);
  return html`<section class="documentos" aria-label="Documentos">
    <div class="botoes doc-novos" role="group" aria-label="Novo documento">
      ${NOVOS.map(([t, rotulo]) => html`<button data-act="doc-novo" data-tipo=${t}>+ ${rotulo}</button>`)}
    </div>
    ${docs.length
      ? html`<ul class="doc-lista" aria-label="Documentos do paciente">${docs.map((d) => linha(ctx, d))}</ul>`
      : html`<div class="painel vazio"><p>Nenhum documento ainda.</p>
          <p class="discreto">Receitas, atestados, termos de consentimento, relatórios, pedidos de exame e orçamentos ficam aqui, prontos para imprimir ou salvar em PDF.</p></div>`}
  </section>`;
}

function excluir(ctx: Ctx, pid: string, id: string): void {
  const achado = docDe(ctx, pid, id);
  if (!achado) return;
  const { p, d } = achado;
  const antes = p.docs ?? [];
  ctx.fecharFolha();
  ctx.salvar("patients", { ...p, docs: antes.filter((x) => x.id !== id) });
  ctx.desenhar();
  avisarDesfazer(ctx, `Documento excluído: ${ROTULO_TIPO[d.tipo]}.`, () => {
    const agora = ctx.db()?.patients[pid];
    if (agora && !agora.docs?.some((x) => x.id === id)) ctx.salvar("patients", { ...agora, docs: [...(agora.docs ?? []), d] });
  });
}

export const ABA_DOCUMENTOS: AbaPaciente = {
  id: "docs",
  rotulo: "Documentos",
  clinica: true,
  desenhar,
  acoes: {
    "doc-novo": (el, ctx) => abrirEditor(ctx, pidDe(el), (el.dataset.tipo ?? "relatorio") as Tipo),
    "doc-ver": (el, ctx) => abrirVisualizacao(ctx, pidDe(el), el.dataset.id ?? ""),
    "doc-editar": (el, ctx) => {
      const pid = pidDe(el);
      const d = docDe(ctx, pid, el.dataset.id ?? "")?.d;
      if (d) abrirEditor(ctx, pid, d.tipo, d.id);
    },
    "doc-excluir": (el, ctx) => excluir(ctx, pidDe(el), el.dataset.id ?? ""),
    ...acoesEditor,
    ...acoesVer,
    ...acoesPedidoEnvio,
    ...acoesRelatorioLink,
    ...acoesAssinar,
    ...acoesGovbr,
    ...acoesFormularios,
  },
  formularios: {
    "doc-salvar": (f, ctx, e) => {
      const salvo = salvarEditor(ctx, f as HTMLFormElement, e);
      if (!salvo) return;
      ctx.fecharFolha();
      ctx.desenhar();
      if (salvo.ver) abrirVisualizacao(ctx, salvo.pid, salvo.id);
      else ctx.avisar("Documento salvo.", 4000);
    },
  },
  campos: { ...camposEditor, ...camposGovbr, ...camposGovCel },
};
