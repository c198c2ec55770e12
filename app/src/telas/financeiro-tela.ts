// "Financeiro": month by month, the summary, the entries and their sheet, what is open, the
// months ahead and the pass-on to the places of care. A reception login that the clinic lets
// see receipts sees only the receipts and the charges.

import { html, nothing } from "lit-html";

import { uid } from "../registros/ids";
import { repetirFinanceiro } from "../registros/repeticao";
import { dataBr, dataLocal } from "../registros/relogio";
import { FORMAS_PAGAMENTO, type Financeiro } from "../registros/tipos-fin";
import type { Paciente } from "../registros/tipos-paciente";
import { nomeCurto, perfilDe, profsDaClinica } from "./clinica";
import { acoesReceitaSaude, formulariosReceitaSaude, secaoReceitaSaude } from "./financeiro-receita-saude";
import { despesaDeRepasse, repassesDoMes, resumoPeriodo, taxaAoEditar, taxaCalculada } from "./financeiro";
import { centavos, centavosDeTexto, mesAno, moeda, reais } from "./formato";
import { abrirFicha } from "./paciente/estado";
import { locaisDe } from "./paciente/pagamentos";
import { ParcelasAbertas, ROTULO_PARCELA, parcelasEmAberto, type ParcelaDe } from "./paciente/parcelas";
import { acoesNotas, camposNotas, formulariosNotas, secaoNotas } from "./nfse/lista";
import { outroMes } from "./painel-mes";
import { botoesDaFolha, folhaSemRegistro, linhaDeErro } from "./partes";
import { avisarDesfazer, type Ctx, type Tela } from "./tela";

type Filtro = "todas" | "receitas" | "despesas" | "apagar";
const FILTROS: [Filtro, string][] = [["todas", "Todas"], ["receitas", "Receitas"], ["despesas", "Despesas"], ["apagar", "A pagar"]];
export const CATEGORIAS = ["Aluguel", "Material", "Laboratório", "Salários", "Impostos", "Contas (luz, água, internet)", "Marketing", "Repasse a clínicas", "Outros"];
const MESES_A_FRENTE = 6;
/** Longer lists show their first rows and say how many there are. */
const MAX_LINHAS = 100;
const MAX_ENTRADAS = 500;

const mais = (n: number) => (n > MAX_LINHAS ? html`<p class="discreto">Mostrando as primeiras ${MAX_LINHAS} de ${n}.</p>` : nothing);

const vista = { mes: "", filtro: "todas" as Filtro, id: "", tipo: "despesa" as Financeiro["tipo"], erro: "", local: "", falta: 0, rascunho: {} as Rascunho };

/** What a dictated expense fills in a new entry. */
export interface Rascunho {
  desc?: string;
  valor?: number;
  cat?: string;
}

const mesDe = (ctx: Ctx): string => vista.mes || dataLocal(ctx.agora()).slice(0, 7);
const ultimoDia = (mes: string): string => `${mes}-${String(new Date(Number(mes.slice(0, 4)), Number(mes.slice(5, 7)), 0).getDate()).padStart(2, "0")}`;

/** Reception logins see only what was received and what is to be charged. */
const soRecebimentos = (ctx: Ctx): boolean => ctx.papel() === "recepcao";

/** Computes and leaves its duration in the page's user timing, where the benchmark reads it. */
function medido<T>(nome: string, f: () => T): T {
  const inicio = performance.now();
  const r = f();
  performance.measure(nome, { start: inicio });
  return r;
}

const abertas = new ParcelasAbertas();

/** The open instalments of every patient on the day; after a save, only the changed patients again. */
function parcelasAbertas(ctx: Ctx, hoje: string): ParcelaDe[] {
  const db = ctx.db()!;
  const e = { hoje, pacientes: db.patients, versao: ctx.versao("patients"), mudados: (desde: number) => ctx.mudados("patients", desde) };
  return abertas.atualizar(e, () => medido("fin.parcelas", () => parcelasEmAberto(Object.values(db.patients), hoje)));
}

const numero = (rotulo: string, valor: number, destaque = false) =>
  html`<div class="numero ${destaque ? "destaque" : ""}"><span>${rotulo}</span><b>${moeda(valor)}</b></div>`;

function somas(titulo: string, valores: Record<string, number>) {
  const itens = Object.entries(valores).sort((a, b) => b[1] - a[1]);
  if (!itens.length) return nothing;
  return html`<div><h3>${titulo}</h3><ul class="fin-somas">${itens.map(([k, v]) => html`<li><span>${k}</span> <b>${moeda(v)}</b></li>`)}</ul></div>`;
}

function resumo(ctx: Ctx, mes: string) {
  const db = ctx.db()!;
  const r = ctx.memo.pegar(`fin-resumo-${mes}`, [db.patients, db.fin, db.config, ctx.versao("patients"), ctx.versao("fin"), ctx.versao("config")], () =>
    medido("fin.resumo", () => resumoPeriodo(Object.values(db.patients), Object.values(db.fin), perfilDe(db.config), `${mes}-01`, ultimoDia(mes))),
  );
  return html`<section class="painel" aria-label="Resumo do mês">
    <div class="numeros fin-resumo">
      ${numero("Receita bruta", r.bruto)} ${numero("Taxas", r.taxas)} ${numero("Receita líquida", r.liquido)}
      ${numero("Despesas pagas", r.despesas)} ${numero("A pagar", r.aPagar)} ${numero("Resultado", r.resultado, true)}
      ${numero("A receber", r.aReceber)}
    </div>
    <div class="fin-colunas">${somas("Receitas por forma", r.porForma)} ${somas("Despesas por categoria", r.porCategoria)}</div>
  </section>`;
}

interface Linha {
  id: string;
  data: string;
  desc: string;
  tipo: "receita" | "despesa";
  detalhe: string;
  valor: number;
  pago: boolean;
  /** A plan payment: the patient it belongs to. */
  pid?: string;
}

function linhasDoMes(ctx: Ctx, mes: string): Linha[] {
  const db = ctx.db()!;
  const r: Linha[] = [];
  for (const p of Object.values(db.patients))
    for (const g of p.plano?.pagamentos ?? [])
      if (g.data?.startsWith(mes))
        r.push({ id: g.id ?? "", data: g.data, desc: p.nome, tipo: "receita", detalhe: g.forma, valor: centavos(g.valor), pago: true, pid: p.id });
  for (const f of Object.values(db.fin))
    if (f.data?.startsWith(mes))
      r.push({ id: f.id, data: f.data, desc: f.desc ?? "", tipo: f.tipo, detalhe: (f.tipo === "receita" ? f.forma : f.cat) ?? "", valor: centavos(f.valor), pago: f.pago });
  return r.sort((a, b) => (a.data < b.data ? 1 : a.data > b.data ? -1 : 0));
}

function entradas(ctx: Ctx, mes: string) {
  const so = soRecebimentos(ctx);
  const filtro: Filtro = so ? "receitas" : vista.filtro;
  const db = ctx.db()!;
  const todas = ctx.memo.pegar(`fin-linhas-${mes}`, [db.patients, db.fin, ctx.versao("patients"), ctx.versao("fin")], () => linhasDoMes(ctx, mes));
  const linhas = todas.filter(
    (l) => filtro === "todas" || (filtro === "receitas" ? l.tipo === "receita" : filtro === "despesas" ? l.tipo === "despesa" : !l.pago),
  );
  return html`<section class="painel" aria-labelledby="fin-ent">
    <div class="cabeca-tela">
      <h2 id="fin-ent">${so ? "Recebimentos" : "Entradas e saídas"}</h2>
      ${so
        ? nothing
        : html`<label>Mostrar <select data-campo="fin-filtro">${FILTROS.map(([f, r]) => html`<option value=${f} ?selected=${f === filtro}>${r}</option>`)}</select></label>`}
    </div>
    ${linhas.length
      ? html`<table class="tabela fin-entradas">
          <thead><tr><th>Data</th><th>Descrição</th><th>Forma ou categoria</th><th class="num">Valor</th><th><span class="sr">Ações</span></th></tr></thead>
          <tbody>${linhas.slice(0, MAX_ENTRADAS).map(
            (l) => html`<tr class=${l.tipo}>
              <td>${dataBr(l.data)}</td>
              <td>${l.desc}${l.pid ? html` <span class="discreto">(plano)</span>` : nothing}</td>
              <td>${l.detalhe}${!l.pago ? html` <span class="pilula atrasado">a pagar</span>` : nothing}</td>
              <td class="num">${l.tipo === "despesa" ? "−" : ""}${moeda(l.valor)}</td>
              <td class="botoes">
                ${l.pid
                  ? html`<button class="pequeno" data-act="fin-ficha" data-id=${l.pid}>Ver no plano</button>`
                  : html`${!l.pago ? html`<button class="pequeno" data-act="fin-pagar" data-id=${l.id}>Marcar paga</button>` : nothing}
                      <button class="pequeno" data-act="fin-editar" data-id=${l.id}>Editar</button>`}
              </td>
            </tr>`,
          )}</tbody>
        </table>
        ${linhas.length > MAX_ENTRADAS ? html`<p class="discreto">Mostrando as primeiras ${MAX_ENTRADAS} de ${linhas.length}.</p>` : nothing}`
      : html`<p class="discreto">Nada lançado em ${mesAno(`${mes}-01`)}.</p>`}
  </section>`;
}

function abertos(ctx: Ctx, hoje: string) {
  const db = ctx.db()!;
  const parcelas = parcelasAbertas(ctx, hoje);
  const contas = soRecebimentos(ctx) ? [] : Object.values(db.fin).filter((f) => f.tipo === "despesa" && !f.pago).sort((a, b) => ((a.data ?? "") < (b.data ?? "") ? -1 : 1));
  return html`<section class="painel" aria-labelledby="fin-abertos">
    <h2 id="fin-abertos">Em aberto</h2>
    ${!parcelas.length && !contas.length ? html`<p class="discreto">Nenhuma parcela nem conta em aberto.</p>` : nothing}
    ${parcelas.length
      ? html`<h3>Parcelas a receber</h3>
          <table class="tabela fin-parcelas">
            <thead><tr><th>Vencimento</th><th>Paciente</th><th>Parcela</th><th class="num">Falta</th><th>Situação</th></tr></thead>
            <tbody>${parcelas.slice(0, MAX_LINHAS).map(
              ({ paciente: p, parcela: q }) => html`<tr class=${q.status}>
                <td>${dataBr(q.venc)}</td>
                <td><button class="link" data-act="fin-ficha" data-id=${p.id}>${p.nome}</button></td>
                <td>${q.n}/${q.de}</td><td class="num">${moeda(q.falta)}</td>
                <td><span class="pilula ${q.status === "vencida" ? "atrasado" : ""}">${ROTULO_PARCELA[q.status]}</span></td>
              </tr>`,
            )}</tbody>
          </table>
          ${mais(parcelas.length)}`
      : nothing}
    ${contas.length
      ? html`<h3>Contas a pagar</h3>
          <table class="tabela fin-contas">
            <thead><tr><th>Vencimento</th><th>Despesa</th><th class="num">Valor</th><th><span class="sr">Ações</span></th></tr></thead>
            <tbody>${contas.slice(0, MAX_LINHAS).map(
              (f) => html`<tr class=${(f.data ?? "") < hoje ? "atrasada" : ""}>
                <td>${dataBr(f.data ?? "")}</td><td>${f.desc ?? f.cat ?? ""}</td><td class="num">${moeda(centavos(f.valor))}</td>
                <td><button class="pequeno" data-act="fin-pagar" data-id=${f.id}>Marcar paga</button></td>
              </tr>`,
            )}</tbody>
          </table>
          ${mais(contas.length)}`
      : nothing}
  </section>`;
}

function previsao(ctx: Ctx, hoje: string) {
  const db = ctx.db()!;
  const primeiro = hoje.slice(0, 7);
  const meses = Array.from({ length: MESES_A_FRENTE }, (_, i) => outroMes(primeiro, i));
  const por = new Map(meses.map((m) => [m, { receber: 0, pagar: 0 }]));
  for (const { parcela: q } of parcelasAbertas(ctx, hoje)) {
    // what is already overdue is counted in this month
    const x = por.get(q.venc.slice(0, 7) < primeiro ? primeiro : q.venc.slice(0, 7));
    if (x) x.receber += q.falta;
  }
  for (const f of Object.values(db.fin))
    if (f.tipo === "despesa" && !f.pago && f.data) {
      const x = por.get(f.data.slice(0, 7) < primeiro ? primeiro : f.data.slice(0, 7));
      if (x) x.pagar += centavos(f.valor);
    }
  return html`<section class="painel" aria-labelledby="fin-prev">
    <h2 id="fin-prev">Próximos meses</h2>
    <table class="tabela fin-previsao">
      <thead><tr><th>Mês</th><th class="num">Parcelas a receber</th><th class="num">Contas a pagar</th><th class="num">Saldo</th></tr></thead>
      <tbody>${meses.map((m) => {
        const x = por.get(m)!;
        return html`<tr><td>${mesAno(`${m}-01`)}</td><td class="num">${moeda(x.receber)}</td><td class="num">${moeda(x.pagar)}</td><td class="num">${moeda(x.receber - x.pagar)}</td></tr>`;
      })}</tbody>
    </table>
  </section>`;
}

function repasses(ctx: Ctx, mes: string) {
  const db = ctx.db()!;
  const deps = [db.patients, db.appts, db.fin, db.config, ctx.versao("patients"), ctx.versao("appts"), ctx.versao("fin"), ctx.versao("config")];
  const r = ctx.memo.pegar(`fin-repasses-${mes}`, deps, () =>
    repassesDoMes(locaisDe(db.config), Object.values(db.patients), Object.values(db.appts), Object.values(db.fin), mes),
  );
  if (!r.length) return nothing;
  return html`<section class="painel" aria-labelledby="fin-rep">
    <h2 id="fin-rep">Repasse às clínicas</h2>
    <table class="tabela fin-repasses">
      <thead><tr><th>Local</th><th>Regra</th><th class="num">Devido</th><th class="num">Repassado</th><th class="num">Falta</th><th><span class="sr">Ações</span></th></tr></thead>
      <tbody>${r.map(
        (x) => html`<tr>
          <td>${x.local.nome}</td>
          <td>${x.local.repTipo === "pct" ? `${x.local.repValor ?? 0}% de ${moeda(x.recebido)}` : `${x.atendidos} × ${moeda(centavos(x.local.repValor))}`}</td>
          <td class="num">${moeda(x.devido)}</td><td class="num">${moeda(x.repassado)}</td><td class="num">${moeda(x.falta)}</td>
          <td>${x.falta > 0 ? html`<button class="pequeno" data-act="fin-repasse" data-local=${x.local.nome} data-falta=${x.falta}>Pagar repasse</button>` : nothing}</td>
        </tr>`,
      )}</tbody>
    </table>
  </section>`;
}

function desenhar(ctx: Ctx) {
  const db = ctx.db();
  const mes = mesDe(ctx);
  const hoje = dataLocal(ctx.agora());
  const so = soRecebimentos(ctx);
  return html`<section class="tela financeiro">
    <header class="cabeca-tela">
      <div>
        <h1>Financeiro</h1>
        <p class="discreto">${mesAno(`${mes}-01`)}</p>
      </div>
      <div class="botoes" role="group" aria-label="Mês">
        <button data-act="fin-mes" data-n="-1" aria-label="Mês anterior">← Anterior</button>
        ${mes === hoje.slice(0, 7) ? nothing : html`<button data-act="fin-mes" data-n="0">Este mês</button>`}
        <button data-act="fin-mes" data-n="1" aria-label="Próximo mês">Próximo →</button>
        ${so ? nothing : html`<button class="primario" data-act="fin-nova">Nova entrada</button>`}
      </div>
    </header>
    ${db
      ? html`${so ? nothing : resumo(ctx, mes)} ${entradas(ctx, mes)} ${abertos(ctx, hoje)}
          ${so ? nothing : html`${previsao(ctx, hoje)} ${repasses(ctx, mes)} ${secaoNotas(ctx)} ${secaoReceitaSaude(ctx, mes)}`}`
      : nothing}
  </section>`;
}

// ---- the entry sheet

function folhaEntrada(ctx: Ctx) {
  const db = ctx.db()!;
  const f = vista.id ? db.fin[vista.id] : undefined;
  if (vista.id && !f) return folhaSemRegistro("Esta entrada não está mais nos dados.");
  const receita = vista.tipo === "receita";
  const profs = profsDaClinica(db.config);
  return html`<form class="formulario" data-form="fin-salvar" autocomplete="off" aria-label="Entrada do financeiro">
    <div class="campos">
      <label>Tipo
        <select name="tipo" data-campo="fin-tipo">
          <option value="despesa" ?selected=${!receita}>Despesa</option><option value="receita" ?selected=${receita}>Receita</option>
        </select>
      </label>
      <label>Descrição <input name="desc" maxlength="200" required .value=${f?.desc ?? vista.rascunho.desc ?? ""} /></label>
      <label>Valor (R$) <input name="valor" inputmode="decimal" required .value=${f ? moeda(centavos(f.valor)).replace(/^.*R\$\s/, "") : vista.rascunho.valor !== undefined ? moeda(centavos(vista.rascunho.valor)).replace(/^.*R\$\s/, "") : ""} /></label>
      <label>${receita ? "Data" : "Vencimento ou data"} <input name="data" type="date" required .value=${f?.data ?? dataLocal(ctx.agora())} /></label>
      ${receita
        ? html`<label>Forma <select name="forma">${FORMAS_PAGAMENTO.map((x) => html`<option ?selected=${x === f?.forma}>${x}</option>`)}</select></label>
            <label>Parcelas no cartão (crédito) <input name="parcelas" type="number" min="1" max="24" .value=${String(f?.parcelas ?? 1)} /></label>`
        : html`<label>Categoria <input name="cat" list="fin-cats" .value=${f?.cat ?? vista.rascunho.cat ?? ""} />
              <datalist id="fin-cats">${CATEGORIAS.map((c) => html`<option value=${c}></option>`)}</datalist></label>
            <label class="marca-caixa"><input type="checkbox" name="pago" ?checked=${f ? f.pago : true} />Paga</label>`}
      ${profs.length > 1
        ? html`<label>Profissional <select name="prof"><option value="">—</option>${profs.map((q) => html`<option value=${q.id} ?selected=${q.id === f?.prof}>${nomeCurto(q)}</option>`)}</select></label>`
        : nothing}
      ${f ? nothing : html`<label>Repetir todo mês (vezes) <input name="repetir" type="number" min="1" max="36" value="1" /></label>`}
    </div>
    <label>Observações <input name="obs" maxlength="300" .value=${typeof f?.obs === "string" ? f.obs : ""} /></label>
    ${linhaDeErro(vista.erro)}
    <div class="botoes">
      <button class="primario" type="submit">Salvar</button>
      ${f ? html`<button type="button" data-act="fin-excluir">Excluir</button>` : nothing}
      <button type="button" data-act="fechar-folha">Cancelar</button>
    </div>
  </form>`;
}

function salvarEntrada(form: HTMLFormElement, ctx: Ctx): void {
  const db = ctx.db()!;
  const antes = vista.id ? db.fin[vista.id] : undefined;
  const d = new FormData(form);
  const texto = (k: string) => String(d.get(k) ?? "").trim();
  const c = centavosDeTexto(texto("valor"));
  const data = texto("data");
  vista.erro = !texto("desc") ? "Escreva a descrição." : !(c > 0) ? "O valor não está certo. Escreva assim: 1.250,00" : !/^\d{4}-\d\d-\d\d$/.test(data) ? "Escolha a data." : "";
  if (vista.erro) return ctx.desenhar();
  const tipo = texto("tipo") === "receita" ? "receita" : "despesa";
  const f: Financeiro = { ...(antes ?? {}), id: antes?.id ?? uid("f", ctx.agora()), tipo, data, valor: reais(c), desc: texto("desc"), pago: true };
  for (const k of ["prof", "obs"] as const) {
    if (texto(k)) f[k] = texto(k);
    else delete f[k];
  }
  if (tipo === "receita") {
    f.forma = (FORMAS_PAGAMENTO as readonly string[]).includes(texto("forma")) ? (texto("forma") as Financeiro["forma"]) : "Pix";
    f.parcelas = f.forma === "Crédito" ? Math.max(1, Math.floor(Number(texto("parcelas")) || 1)) : 1;
    const perfil = perfilDe(db.config);
    f.taxa = reais(antes?.tipo === "receita" ? taxaAoEditar(antes, f, perfil) : taxaCalculada(f, perfil));
    if (!f.nota) f.nota = { st: f.forma === "Convênio" ? "dispensada" : "pendente" };
    delete f.cat;
  } else {
    f.cat = texto("cat") || "Outros";
    f.pago = d.has("pago");
    // an expense paid now keeps the day it was due
    if (antes && !antes.pago && f.pago && antes.data && !f.venc) f.venc = antes.data;
    for (const k of ["forma", "taxa", "nota", "parcelas"]) delete f[k];
  }
  if (antes) ctx.salvar("fin", f);
  else ctx.salvarVarios("fin", repetirFinanceiro(f, Math.max(1, Math.min(36, Math.floor(Number(texto("repetir")) || 1))), ctx.agora()));
  ctx.fecharFolha();
  ctx.avisar(antes ? "Entrada salva." : "Entrada lançada.");
}

function abrirEntrada(ctx: Ctx, id: string, rascunho: Rascunho = {}): void {
  const f = id ? ctx.db()?.fin[id] : undefined;
  Object.assign(vista, { id: f ? id : "", tipo: f?.tipo ?? "despesa", erro: "", rascunho });
  ctx.abrirFolha(f ? "Entrada do financeiro" : "Nova entrada", () => folhaEntrada(ctx));
}

/** A new expense filled in by dictation, for the user to check. */
export const abrirDespesaDitada = (ctx: Ctx, r: Rascunho): void => abrirEntrada(ctx, "", r);

/** An expense marked paid today keeps the day it was due. */
function marcarPaga(ctx: Ctx, id: string): void {
  const f = ctx.db()?.fin[id];
  if (!f || f.pago) return;
  const hoje = dataLocal(ctx.agora());
  const pago: Financeiro = { ...f, pago: true, data: hoje };
  if (f.data) pago.venc = f.data;
  ctx.salvar("fin", pago);
  ctx.desenhar();
  avisarDesfazer(ctx, "Conta marcada como paga.", () => ctx.salvar("fin", f));
}

function folhaRepasse() {
  return html`<form class="formulario" data-form="fin-repasse" autocomplete="off" aria-label="Pagar repasse">
    <p>${vista.local}</p>
    <label>Valor (R$) <input name="valor" inputmode="decimal" required .value=${moeda(vista.falta).replace(/^.*R\$\s/, "")} /></label>
    ${linhaDeErro(vista.erro)}
    ${botoesDaFolha("Pagar")}
  </form>`;
}

export const TELA_FINANCEIRO: Tela = {
  aba: "fin",
  desenhar,
  instalar(ctx) {
    // each opening of the tab is one use of the screen
    document.addEventListener("click", (e) => {
      if ((e.target as Element | null)?.closest?.('[data-act="aba"][data-aba="fin"]')) ctx.programa()?.uso.contar("tela.fin");
    });
  },
  acoes: {
    ...acoesReceitaSaude,
    ...acoesNotas,
    "fin-mes": (el, ctx) => {
      const n = Number(el.dataset.n);
      vista.mes = n === 0 ? "" : outroMes(mesDe(ctx), n);
      ctx.desenhar();
    },
    "fin-nova": (_el, ctx) => abrirEntrada(ctx, ""),
    "fin-editar": (el, ctx) => abrirEntrada(ctx, el.dataset.id ?? ""),
    "fin-pagar": (el, ctx) => marcarPaga(ctx, el.dataset.id ?? ""),
    "fin-ficha": (el, ctx) => abrirFicha(ctx, el.dataset.id ?? "", "plano"),
    "fin-excluir": (_el, ctx) => {
      const f = ctx.db()?.fin[vista.id];
      if (!f) return;
      ctx.apagar("fin", f.id);
      ctx.fecharFolha();
      avisarDesfazer(ctx, "Entrada excluída.", () => ctx.salvar("fin", f));
    },
    "fin-repasse": (el, ctx) => {
      Object.assign(vista, { local: el.dataset.local ?? "", falta: Number(el.dataset.falta) || 0, erro: "" });
      ctx.abrirFolha("Pagar repasse", folhaRepasse);
    },
  },
  formularios: {
    ...formulariosReceitaSaude,
    ...formulariosNotas,
    "fin-salvar": (f, ctx) => salvarEntrada(f as HTMLFormElement, ctx),
    "fin-repasse": (f, ctx) => {
      const c = centavosDeTexto(String(new FormData(f as HTMLFormElement).get("valor") ?? ""));
      vista.erro = c > 0 ? "" : "O valor não está certo. Escreva assim: 1.250,00";
      if (vista.erro) return ctx.desenhar();
      const agora = ctx.agora();
      ctx.salvar("fin", despesaDeRepasse(vista.local, mesDe(ctx), c, dataLocal(agora), agora));
      ctx.fecharFolha();
      ctx.avisar("Repasse lançado nas despesas.");
    },
  },
  campos: {
    ...camposNotas,
    "fin-filtro": (el, ctx) => {
      vista.filtro = (el as HTMLSelectElement).value as Filtro;
      ctx.desenhar();
    },
    "fin-tipo": (el, ctx) => {
      vista.tipo = (el as HTMLSelectElement).value === "receita" ? "receita" : "despesa";
      ctx.desenhar();
    },
  },
};

/** The home screen's notice of overdue instalments: the count and the first ones. */
export function vencidasDoInicio(ctx: Ctx): { quantas: number; primeiras: { p: Paciente; venc: string; falta: number }[] } {
  const db = ctx.db();
  const hoje = dataLocal(ctx.agora());
  if (!db) return { quantas: 0, primeiras: [] };
  const vencidas = parcelasAbertas(ctx, hoje).filter((x) => x.parcela.status === "vencida");
  return { quantas: vencidas.length, primeiras: vencidas.slice(0, 3).map((x) => ({ p: x.paciente, venc: x.parcela.venc, falta: x.parcela.falta })) };
}
