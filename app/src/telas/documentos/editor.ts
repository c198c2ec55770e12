// The sheet that writes a document: the fields every document has, the helpers of each kind
// (prescription items, certificate, consent-term model, exams, budget items and discount)
// that fill its text, and the save into the patient's chart.

import { html, nothing } from "lit-html";

import { uid } from "../../registros/ids";
import { dataLocal, idade } from "../../registros/relogio";
import type { Documento, Paciente, PlanoItem } from "../../registros/tipos-paciente";
import { nomeCurto, perfilDe, profPorId, profsDaClinica } from "../clinica";
import { centavos, centavosDeTexto, moeda, reais } from "../formato";
import { folhaSemRegistro, linhaDeErro } from "../partes";
import type { Ctx } from "../tela";
import { STATUS_ITEM } from "../paciente/plano-contas";
import { ROTULO_TIPO } from "./conteudo";
import { EXAMES, ITENS_RECEITA, temAntimicrobiano, textoAtestado, textoExames, textoReceita, textoRelatorio, type PedidoAtestado } from "./modelos";
import { erroDoCampo } from "../validacao";
import { itensDoOrcamentoNovo, modeloOrcamento, totaisOrcamento, type Desconto } from "./orcamento";
import { camposTermo, modelosTermo, textoDoTermo } from "./termos";

export type Tipo = Documento["tipo"];

interface Rascunho {
  pid: string;
  /** The document being edited; empty for a new one. */
  id: string;
  tipo: Tipo;
  prof: string;
  data: string;
  titulo: string;
  corpo: string;
  erro: string;
  receita: string[];
  vias: boolean;
  atestado: PedidoAtestado;
  termo: string;
  procedimento: string;
  dente: string;
  exames: string[];
  regiao: string;
  indicacao: string;
  /** Plan items in the budget. */
  itens: string[];
  descTipo: "" | Desconto["tipo"];
  descValor: string;
}

let r: Rascunho | null = null;

const paciente = (ctx: Ctx): Paciente | undefined => (r ? ctx.db()?.patients[r.pid] : undefined);
const config = (ctx: Ctx) => ctx.db()?.config ?? {};
const itensDoPlano = (p: Paciente): PlanoItem[] => (p.plano?.itens ?? []).filter((i) => !i.perdido && i.id);

function primeiraConsulta(ctx: Ctx, pid: string): string {
  let d = "";
  for (const a of Object.values(ctx.db()?.appts ?? {}))
    if (a.pid === pid && a.status === "atendido" && (!d || a.date < d)) d = a.date;
  return d;
}

/** The text of the kind's helpers, from the draft's choices. */
function textoMontado(ctx: Ctx, p: Paciente, x: Rascunho): string {
  switch (x.tipo) {
    case "receita":
      return textoReceita(x.receita);
    case "atestado":
      return textoAtestado(p, { ...x.atestado, data: x.data });
    case "exame":
      return textoExames(x.exames, x.regiao, x.indicacao);
    case "relatorio":
      return textoRelatorio(p, primeiraConsulta(ctx, p.id));
    case "termo": {
      const m = modelosTermo(config(ctx).termos).find((t) => t.id === x.termo);
      const prof = profPorId(config(ctx), x.prof);
      const menor = (idade(p.nasc, x.data) ?? 18) < 18;
      return m ? textoDoTermo(m.texto, camposTermo(p, prof, perfilDe(config(ctx)), x.procedimento || m.procedimento, x.dente), menor) : "";
    }
    case "orcamento":
      return modeloOrcamento(config(ctx).orcModelo).obs;
  }
}

const tituloPadrao = (ctx: Ctx, x: Rascunho): string =>
  x.tipo === "termo" ? (modelosTermo(config(ctx).termos).find((t) => t.id === x.termo)?.titulo ?? ROTULO_TIPO.termo) : ROTULO_TIPO[x.tipo];

/** Opens the sheet for a new document of the kind, or for the document with that id. */
export function abrirEditor(ctx: Ctx, pid: string, tipo: Tipo, id = ""): void {
  const p = ctx.db()?.patients[pid];
  if (!p) return;
  const doc = id ? p.docs?.find((d) => d.id === id) : undefined;
  const profs = profsDaClinica(config(ctx));
  const hoje = dataLocal(ctx.agora());
  const x: Rascunho = {
    pid,
    id: doc?.id ?? "",
    tipo: doc?.tipo ?? tipo,
    prof: (typeof doc?.prof === "string" && doc.prof) || profs[0]?.id || "",
    data: doc?.data ?? hoje,
    titulo: doc?.titulo ?? "",
    corpo: doc?.corpo ?? "",
    erro: "",
    receita: [],
    vias: doc?.vias === 2,
    atestado: { tipo: "comparecimento", data: hoje, inicio: "", fim: "", dias: 1, cid: "" },
    termo: typeof doc?.termo === "string" ? doc.termo : (modelosTermo(config(ctx).termos)[0]?.id ?? ""),
    procedimento: "",
    dente: "",
    exames: [],
    regiao: "",
    indicacao: "",
    itens: [],
    descTipo: "",
    descValor: "",
  };
  const planos = itensDoPlano(p);
  if (doc?.tipo === "orcamento") {
    const ids = new Set(((doc.itens as { id?: string }[] | undefined) ?? []).map((i) => i.id));
    x.itens = planos.filter((i) => ids.has(i.id)).map((i) => i.id!);
    const d = doc.desconto as { tipo?: string; v?: number } | undefined;
    if (d && (d.tipo === "pct" || d.tipo === "valor") && typeof d.v === "number") {
      x.descTipo = d.tipo;
      x.descValor = String(d.v).replace(".", ",");
    }
  } else if (!doc) x.itens = itensDoOrcamentoNovo(planos).map((i) => i.id!);
  if (!doc) {
    x.titulo = tituloPadrao(ctx, x);
    x.corpo = textoMontado(ctx, p, x);
  }
  r = x;
  ctx.abrirFolha(doc ? `Editar ${ROTULO_TIPO[x.tipo].toLowerCase()}` : ROTULO_TIPO[x.tipo], () => desenharEditor(ctx), () => (r = null));
}

/** The draft takes what the form holds now. */
function lerForm(f: HTMLFormElement): void {
  if (!r) return;
  const d = new FormData(f);
  const t = (k: string) => String(d.get(k) ?? "");
  const todos = (k: string) => d.getAll(k).map(String);
  for (const k of ["prof", "data", "titulo", "corpo", "procedimento", "dente", "regiao", "indicacao", "descValor"] as const)
    if (d.has(k)) r[k] = t(k);
  if (d.has("termo")) r.termo = t("termo");
  if (d.has("descTipo")) r.descTipo = t("descTipo") as Rascunho["descTipo"];
  if (f.querySelector('[name="rx"]')) r.receita = todos("rx");
  if (f.querySelector('[name="vias"]')) r.vias = d.has("vias");
  if (f.querySelector('[name="exame"]')) r.exames = todos("exame");
  if (f.querySelector('[name="item"]')) r.itens = todos("item");
  if (d.has("atTipo"))
    r.atestado = {
      tipo: t("atTipo") === "afastamento" ? "afastamento" : "comparecimento",
      data: r.data,
      inicio: t("atInicio"),
      fim: t("atFim"),
      dias: Math.max(1, Math.min(365, Math.floor(Number(t("atDias")) || 1))),
      cid: t("atCid"),
    };
}

/** What is wrong with a percentage discount, or "". */
const erroDoDesconto = (x: Rascunho): string => (x.descTipo === "pct" ? erroDoCampo("descPct", x.descValor, "") : "");

/** The discount typed; a wrong percentage gives none (its message says why). */
function desconto(x: Rascunho): Desconto | undefined {
  if (!x.descTipo || erroDoDesconto(x)) return undefined;
  const c = centavosDeTexto(x.descValor);
  if (!(c > 0)) return undefined;
  return { tipo: x.descTipo, v: reais(c) };
}

const marca = (nome: string, valor: string, marcado: boolean, rotulo: unknown) =>
  html`<label class="marca-caixa"><input type="checkbox" name=${nome} value=${valor} .checked=${marcado} data-campo="doc-campo" />${rotulo}</label>`;

function ajudantes(ctx: Ctx, p: Paciente, x: Rascunho) {
  const montar = (rotulo: string) =>
    html`<button type="button" data-act="doc-montar">${rotulo}</button><span class="discreto">Substitui o texto abaixo.</span>`;
  switch (x.tipo) {
    case "receita":
      return html`<fieldset><legend>Medicamentos</legend>
        <div class="marcas doc-marcas">${ITENS_RECEITA.map((i) => marca("rx", i.id, x.receita.includes(i.id), i.nome))}</div>
        <div class="botoes">${montar("Montar a receita")}</div>
        <label class="marca-caixa"><input type="checkbox" name="vias" .checked=${x.vias} data-campo="doc-campo" />Duas vias (antimicrobiano: a farmácia retém uma)</label>
      </fieldset>`;
    case "atestado":
      return html`<fieldset><legend>Atestado</legend>
        <div class="marcas">
          <label class="marca-caixa"><input type="radio" name="atTipo" value="comparecimento" .checked=${x.atestado.tipo === "comparecimento"} data-campo="doc-campo" />Comparecimento</label>
          <label class="marca-caixa"><input type="radio" name="atTipo" value="afastamento" .checked=${x.atestado.tipo === "afastamento"} data-campo="doc-campo" />Afastamento</label>
        </div>
        <div class="campos">
          <label>Das <input type="time" name="atInicio" .value=${x.atestado.inicio} data-campo="doc-campo" /></label>
          <label>Às <input type="time" name="atFim" .value=${x.atestado.fim} data-campo="doc-campo" /></label>
          <label>Dias de afastamento <input type="number" min="1" max="365" name="atDias" .value=${String(x.atestado.dias)} data-campo="doc-campo" /></label>
          <label>CID (só a pedido do paciente) <input name="atCid" .value=${x.atestado.cid} data-campo="doc-campo" /></label>
        </div>
        <div class="botoes">${montar("Montar o atestado")}</div>
      </fieldset>`;
    case "termo": {
      const modelos = modelosTermo(config(ctx).termos);
      return html`<fieldset><legend>Modelo do termo</legend>
        <label>Modelo
          <select name="termo" data-campo="doc-campo">
            ${modelos.map((m) => html`<option value=${m.id} ?selected=${m.id === x.termo}>${m.titulo}${m.especialidade ? ` (${m.especialidade})` : ""}</option>`)}
          </select>
        </label>
        <div class="campos">
          <label>Procedimento <input name="procedimento" .value=${x.procedimento} placeholder=${modelos.find((m) => m.id === x.termo)?.procedimento ?? ""} data-campo="doc-campo" /></label>
          <label>Dente ou região <input name="dente" .value=${x.dente} data-campo="doc-campo" /></label>
        </div>
        <div class="botoes">${montar("Preencher o termo")}</div>
      </fieldset>`;
    }
    case "exame":
      return html`<fieldset><legend>Exames</legend>
        <div class="marcas doc-marcas">${EXAMES.map((e) => marca("exame", e, x.exames.includes(e), e))}</div>
        <div class="campos">
          <label>Região ou dentes <input name="regiao" .value=${x.regiao} data-campo="doc-campo" /></label>
          <label>Indicação clínica <input name="indicacao" .value=${x.indicacao} data-campo="doc-campo" /></label>
        </div>
        <div class="botoes">${montar("Montar o pedido")}</div>
      </fieldset>`;
    case "relatorio":
      return html`<div class="botoes">${montar("Refazer o rascunho com o prontuário")}</div>`;
    case "orcamento":
      return orcamentoForm(ctx, p, x);
  }
}

function orcamentoForm(ctx: Ctx, p: Paciente, x: Rascunho) {
  const planos = itensDoPlano(p);
  const escolhidos = planos.filter((i) => x.itens.includes(i.id!));
  const t = totaisOrcamento(escolhidos, modeloOrcamento(config(ctx).orcModelo), desconto(x));
  return html`<fieldset><legend>Itens do plano de tratamento</legend>
      ${planos.length
        ? html`<div class="doc-itens">${planos.map((i) =>
            marca("item", i.id!, x.itens.includes(i.id!), html`<span>${i.proc}${i.dente ? ` · dente ${i.dente}` : ""}</span>
              <span class="discreto">${STATUS_ITEM[i.status].toLowerCase()}</span><b>${moeda(centavos(i.valor))}</b>`),
          )}</div>`
        : html`<p class="discreto">O plano de tratamento deste paciente ainda não tem procedimentos. Inclua-os na aba Plano para montar o orçamento.</p>`}
      <div class="campos">
        <label>Desconto
          <select name="descTipo" data-campo="doc-campo">
            <option value="" ?selected=${x.descTipo === ""}>Sem desconto</option>
            <option value="pct" ?selected=${x.descTipo === "pct"}>Em porcentagem</option>
            <option value="valor" ?selected=${x.descTipo === "valor"}>Em reais</option>
          </select>
        </label>
        ${x.descTipo
          ? html`<label>${x.descTipo === "pct" ? "Porcentagem" : "Valor"}
              <input name="descValor" inputmode="decimal" .value=${x.descValor} data-campo="doc-campo"
                aria-invalid=${erroDoDesconto(x) ? "true" : "false"} aria-describedby=${erroDoDesconto(x) ? "doc-desc-erro" : nothing} />
              ${erroDoDesconto(x) ? html`<span class="erro" id="doc-desc-erro">${erroDoDesconto(x)}</span>` : nothing}
            </label>`
          : nothing}
      </div>
      <p class="doc-total" role="status">
        ${t.desconto ? html`Subtotal ${moeda(t.subtotal)} · desconto ${moeda(t.desconto)} · ` : nothing}<b>Total ${moeda(t.total)}</b>
      </p>
    </fieldset>`;
}

function desenharEditor(ctx: Ctx) {
  const x = r;
  const p = paciente(ctx);
  if (!x || !p) return folhaSemRegistro("Este paciente não está mais nos dados.");
  const profs = profsDaClinica(config(ctx));
  return html`<h2>${x.id ? "Editar" : "Novo"}: ${ROTULO_TIPO[x.tipo]}</h2>
    <p class="discreto">${p.nome}</p>
    <form class="formulario doc-form" data-form="doc-salvar" autocomplete="off">
      <div class="campos">
        <label>Título <input name="titulo" .value=${x.titulo} data-campo="doc-campo" /></label>
        <label>Data <input type="date" name="data" required .value=${x.data} data-campo="doc-campo" /></label>
        ${profs.length > 1
          ? html`<label>Profissional
              <select name="prof" data-campo="doc-campo">${profs.map((q) => html`<option value=${q.id} ?selected=${q.id === x.prof}>${nomeCurto(q)}</option>`)}</select>
            </label>`
          : nothing}
      </div>
      ${ajudantes(ctx, p, x)}
      <label>${x.tipo === "orcamento" ? "Condições e observações" : "Texto"}
        <textarea name="corpo" rows=${x.tipo === "termo" ? 18 : x.tipo === "orcamento" ? 4 : 12} .value=${x.corpo} data-campo="doc-campo"></textarea>
      </label>
      ${linhaDeErro(x.erro)}
      <div class="botoes">
        <button class="primario" type="submit" name="depois" value="ver">Salvar e ver o PDF</button>
        <button type="submit" name="depois" value="">Salvar</button>
        <button type="button" data-act="fechar-folha">Cancelar</button>
      </div>
    </form>`;
}

/** The document as the draft says; answers it, or undefined when something is missing. */
function documentoDoRascunho(ctx: Ctx, p: Paciente, x: Rascunho): Documento | undefined {
  const antes = x.id ? p.docs?.find((d) => d.id === x.id) : undefined;
  const planos = itensDoPlano(p);
  const escolhidos = planos.filter((i) => x.itens.includes(i.id!));
  x.erro =
    !/^\d{4}-\d\d-\d\d$/.test(x.data) ? "Escolha a data do documento."
    : x.tipo === "orcamento" && !escolhidos.length ? "Marque ao menos um procedimento do plano para o orçamento."
    : x.tipo !== "orcamento" && !x.corpo.trim() ? "Escreva o texto do documento."
    : erroDoDesconto(x);
  if (x.erro) return undefined;
  const d: Documento = {
    ...antes,
    id: antes?.id ?? uid("d", ctx.agora()),
    tipo: x.tipo,
    titulo: x.titulo.trim() || tituloPadrao(ctx, x),
    corpo: x.corpo,
    data: x.data,
  };
  if (x.prof) d.prof = x.prof;
  if (x.tipo === "termo") d.termo = x.termo;
  if (x.tipo === "receita" && x.vias) d.vias = 2;
  else delete d.vias;
  if (x.tipo === "orcamento") {
    d.itens = escolhidos.map((i) => ({ id: i.id, proc: i.proc, dente: i.dente ?? "", valor: i.valor ?? 0 }));
    const desc = desconto(x);
    if (desc) d.desconto = desc;
    else delete d.desconto;
  }
  return d;
}

export const acoesEditor = {
  "doc-montar": (el: HTMLElement, ctx: Ctx) => {
    const p = paciente(ctx);
    const f = el.closest("form");
    if (!r || !p || !f) return;
    lerForm(f);
    r.corpo = textoMontado(ctx, p, r);
    if (r.tipo === "receita" && temAntimicrobiano(r.receita)) r.vias = true;
    if (r.tipo === "termo") r.titulo = tituloPadrao(ctx, r);
    ctx.desenhar();
  },
};

export const camposEditor = {
  "doc-campo": (el: HTMLElement, ctx: Ctx) => {
    const f = el.closest("form");
    if (!r || !f) return;
    lerForm(f);
    const p = paciente(ctx);
    // another model is another term: its text comes in place of the old one
    if (p && (el as HTMLInputElement).name === "termo") {
      r.corpo = textoMontado(ctx, p, r);
      r.titulo = tituloPadrao(ctx, r);
      ctx.desenhar();
    }
    // the budget's total follows the items and the discount
    if (r.tipo === "orcamento") ctx.desenhar();
  },
};

/** Saves the draft; answers the saved document's id and whether its PDF should open. */
export function salvarEditor(ctx: Ctx, f: HTMLFormElement, e: Event): { pid: string; id: string; ver: boolean } | undefined {
  const p = paciente(ctx);
  if (!r || !p) return undefined;
  lerForm(f);
  const d = documentoDoRascunho(ctx, p, r);
  if (!d) {
    ctx.desenhar();
    return undefined;
  }
  const docs = p.docs ?? [];
  const novos = r.id ? docs.map((x) => (x.id === r!.id ? d : x)) : [...docs, d];
  ctx.salvar("patients", { ...p, docs: novos });
  const ver = (e as SubmitEvent).submitter?.getAttribute("value") === "ver";
  return { pid: p.id, id: d.id!, ver };
}
