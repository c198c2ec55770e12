// "Materiais": the catalogue with each item's state, the sessions still to deduct, the movements
// with undo, kits, endodontic files and suppliers; sheets for an item, a use or loss, a count,
// the shopping list, a kit, a supplier and discarding a file (the purchase sheet has its own).

import { html, nothing } from "lit-html";

import { uid } from "../../registros/ids";
import { dataBr } from "../../registros/relogio";
import { CATEGORIAS_MAT, UNIDADES_MAT, type LinhaMov, type MatForn, type MatItem, type MatKit, type MatLima, type MatMov, type Material } from "../../registros/tipos-mat";
import { PROCS_SESSAO } from "../../registros/tipos-paciente";
import { txt } from "../../registros/valores";
import { nomeCurto, profsDaClinica } from "../clinica";
import { moeda, centavos } from "../formato";
import { botoesDaFolha, folhaSemRegistro, linhaDeErro } from "../partes";
import { avisarDesfazer, type Ctx, type Tela } from "../tela";
import { darBaixa, desfazer, estoqueDe, kitsDe, sessaoParaBaixa } from "./baixa";
import { abrir, folha, fornsDe, hoje, itensDe, mats, numero, pilula, qtdComUn } from "./comum";
import {
  arredQ, deMil, ehItem, ehLima, linhasDaContagem, listaDeCompras, lotesEmUso, mil, movimentos, NADA_MUDOU, qtdItem,
  sessoesPendentes, textoQ, tirar, type SessaoBaixa,
} from "./estoque";
import { COMPRA } from "./folha-compra";
import { catalogoInicial } from "./inicial";
import { digitos } from "./nfe";

const GRUPOS: [string, string][] = [["ant", "Anteriores"], ["pre", "Pré-molares"], ["mol", "Molares"]];
const MOTIVOS: [string, string][] = [["fim", "Chegou ao limite de usos"], ["deformada", "Deformada ou com defeito"], ["fratura", "Fraturou"]];
const ROTULO_MOV: Record<string, string> = { entrada: "Compra", saida: "Uso", ajuste: "Contagem", perda: "Perda", ignorar: "Ignorado" };
const PARTES: [string, string][] = [["estoque", "Estoque"], ["movs", "Movimentos"], ["kits", "Kits"], ["limas", "Limas"], ["forn", "Fornecedores"]];

/** A line of the purchase sheet; lines read from an invoice keep their product and factor. */
const vista = {
  parte: "estoque",
  kitLinhas: 0,
  compras: new Map<string, number>(),
  fornLista: "",
};


function lotesTexto(ctx: Ctx, item: MatItem): string {
  return lotesEmUso(estoqueDe(ctx), item.id)
    .filter((l) => l.lote || l.val)
    .map((l) => `${l.lote || "sem lote"}${l.val ? ` (val. ${dataBr(l.val)})` : ""}: ${textoQ(deMil(l.q))}`)
    .join(" · ");
}

// --- the parts of the screen

function parteEstoque(ctx: Ctx) {
  const m = mats(ctx);
  const itens = itensDe(m).filter((i) => !i.arq);
  const est = estoqueDe(ctx);
  if (!itens.length)
    return html`<section class="painel vazio">
      <p>O catálogo está vazio. Cadastre cada material ou comece com uma lista pronta para endodontia (25 materiais e 6 kits), que você ajusta depois.</p>
      <div class="botoes"><button class="primario" data-act="mat-inicial">Criar o catálogo inicial</button><button data-act="mat-item-novo">Novo material</button></div>
    </section>`;
  return html`${pendentes(ctx)}
    <table class="tabela mat-catalogo" aria-label="Catálogo de materiais">
      <thead><tr><th>Material</th><th>Categoria</th><th class="num">Estoque</th><th>Lotes</th><th>Situação</th></tr></thead>
      <tbody>
        ${itens.map(
          (i) => html`<tr data-item=${i.id}>
            <td><button class="link" data-act="mat-item" data-id=${i.id}>${i.nome}</button></td>
            <td>${i.cat ?? ""}</td>
            <td class="num">${qtdComUn(qtdItem(est, i.id), i)}</td>
            <td class="discreto">${lotesTexto(ctx, i)}</td>
            <td>${pilula(i, ctx)}</td>
          </tr>`,
        )}
      </tbody>
    </table>`;
}

/** Sessions of every patient with a kit to deduct. */
function pendentesDe(ctx: Ctx): { s: SessaoBaixa; kit: MatKit; nome: string }[] {
  const db = ctx.db();
  if (!db) return [];
  const sessoes: (SessaoBaixa & { nome: string })[] = [];
  for (const p of Object.values(db.patients))
    for (const [dente, d] of Object.entries(p.teeth ?? {})) for (const s of d.sessoes ?? []) if (s.id && s.data) sessoes.push({ ...sessaoParaBaixa(p.id, dente, s), nome: p.nome });
  return sessoesPendentes(sessoes, kitsDe(db.mat), db.mat, hoje(ctx)).map(({ s, kit }) => ({ s, kit, nome: s.nome }));
}

function pendentes(ctx: Ctx) {
  const lista = pendentesDe(ctx);
  if (!lista.length) return nothing;
  return html`<section class="painel">
    <h2>Sessões sem baixa <span class="discreto">(${lista.length})</span></h2>
    <ul class="lab-lista">
      ${lista.map(
        ({ s, kit, nome }) => html`<li class="lab-linha">
          <div><b>${dataBr(s.data)}</b> · ${nome} · dente ${s.dente} · ${s.proc} <span class="discreto">kit ${kit.nome}</span></div>
          <div class="botoes"><button data-act="mat-baixar" data-pid=${s.pid} data-dente=${s.dente} data-ses=${s.id}>Dar baixa</button></div>
        </li>`,
      )}
    </ul>
  </section>`;
}

function resumoMov(m: Record<string, Material>, mov: MatMov): string {
  return (mov.itens ?? [])
    .map((l) => {
      const i = m[l.m];
      return `${ehItem(i) ? i.nome : "material apagado"} ${textoQ(l.q ?? 0)}${l.lote ? ` (${l.lote})` : ""}`;
    })
    .join("; ");
}

function linhaMov(ctx: Ctx, mov: MatMov) {
  const m = mats(ctx);
  const forn = mov.forn ? m[mov.forn] : undefined;
  const extra = [mov.nf?.num ? `NF ${mov.nf.num}` : "", forn?.tipo === "forn" ? forn.nome : "", mov.dente ? `dente ${mov.dente}` : "", mov.proc ?? "", mov.obs ? txt(mov.obs) : ""].filter(Boolean).join(" · ");
  return html`<tr data-mov=${mov.id}>
    <td>${dataBr(mov.data ?? "")}</td>
    <td>${ROTULO_MOV[mov.k] ?? mov.k}</td>
    <td>${resumoMov(m, mov)}${extra ? html`<div class="discreto">${extra}</div>` : nothing}</td>
    <td><button class="pequeno" data-act="mat-desfazer" data-id=${mov.id}>Desfazer</button></td>
  </tr>`;
}

function tabelaMovs(ctx: Ctx, movs: MatMov[]) {
  if (!movs.length) return html`<p class="discreto">Nenhum movimento.</p>`;
  return html`<table class="tabela" aria-label="Movimentos">
    <thead><tr><th>Data</th><th>Tipo</th><th>Materiais</th><th><span class="sr">Desfazer</span></th></tr></thead>
    <tbody>${movs.map((mv) => linhaMov(ctx, mv))}</tbody>
  </table>`;
}

function parteMovs(ctx: Ctx) {
  return tabelaMovs(ctx, movimentos(mats(ctx)).reverse().slice(0, 200));
}

function parteKits(ctx: Ctx) {
  const m = mats(ctx);
  const kits = kitsDe(m);
  return html`<div class="botoes"><button data-act="mat-kit-novo">Novo kit</button></div>
    ${kits.length
      ? html`<ul class="lab-lista" aria-label="Kits">
          ${kits.map(
            (k) => html`<li class="lab-linha">
              <div><button class="link" data-act="mat-kit" data-id=${k.id}>${k.nome}</button>
                <span class="discreto">${(k.procs ?? []).join(", ")}${k.dentes?.length ? ` · ${k.dentes.map((g) => GRUPOS.find(([x]) => x === g)?.[1] ?? g).join(", ")}` : ""}</span></div>
              <div class="discreto">${(k.itens ?? []).map((l) => `${ehItem(m[l.m]) ? (m[l.m] as MatItem).nome : "?"} ${textoQ(l.q ?? 0)}${l.pc ? " por canal" : ""}`).join("; ")}</div>
            </li>`,
          )}
        </ul>`
      : html`<p class="discreto">Nenhum kit. Um kit diz o que um tipo de sessão usa, para dar baixa com um clique.</p>`}`;
}

function parteLimas(ctx: Ctx) {
  const m = mats(ctx);
  const limas = Object.values(m).filter(ehLima).sort((a, b) => (a.aberta ?? "").localeCompare(b.aberta ?? "") || a.n - b.n);
  const nome = (l: MatLima) => (ehItem(m[l.m ?? ""]) ? (m[l.m!] as MatItem).nome : "Lima");
  const abertas = limas.filter((l) => !l.desc);
  const descartadas = limas.filter((l) => l.desc).slice(-30);
  return html`${abertas.length
      ? html`<table class="tabela" aria-label="Limas em uso">
          <thead><tr><th>Lima</th><th>Lote</th><th>Aberta em</th><th class="num">Usos</th><th class="num">Esterilizações</th><th></th></tr></thead>
          <tbody>${abertas.map(
            (l) => html`<tr data-lima=${l.id}>
              <td>${nome(l)} nº ${l.n}</td><td>${l.lote ?? ""}</td><td>${dataBr(l.aberta ?? "")}</td>
              <td class="num">${l.usos?.length ?? 0} de ${l.max ?? 1}</td><td class="num">${l.ester ?? 0}</td>
              <td><button class="pequeno" data-act="mat-lima-descartar" data-id=${l.id}>Descartar</button></td>
            </tr>`,
          )}</tbody>
        </table>`
      : html`<p class="discreto">Nenhuma lima aberta. Marque na ficha do material que ele é uma lima para acompanhar usos e esterilizações.</p>`}
    ${descartadas.length
      ? html`<h2>Descartadas</h2><ul>${descartadas.map(
          (l) => html`<li>${nome(l)} nº ${l.n}: ${dataBr(l.desc ?? "")}, ${MOTIVOS.find(([k]) => k === l.motivo)?.[1] ?? ""}${l.obs ? ` (${l.obs})` : ""}</li>`,
        )}</ul>`
      : nothing}`;
}

function parteForn(ctx: Ctx) {
  const fs = fornsDe(mats(ctx));
  return html`<div class="botoes"><button data-act="mat-forn-novo">Novo fornecedor</button></div>
    ${fs.length
      ? html`<ul class="lab-lista" aria-label="Fornecedores">${fs.map(
          (f) => html`<li class="lab-linha"><div><button class="link" data-act="mat-forn" data-id=${f.id}>${f.nome}</button>
            <span class="discreto">${[f.tel, f.cnpj].filter(Boolean).join(" · ")}</span></div></li>`,
        )}</ul>`
      : html`<p class="discreto">Nenhum fornecedor ainda: eles entram com as compras.</p>`}`;
}

const DESENHO_PARTE: Record<string, (ctx: Ctx) => unknown> = { estoque: parteEstoque, movs: parteMovs, kits: parteKits, limas: parteLimas, forn: parteForn };

function desenhar(ctx: Ctx) {
  if (!ctx.db()) return nothing;
  const compras = listaDeCompras(itensDe(mats(ctx)), estoqueDe(ctx)).length;
  return html`<section class="tela materiais">
    <header class="cabeca-tela">
      <div><h1>Materiais</h1><p class="discreto">Estoque por lote e validade, kits das sessões, limas e compras.</p></div>
      <div class="botoes">
        <button class="primario" data-act="mat-compra">Nova compra</button>
        <button data-act="mat-uso">Uso ou perda</button>
        <button data-act="mat-contar">Contar estoque</button>
        <button data-act="mat-lista">Lista de compras${compras ? ` (${compras})` : ""}</button>
        <button data-act="mat-item-novo">Novo material</button>
      </div>
    </header>
    <div class="ficha-abas" role="tablist" aria-label="Partes dos materiais">
      ${PARTES.map(([id, rotulo]) => html`<button role="tab" data-act="mat-parte" data-parte=${id} aria-selected=${vista.parte === id ? "true" : "false"}
        tabindex=${vista.parte === id ? 0 : -1}>${rotulo}</button>`)}
    </div>
    <div role="tabpanel">${DESENHO_PARTE[vista.parte]?.(ctx) ?? nothing}</div>
  </section>`;
}

// --- sheets

const opcoes = (lista: readonly string[], atual: string) => lista.map((o) => html`<option ?selected=${o === atual}>${o}</option>`);

function folhaItem(ctx: Ctx) {
  const m = mats(ctx);
  const i = folha.id ? m[folha.id] : undefined;
  if (folha.id && !ehItem(i)) return folhaSemRegistro("Este material não está mais nos dados.");
  const item = i as MatItem | undefined;
  const movs = item ? movimentos(m).filter((mv) => mv.itens?.some((l) => l.m === item.id)).reverse().slice(0, 30) : [];
  return html`<h2>${item ? item.nome : "Novo material"}</h2>
    ${item ? html`<p>${pilula(item, ctx)} Estoque: <b>${qtdComUn(qtdItem(estoqueDe(ctx), item.id), item)}</b>
      ${estoqueDe(ctx).get(item.id)?.custoMedio ? html` · custo médio ${moeda(centavos(estoqueDe(ctx).get(item.id)!.custoMedio))}` : nothing}</p>` : nothing}
    <form class="formulario" data-form="mat-item" autocomplete="off">
      <label>Nome <input name="nome" required maxlength="120" .value=${item?.nome ?? ""} /></label>
      <div class="campos">
        <label>Categoria <select name="cat">${opcoes(CATEGORIAS_MAT, item?.cat ?? "Outros")}</select></label>
        <label>Unidade <select name="un">${opcoes(UNIDADES_MAT, item?.un ?? "un")}</select></label>
        <label>Estoque mínimo <input name="min" inputmode="decimal" .value=${item?.min ? textoQ(item.min) : ""} /></label>
        <label>Custo de referência (R$) <input name="custo" inputmode="decimal" .value=${item?.custo ? String(item.custo).replace(".", ",") : ""} /></label>
        <label>Fornecedor <select name="forn"><option value="">—</option>${fornsDe(m).map((f) => html`<option value=${f.id} ?selected=${f.id === item?.forn}>${f.nome}</option>`)}</select></label>
        <label>Código <input name="cod" maxlength="60" .value=${item?.cod ?? ""} /></label>
        <label>EAN <input name="ean" inputmode="numeric" maxlength="14" .value=${item?.ean ?? ""} /></label>
        <label>É lima endodôntica? <select name="por">
          <option value="" ?selected=${!item?.lima}>Não</option>
          <option value="lima" ?selected=${item?.lima?.por === "lima"}>Sim, cada lima</option>
          <option value="blister" ?selected=${item?.lima?.por === "blister"}>Sim, o blister usado como um</option>
        </select></label>
        <label>Usos antes de descartar <input name="max" inputmode="numeric" .value=${String(item?.lima?.max ?? "")} /></label>
      </div>
      <label>Observações <textarea name="obs" rows="2" .value=${txt(item?.obs)}></textarea></label>
      ${item ? html`<label class="marca-caixa"><input type="checkbox" name="arq" .checked=${!!item.arq} />Arquivado (fora do catálogo)</label>` : nothing}
      ${item ? html`<label>Contagem deste material <input name="contagem" inputmode="decimal" placeholder="Quanto há agora" /></label>` : nothing}
      ${linhaDeErro(folha.erro)}
      ${botoesDaFolha("Salvar")}
    </form>
    ${item
      ? html`<h3>Lotes</h3>
          <ul>${lotesEmUso(estoqueDe(ctx), item.id).map((l) => html`<li>${l.lote || "sem lote"}${l.val ? ` · validade ${dataBr(l.val)}` : ""}: ${textoQ(deMil(l.q))}</li>`)}</ul>
          <h3>Movimentos</h3>${tabelaMovs(ctx, movs)}`
      : nothing}`;
}

function folhaUso(ctx: Ctx) {
  const m = mats(ctx);
  const itens = itensDe(m).filter((i) => !i.arq);
  const escolhido = folha.id || itens[0]?.id || "";
  return html`<h2>Uso ou perda</h2>
    <form class="formulario" data-form="mat-uso" autocomplete="off">
      <div class="campos">
        <label>Tipo <select name="k"><option value="saida">Uso</option><option value="perda">Perda</option></select></label>
        <label>Material <select name="m" data-campo="mat-uso-item">${itens.map((i) => html`<option value=${i.id} ?selected=${i.id === escolhido}>${i.nome}</option>`)}</select></label>
        <label>Quantidade <input name="q" inputmode="decimal" required /></label>
        <label>Lote <select name="lote"><option value="">O que vence primeiro</option>
          ${lotesEmUso(estoqueDe(ctx), escolhido).filter((l) => l.q > 0 && l.lote).map((l) => html`<option value=${l.lote}>${l.lote}${l.val ? ` (val. ${dataBr(l.val)})` : ""}</option>`)}</select></label>
        <label>Data <input type="date" name="data" .value=${hoje(ctx)} /></label>
      </div>
      <label>Observações <input name="obs" maxlength="200" /></label>
      ${linhaDeErro(folha.erro)}
      ${botoesDaFolha("Registrar")}
    </form>`;
}

function folhaContar(ctx: Ctx) {
  const est = estoqueDe(ctx);
  return html`<h2>Contar estoque</h2>
    <p class="discreto">Escreva só o que contou; o que ficar em branco não muda.</p>
    <form class="formulario" data-form="mat-contar" autocomplete="off">
      <table class="tabela" aria-label="Contagem">
        <thead><tr><th>Material</th><th class="num">No sistema</th><th>Contado</th></tr></thead>
        <tbody>${itensDe(mats(ctx)).filter((i) => !i.arq).map(
          (i) => html`<tr><td>${i.nome}</td><td class="num">${qtdComUn(qtdItem(est, i.id), i)}</td>
            <td class="valor"><input name="c-${i.id}" inputmode="decimal" aria-label="Contado de ${i.nome}" /></td></tr>`,
        )}</tbody>
      </table>
      ${linhaDeErro(folha.erro)}
      ${botoesDaFolha("Salvar a contagem")}
    </form>`;
}

function textoDoPedido(ctx: Ctx, lista: { item: MatItem; q: number }[]): string {
  const perfil = ctx.db()?.config.perfil as { clinica?: string } | undefined;
  const linhas = lista.map(({ item, q }) => `- ${textoQ(vista.compras.get(item.id) ?? q)} ${item.un} de ${item.nome}${item.cod ? ` (cód. ${item.cod})` : ""}`);
  return [`Olá! Gostaria de fazer um pedido${perfil?.clinica ? ` para ${perfil.clinica}` : ""}:`, ...linhas, "Obrigado!"].join("\n");
}

function folhaLista(ctx: Ctx) {
  const m = mats(ctx);
  const est = estoqueDe(ctx);
  const todas = listaDeCompras(itensDe(m), est);
  const forns = fornsDe(m);
  const lista = vista.fornLista ? todas.filter((x) => x.item.forn === vista.fornLista) : todas;
  const forn = forns.find((f) => f.id === vista.fornLista);
  const tel = digitos(forn?.tel ?? "");
  const link = tel ? `https://wa.me/${tel.length <= 11 ? "55" : ""}${tel}?text=${encodeURIComponent(textoDoPedido(ctx, lista))}` : "";
  return html`<h2>Lista de compras</h2>
    ${todas.length
      ? html`<label>Fornecedor <select data-campo="mat-lista-forn"><option value="">Todos</option>${forns.map((f) => html`<option value=${f.id} ?selected=${f.id === vista.fornLista}>${f.nome}</option>`)}</select></label>
        <table class="tabela" aria-label="Lista de compras">
          <thead><tr><th>Material</th><th class="num">Estoque</th><th class="num">Mínimo</th><th>Comprar</th></tr></thead>
          <tbody>${lista.map(
            ({ item, q }) => html`<tr><td>${item.nome}</td><td class="num">${qtdComUn(qtdItem(est, item.id), item)}</td><td class="num">${textoQ(item.min ?? 0)}</td>
              <td class="valor"><input data-campo="mat-lista-q" data-id=${item.id} inputmode="decimal" aria-label="Comprar de ${item.nome}" .value=${textoQ(vista.compras.get(item.id) ?? q)} /></td></tr>`,
          )}</tbody>
        </table>
        <pre class="mat-pedido">${textoDoPedido(ctx, lista)}</pre>
        <div class="botoes">
          ${link ? html`<a class="botao primario" href=${link} target="_blank" rel="noopener noreferrer">Enviar ao fornecedor pelo WhatsApp</a>` : html`<p class="discreto">Escolha um fornecedor com telefone para enviar pelo WhatsApp.</p>`}
          <button type="button" data-act="fechar-folha">Fechar</button>
        </div>`
      : html`<p>Nada abaixo do mínimo.</p><button data-act="fechar-folha">Fechar</button>`}`;
}

function folhaKit(ctx: Ctx) {
  const m = mats(ctx);
  const k = folha.id ? m[folha.id] : undefined;
  if (folha.id && k?.tipo !== "kit") return folhaSemRegistro("Este kit não está mais nos dados.");
  const kit = k as MatKit | undefined;
  const itens = itensDe(m).filter((i) => !i.arq);
  const linhas = [...(kit?.itens ?? []), ...Array.from({ length: vista.kitLinhas }, () => ({ m: "", q: undefined, pc: false }))];
  const profs = profsDaClinica(ctx.db()?.config ?? {});
  return html`<h2>${kit ? kit.nome : "Novo kit"}</h2>
    <form class="formulario" data-form="mat-kit" autocomplete="off">
      <label>Nome <input name="nome" required maxlength="80" .value=${kit?.nome ?? ""} /></label>
      <fieldset class="marcas"><legend>Sessões</legend>${PROCS_SESSAO.map((p) => html`<label class="marca-caixa"><input type="checkbox" name="procs" value=${p} .checked=${!!kit?.procs?.includes(p)} />${p}</label>`)}</fieldset>
      <fieldset class="marcas"><legend>Dentes (nenhum: todos)</legend>${GRUPOS.map(([g, r]) => html`<label class="marca-caixa"><input type="checkbox" name="dentes" value=${g} .checked=${!!kit?.dentes?.includes(g)} />${r}</label>`)}</fieldset>
      ${profs.length > 1
        ? html`<label>Só para <select name="prof"><option value="">Todos os profissionais</option>${profs.map((p) => html`<option value=${p.id} ?selected=${p.id === kit?.prof}>${nomeCurto(p)}</option>`)}</select></label>`
        : nothing}
      <table class="tabela" aria-label="Itens do kit">
        <thead><tr><th>Material</th><th>Quantidade</th><th>Por canal</th></tr></thead>
        <tbody>${linhas.map(
          (l, i) => html`<tr>
            <td><select name="m${i}" aria-label="Material ${i + 1}"><option value="">—</option>${itens.map((it) => html`<option value=${it.id} ?selected=${it.id === l.m}>${it.nome}</option>`)}</select></td>
            <td class="valor"><input name="q${i}" inputmode="decimal" aria-label="Quantidade ${i + 1}" .value=${l.q ? textoQ(l.q) : ""} /></td>
            <td><input type="checkbox" name="pc${i}" aria-label="Por canal ${i + 1}" .checked=${!!l.pc} /></td>
          </tr>`,
        )}</tbody>
      </table>
      <button type="button" data-act="mat-kit-linhas">Mais linhas</button>
      <label>Procedimentos da tabela de preços <input name="precos" placeholder="Separe por vírgula" .value=${(kit?.precos ?? []).join(", ")} /></label>
      ${linhaDeErro(folha.erro)}
      <div class="botoes">
        <button class="primario" type="submit">Salvar</button>
        ${kit ? html`<button type="button" data-act="mat-kit-apagar">Excluir o kit</button>` : nothing}
        <button type="button" data-act="fechar-folha">Cancelar</button>
      </div>
    </form>`;
}

function folhaDescartar(ctx: Ctx) {
  const l = mats(ctx)[folha.id];
  if (!ehLima(l)) return folhaSemRegistro("Esta lima não está mais nos dados.");
  return html`<h2>Descartar a lima nº ${l.n}</h2>
    <form class="formulario" data-form="mat-lima" autocomplete="off">
      <label>Motivo <select name="motivo">${MOTIVOS.map(([k, r]) => html`<option value=${k}>${r}</option>`)}</select></label>
      <label>Observações <input name="obs" maxlength="200" /></label>
      ${botoesDaFolha("Descartar")}
    </form>`;
}

function folhaForn(ctx: Ctx) {
  const f = folha.id ? mats(ctx)[folha.id] : undefined;
  if (folha.id && f?.tipo !== "forn") return folhaSemRegistro("Este fornecedor não está mais nos dados.");
  const forn = f as MatForn | undefined;
  return html`<h2>${forn ? forn.nome : "Novo fornecedor"}</h2>
    <form class="formulario" data-form="mat-forn" autocomplete="off">
      <label>Nome <input name="nome" required maxlength="120" .value=${forn?.nome ?? ""} /></label>
      <div class="campos">
        <label>Telefone (WhatsApp) <input name="tel" type="tel" maxlength="20" .value=${forn?.tel ?? ""} /></label>
        <label>CNPJ <input name="cnpj" inputmode="numeric" maxlength="18" .value=${forn?.cnpj ?? ""} /></label>
      </div>
      ${linhaDeErro(folha.erro)}
      ${botoesDaFolha("Salvar")}
    </form>`;
}

// --- saving

function salvarMov(ctx: Ctx, mov: MatMov, texto: string): void {
  ctx.salvar("mat", mov);
  ctx.fecharFolha();
  ctx.desenhar();
  avisarDesfazer(ctx, texto, () => void desfazer(ctx, mov.id));
}

export const TELA_MATERIAIS: Tela = {
  aba: "mat",
  desenhar,
  acoes: {
    ...COMPRA.acoes,
    "mat-parte": (el, ctx) => {
      vista.parte = el.dataset.parte ?? "estoque";
      ctx.desenhar();
    },
    "mat-inicial": (_el, ctx) => {
      if (itensDe(mats(ctx)).length) return;
      const { itens, kits } = catalogoInicial(ctx.agora(), hoje(ctx));
      ctx.salvarVarios("mat", [...itens, ...kits]);
      ctx.desenhar();
      ctx.avisar(`Catálogo inicial criado: ${itens.length} materiais e ${kits.length} kits.`, 5000);
    },
    "mat-item-novo": (_el, ctx) => abrir(ctx, "Novo material", folhaItem),
    "mat-item": (el, ctx) => abrir(ctx, "Material", folhaItem, el.dataset.id),
    "mat-uso": (_el, ctx) => abrir(ctx, "Uso ou perda", folhaUso),
    "mat-contar": (_el, ctx) => abrir(ctx, "Contar estoque", folhaContar),
    "mat-lista": (_el, ctx) => {
      vista.compras.clear();
      vista.fornLista = "";
      abrir(ctx, "Lista de compras", folhaLista);
    },
    "mat-kit-novo": (_el, ctx) => {
      vista.kitLinhas = 5;
      abrir(ctx, "Novo kit", folhaKit);
    },
    "mat-kit": (el, ctx) => {
      vista.kitLinhas = 2;
      abrir(ctx, "Kit", folhaKit, el.dataset.id);
    },
    "mat-kit-linhas": (_el, ctx) => {
      vista.kitLinhas += 3;
      ctx.desenhar();
    },
    "mat-kit-apagar": (_el, ctx) => {
      const k = mats(ctx)[folha.id];
      if (k?.tipo !== "kit") return ctx.fecharFolha();
      ctx.apagar("mat", k.id);
      ctx.fecharFolha();
      ctx.desenhar();
      avisarDesfazer(ctx, `Kit “${k.nome}” excluído.`, () => ctx.salvar("mat", k));
    },
    "mat-lima-descartar": (el, ctx) => abrir(ctx, "Descartar lima", folhaDescartar, el.dataset.id),
    "mat-forn-novo": (_el, ctx) => abrir(ctx, "Novo fornecedor", folhaForn),
    "mat-forn": (el, ctx) => abrir(ctx, "Fornecedor", folhaForn, el.dataset.id),
    "mat-desfazer": (el, ctx) => {
      if (desfazer(ctx, el.dataset.id ?? "")) {
        ctx.desenhar();
        ctx.avisar("Movimento desfeito.", 4000);
      }
    },
    "mat-baixar": (el, ctx) => {
      const p = ctx.db()?.patients[el.dataset.pid ?? ""];
      const dente = el.dataset.dente ?? "";
      const s = p?.teeth?.[dente]?.sessoes?.find((x) => x.id === el.dataset.ses);
      if (p && s) darBaixa(ctx, sessaoParaBaixa(p.id, dente, s));
    },
  },
  campos: {
    ...COMPRA.campos,
    "mat-uso-item": (el, ctx) => {
      folha.id = (el as HTMLSelectElement).value;
      ctx.desenhar();
    },
    "mat-lista-q": (el) => {
      const q = numero((el as HTMLInputElement).value);
      if (q > 0) vista.compras.set(el.dataset.id ?? "", arredQ(q));
    },
    "mat-lista-forn": (el, ctx) => {
      vista.fornLista = (el as HTMLSelectElement).value;
      ctx.desenhar();
    },
  },
  formularios: {
    ...COMPRA.formularios,
    "mat-item": (f, ctx) => {
      const d = new FormData(f as HTMLFormElement);
      const t = (k: string) => String(d.get(k) ?? "").trim();
      const antes = folha.id ? mats(ctx)[folha.id] : undefined;
      const min = t("min") ? numero(t("min")) : 0;
      const custo = t("custo") ? numero(t("custo")) : 0;
      const max = t("max") ? Math.trunc(numero(t("max"))) : 1;
      folha.erro = !t("nome") ? "Escreva o nome do material." : !(min >= 0) ? "O mínimo não é um número válido." : !(custo >= 0) ? "O custo não é um valor válido." : t("por") && !(max >= 1) ? "Os usos devem ser 1 ou mais." : "";
      const contagem = t("contagem") ? numero(t("contagem")) : undefined;
      if (!folha.erro && contagem !== undefined && !(contagem >= 0)) folha.erro = "A contagem não é um número válido.";
      if (folha.erro) return ctx.desenhar();
      const item: MatItem = {
        ...(ehItem(antes) ? antes : { id: uid("m", ctx.agora()), tipo: "item" as const, criado: hoje(ctx) }),
        nome: t("nome"), cat: t("cat"), un: t("un") || "un", min: arredQ(min), custo: Math.round(custo * 10_000) / 10_000, cod: t("cod"), ean: digitos(t("ean")), obs: t("obs"),
      };
      if (t("forn")) item.forn = t("forn");
      else delete item.forn;
      if (t("por")) item.lima = { por: t("por") === "blister" ? "blister" : "lima", max };
      else delete item.lima;
      item.arq = d.has("arq");
      ctx.salvar("mat", item);
      if (contagem !== undefined) {
        const linhas = linhasDaContagem(estoqueDe(ctx), new Map([[item.id, mil(contagem)]]));
        if (linhas.length) ctx.salvar("mat", { id: uid("v", ctx.agora()), tipo: "mov", k: "ajuste", data: hoje(ctx), itens: linhas });
        else ctx.avisar(NADA_MUDOU, 5000);
      }
      ctx.fecharFolha();
      ctx.desenhar();
    },
    "mat-uso": (f, ctx) => {
      const d = new FormData(f as HTMLFormElement);
      const m = String(d.get("m") ?? "");
      const q = numero(d.get("q"));
      const lote = String(d.get("lote") ?? "");
      folha.erro = !m ? "Escolha o material." : !(q > 0) ? "A quantidade não é válida." : "";
      if (folha.erro) return ctx.desenhar();
      const val = lotesEmUso(estoqueDe(ctx), m).find((l) => l.lote === lote)?.val;
      const itens: LinhaMov[] = lote ? [{ m, q: arredQ(q), lote, ...(val ? { val } : {}) }] : tirar(estoqueDe(ctx), m, mil(q));
      const k = d.get("k") === "perda" ? "perda" : "saida";
      const obs = String(d.get("obs") ?? "").trim();
      salvarMov(ctx, { id: uid("v", ctx.agora()), tipo: "mov", k, data: String(d.get("data") || hoje(ctx)), itens, ...(obs ? { obs } : {}) }, k === "perda" ? "Perda registrada." : "Uso registrado.");
    },
    "mat-contar": (f, ctx) => {
      const d = new FormData(f as HTMLFormElement);
      const contados = new Map<string, number>();
      for (const i of itensDe(mats(ctx))) {
        const t = String(d.get(`c-${i.id}`) ?? "").trim();
        if (!t) continue;
        const q = numero(t);
        if (!(q >= 0)) {
          folha.erro = `A contagem de ${i.nome} não é um número válido.`;
          return ctx.desenhar();
        }
        contados.set(i.id, mil(q));
      }
      const itens = linhasDaContagem(estoqueDe(ctx), contados);
      if (!itens.length) {
        folha.erro = NADA_MUDOU;
        return ctx.desenhar();
      }
      salvarMov(ctx, { id: uid("v", ctx.agora()), tipo: "mov", k: "ajuste", data: hoje(ctx), itens }, "Contagem salva.");
    },
    "mat-kit": (f, ctx) => {
      const d = new FormData(f as HTMLFormElement);
      const antes = folha.id ? mats(ctx)[folha.id] : undefined;
      const itens: NonNullable<MatKit["itens"]> = [];
      for (let i = 0; d.has(`q${i}`); i++) {
        const m = String(d.get(`m${i}`) ?? "");
        const q = numero(d.get(`q${i}`));
        if (m && q > 0) itens.push({ m, q: arredQ(q), ...(d.has(`pc${i}`) ? { pc: true } : {}) });
      }
      const nome = String(d.get("nome") ?? "").trim();
      folha.erro = !nome ? "Escreva o nome do kit." : !itens.length ? "Escolha ao menos um material com quantidade." : "";
      if (folha.erro) return ctx.desenhar();
      const kit: MatKit = {
        ...(antes?.tipo === "kit" ? antes : { id: uid("k", ctx.agora()), tipo: "kit" as const, criado: hoje(ctx) }),
        nome, procs: d.getAll("procs").map(String), dentes: d.getAll("dentes").map(String), itens,
        precos: String(d.get("precos") ?? "").split(",").map((x) => x.trim()).filter(Boolean),
      };
      if (d.get("prof")) kit.prof = String(d.get("prof"));
      else delete kit.prof;
      ctx.salvar("mat", kit);
      ctx.fecharFolha();
      ctx.desenhar();
    },
    "mat-lima": (f, ctx) => {
      const l = mats(ctx)[folha.id];
      if (!ehLima(l)) return ctx.fecharFolha();
      const d = new FormData(f as HTMLFormElement);
      const obs = String(d.get("obs") ?? "").trim();
      ctx.salvar("mat", { ...l, desc: hoje(ctx), motivo: String(d.get("motivo") ?? "fim"), ...(obs ? { obs } : {}) });
      ctx.fecharFolha();
      ctx.desenhar();
      avisarDesfazer(ctx, `Lima nº ${l.n} descartada.`, () => ctx.salvar("mat", l));
    },
    "mat-forn": (f, ctx) => {
      const d = new FormData(f as HTMLFormElement);
      const nome = String(d.get("nome") ?? "").trim();
      folha.erro = nome ? "" : "Escreva o nome do fornecedor.";
      if (folha.erro) return ctx.desenhar();
      const antes = folha.id ? mats(ctx)[folha.id] : undefined;
      const forn: MatForn = {
        ...(antes?.tipo === "forn" ? antes : { id: uid("fo", ctx.agora()), tipo: "forn" as const }),
        nome, tel: String(d.get("tel") ?? "").trim(), cnpj: digitos(String(d.get("cnpj") ?? "")),
      };
      ctx.salvar("mat", forn);
      ctx.fecharFolha();
      ctx.desenhar();
    },
  },
};

