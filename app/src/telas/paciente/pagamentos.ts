// The money part of the chart's "Plano" tab: recording, editing and deleting payments, the
// receipt, the Pix charge of an amount, and the instalment schedule of the balance.

import { html, nothing } from "lit-html";

import { pixPayload, pixTxid } from "../../algoritmos/pix";
import { ehObjeto } from "../../registros/json";
import { uid } from "../../registros/ids";
import { dataBr, dataLocal } from "../../registros/relogio";
import type { LocalAtendimento } from "../../registros/tipos-config";
import { FORMAS_PAGAMENTO } from "../../registros/tipos-fin";
import type { Paciente, Pagamento } from "../../registros/tipos-paciente";
import { txt } from "../../registros/valores";
import { nomeCurto, perfilDe, profDoLogin, profPorId, profsDaClinica } from "../clinica";
import { gerarPdf, type CriarPdf } from "../documentos/pdf";
import { salvarPdf } from "../documentos/ver";
import { taxaAoEditar, taxaCalculada } from "../financeiro";
import { centavos, centavosDeTexto, moeda, reais } from "../formato";
import { botoesDaFolha, folhaSemRegistro, linhaDeErro } from "../partes";
import { qrCode } from "../qr";
import { avisarDesfazer, type Ctx } from "../tela";
import { salvarPaciente } from "./estado";
import { parcelarSaldo, ROTULO_PARCELA, situacaoDasParcelas } from "./parcelas";
import { totaisDoPlano } from "./plano-contas";
import { conteudoRecibo } from "./recibo";

export const NOTA_EMITIDA = "Cancele antes a nota fiscal deste pagamento.";

const vista = { pid: "", gid: "", erro: "", valor: "", forma: "Pix", parcelas: "1" };

/** Places of care of the clinic's settings. */
export const locaisDe = (config: Record<string, unknown>): LocalAtendimento[] => {
  const l = config.locais;
  return ehObjeto(l) && Array.isArray(l.lista) ? (l.lista.filter(ehObjeto) as LocalAtendimento[]) : [];
};

const emitida = (g: Pagamento | undefined): boolean => ehObjeto(g?.nota) && g!.nota!.st === "emitida";

const pacienteEPagamento = (ctx: Ctx): { p: Paciente; g: Pagamento | undefined } | undefined => {
  const p = ctx.db()?.patients[vista.pid];
  return p && { p, g: p.plano?.pagamentos?.find((x) => x.id === vista.gid) };
};

/** The fee the sheet shows for what is typed, in cents. */
function taxaDaFolha(ctx: Ctx, g: Pagamento | undefined): number {
  const perfil = perfilDe(ctx.db()!.config);
  const novo = { valor: reais(centavosDeTexto(vista.valor) || 0), forma: vista.forma, parcelas: vista.forma === "Crédito" ? Number(vista.parcelas) || 1 : 1 };
  return g ? taxaAoEditar(g, novo, perfil) : taxaCalculada(novo, perfil);
}

function folhaPagamento(ctx: Ctx) {
  const achado = pacienteEPagamento(ctx);
  if (!achado || (vista.gid && !achado.g)) return folhaSemRegistro("Este pagamento não está mais nos dados.");
  const { g } = achado;
  const config = ctx.db()!.config;
  const profs = profsDaClinica(config);
  const locais = locaisDe(config);
  const prof = g?.prof ?? profDoLogin(config, ctx.login().profAtual) ?? profs[0]?.id ?? "";
  const taxa = taxaDaFolha(ctx, g);
  const nota = ehObjeto(g?.nota) ? txt(g!.nota!.st) : "";
  return html`<form class="formulario" data-form="pg-salvar" autocomplete="off" aria-label="Pagamento">
    <div class="campos">
      <label>Valor (R$) <input name="valor" inputmode="decimal" required data-campo="pg-campo" .value=${vista.valor} /></label>
      <label>Data <input name="data" type="date" required value=${g?.data ?? dataLocal(ctx.agora())} /></label>
      <label>Forma
        <select name="forma" data-campo="pg-campo">
          ${[...FORMAS_PAGAMENTO, "Outro"].map((f) => html`<option ?selected=${f === vista.forma}>${f}</option>`)}
        </select>
      </label>
      ${vista.forma === "Crédito"
        ? html`<label>Parcelas no cartão <input name="parcelas" type="number" min="1" max="24" data-campo="pg-campo" .value=${vista.parcelas} /></label>`
        : nothing}
      ${locais.length
        ? html`<label>Local de atendimento
            <select name="local"><option value="">—</option>
              ${locais.map((l) => html`<option ?selected=${l.nome === g?.local}>${l.nome}</option>`)}
            </select></label>`
        : nothing}
      ${profs.length > 1
        ? html`<label>Profissional <select name="prof">${profs.map((q) => html`<option value=${q.id} ?selected=${q.id === prof}>${nomeCurto(q)}</option>`)}</select></label>`
        : nothing}
    </div>
    <p class="pg-taxa" aria-live="polite">Taxa da maquininha: <b>${moeda(taxa)}</b></p>
    <label>Observações <input name="obs" maxlength="300" value=${g?.obs ?? ""} /></label>
    ${!g ? html`<label class="marca-caixa"><input type="checkbox" name="semNota" />Sem nota fiscal</label>` : nota ? html`<p class="discreto">Nota fiscal: ${nota}</p>` : nothing}
    ${linhaDeErro(vista.erro)}
    ${botoesDaFolha(g ? "Salvar" : "Registrar")}
  </form>`;
}

function abrirPagamento(ctx: Ctx, pid: string, gid: string, ditado: { valor?: number; forma?: string } = {}): void {
  const p = ctx.db()?.patients[pid];
  if (!p) return;
  const g = p.plano?.pagamentos?.find((x) => x.id === gid);
  Object.assign(vista, {
    pid,
    gid: g ? gid : "",
    erro: "",
    valor: moeda(g ? centavos(g.valor) : ditado.valor !== undefined ? centavos(ditado.valor) : Math.max(0, totaisDoPlano(p.plano).saldo)).replace(/^.*R\$\s/, ""),
    forma: g?.forma ?? ditado.forma ?? "Pix",
    parcelas: String(g?.parcelas ?? 1),
  });
  ctx.abrirFolha(g ? "Pagamento" : "Registrar pagamento", () => folhaPagamento(ctx));
}

/** A new payment of the patient filled in by dictation, for the user to check. */
export const abrirPagamentoDitado = (ctx: Ctx, pid: string, valor?: number, forma?: string): void =>
  abrirPagamento(ctx, pid, "", { ...(valor !== undefined ? { valor } : {}), ...(forma ? { forma } : {}) });

function gravarPagamentos(ctx: Ctx, p: Paciente, pagamentos: Pagamento[]): void {
  salvarPaciente(ctx, { ...p, plano: { ...(p.plano ?? {}), pagamentos } });
}

function salvarPagamento(f: HTMLFormElement, ctx: Ctx): void {
  const achado = pacienteEPagamento(ctx);
  if (!achado) return;
  const { p, g } = achado;
  const d = new FormData(f);
  const c = centavosDeTexto(String(d.get("valor") ?? ""));
  const data = String(d.get("data") ?? "");
  const forma = String(d.get("forma") ?? "Pix");
  const parcelas = forma === "Crédito" ? Math.max(1, Math.floor(Number(d.get("parcelas")) || 1)) : 1;
  vista.erro = !(c > 0) ? "O valor não está certo. Escreva assim: 1.250,00" : !/^\d{4}-\d\d-\d\d$/.test(data) ? "Escolha a data do pagamento." : "";
  // an issued invoice names this amount and day: changing them would leave it describing another payment
  if (!vista.erro && g && emitida(g) && (c !== centavos(g.valor) || data !== g.data)) vista.erro = NOTA_EMITIDA;
  if (vista.erro) return ctx.desenhar();
  const perfil = perfilDe(ctx.db()!.config);
  const novo: Pagamento = { ...(g ?? {}), id: g?.id ?? uid("g", ctx.agora()), valor: reais(c), data, forma, parcelas };
  novo.taxa = reais(g ? taxaAoEditar(g, novo, perfil) : taxaCalculada(novo, perfil));
  for (const campo of ["local", "prof", "obs"] as const) {
    const v = String(d.get(campo) ?? "").trim();
    if (v) novo[campo] = v;
    else if (d.has(campo)) delete novo[campo];
  }
  if (!novo.prof) {
    const prof = profsDaClinica(ctx.db()!.config)[0]?.id;
    if (prof) novo.prof = prof;
  }
  if (!g) {
    novo.nota = { st: forma === "Convênio" || d.get("semNota") ? "dispensada" : "pendente" };
    ctx.programa()?.uso.contar("pag.registrar");
  }
  const lista = p.plano?.pagamentos ?? [];
  gravarPagamentos(ctx, p, g ? lista.map((x) => (x.id === g.id ? novo : x)) : [...lista, novo]);
  ctx.fecharFolha();
  if (!g) return ctx.avisar(`Pagamento de ${moeda(c)} registrado.`);
  avisarDesfazer(ctx, "Pagamento salvo.", () => {
    const agora = ctx.db()?.patients[p.id];
    if (agora) gravarPagamentos(ctx, agora, (agora.plano?.pagamentos ?? []).map((x) => (x.id === g.id ? g : x)));
  });
}

function excluirPagamento(ctx: Ctx, pid: string, gid: string): void {
  const p = ctx.db()?.patients[pid];
  const g = p?.plano?.pagamentos?.find((x) => x.id === gid);
  if (!p || !g) return;
  if (emitida(g)) return ctx.avisar(NOTA_EMITIDA);
  const antes = p.plano?.pagamentos ?? [];
  gravarPagamentos(ctx, p, antes.filter((x) => x.id !== gid));
  ctx.desenhar();
  avisarDesfazer(ctx, "Pagamento excluído.", () => {
    const agora = ctx.db()?.patients[pid];
    if (agora && !agora.plano?.pagamentos?.some((x) => x.id === gid)) gravarPagamentos(ctx, agora, [...(agora.plano?.pagamentos ?? []), g]);
  });
}

async function recibo(ctx: Ctx, pid: string, gid: string): Promise<void> {
  const p = ctx.db()?.patients[pid];
  const g = p?.plano?.pagamentos?.find((x) => x.id === gid);
  if (!p || !g) return;
  const lib = (await ctx.biblioteca("jspdf")) as { jsPDF: CriarPdf } | null;
  if (!lib) return;
  const config = ctx.db()!.config;
  const prof = profPorId(config, g.prof) ?? profsDaClinica(config)[0];
  const c = conteudoRecibo(p, g, prof, perfilDe(config));
  salvarPdf({ bytes: gerarPdf(lib.jsPDF, c), arquivo: c.arquivo });
  ctx.avisar(`PDF salvo em Downloads: ${c.arquivo}`, 5000);
}

// ---- instalments

const parc = { pid: "", erro: "", pix: "" };

function folhaParcelar(ctx: Ctx) {
  const p = ctx.db()?.patients[parc.pid];
  if (!p) return folhaSemRegistro("Este paciente não está mais nos dados.");
  const saldo = Math.max(0, totaisDoPlano(p.plano).saldo);
  return html`<form class="formulario" data-form="pg-parcelar" autocomplete="off" aria-label="Parcelar saldo">
    <p class="discreto">Saldo de hoje: ${moeda(saldo)}. O novo parcelamento substitui o anterior.</p>
    <div class="campos">
      <label>Número de parcelas <input name="n" type="number" min="1" max="60" required value="3" /></label>
      <label>Primeiro vencimento <input name="primeira" type="date" required .value=${dataLocal(ctx.agora())} /></label>
      <label>Total (R$) <input name="total" inputmode="decimal" .value=${moeda(saldo).replace(/^.*R\$\s/, "")} /></label>
    </div>
    ${linhaDeErro(parc.erro)}
    ${botoesDaFolha("Parcelar")}
  </form>`;
}

function parcelar(f: HTMLFormElement, ctx: Ctx): void {
  const p = ctx.db()?.patients[parc.pid];
  if (!p) return;
  const d = new FormData(f);
  const n = Math.floor(Number(d.get("n")));
  const primeira = String(d.get("primeira") ?? "");
  const total = centavosDeTexto(String(d.get("total") ?? ""));
  parc.erro = !(n >= 1 && n <= 60) ? "Escolha de 1 a 60 parcelas."
    : !/^\d{4}-\d\d-\d\d$/.test(primeira) ? "Escolha o primeiro vencimento."
    : !(total > 0) ? "O total não está certo. Escreva assim: 1.250,00" : "";
  if (parc.erro) return ctx.desenhar();
  salvarPaciente(ctx, { ...p, plano: parcelarSaldo(p.plano ?? {}, n, primeira, total, ctx.agora()) });
  ctx.fecharFolha();
  ctx.avisar(`Saldo parcelado em ${n}x.`);
}

function folhaPix(ctx: Ctx) {
  return html`<p>Mostre o QR code ou envie o código ao paciente.</p>
    ${qrCode(ctx, parc.pix, "QR code do Pix", "pix-qr")}
    <label>Pix copia e cola <textarea readonly rows="4" class="pix-codigo">${parc.pix}</textarea></label>
    <div class="botoes"><button data-act="fechar-folha">Fechar</button></div>`;
}

/** The Pix code of an amount in cents, when the clinic set its key, name and city. */
export function codigoPix(config: Record<string, unknown>, valor: number, id: string): string | null {
  const perfil = perfilDe(config);
  return pixPayload({ chave: txt(perfil.pixChave), nome: txt(perfil.pixNome), cidade: txt(perfil.pixCidade), valor: reais(valor), txid: pixTxid(id) });
}

/** The clinic set a Pix key, name and city that make a valid code (a usage state). */
export const pixConfigurado = (config: Record<string, unknown> | undefined): boolean => !!config && codigoPix(config, 0, "estado") !== null;

export function secaoPagamentos(ctx: Ctx, p: Paciente) {
  const hoje = dataLocal(ctx.agora());
  const pagamentos = p.plano?.pagamentos ?? [];
  const parcelas = situacaoDasParcelas(p.plano, hoje);
  const saldo = totaisDoPlano(p.plano).saldo;
  const comPix = saldo > 0 && codigoPix(ctx.db()!.config, saldo, p.id) !== null;
  return html`<section class="pl-pagamentos" aria-labelledby="pl-pag" data-pid=${p.id}>
      <div class="cabeca-tela">
        <h3 id="pl-pag">Pagamentos</h3>
        <div class="botoes">
          <button class="primario" data-act="pg-novo">Registrar pagamento</button>
          ${saldo > 0 ? html`<button data-act="pg-parcelar">Parcelar saldo</button>` : nothing}
          ${comPix ? html`<button data-act="pg-pix">Cobrar por Pix</button>` : nothing}
        </div>
      </div>
      ${pagamentos.length
        ? html`<table class="tabela pg-lista">
            <thead><tr><th>Data</th><th>Forma</th><th class="num">Valor</th><th class="num">Taxa</th><th><span class="sr">Ações</span></th></tr></thead>
            <tbody>${pagamentos.map(
              (g) => html`<tr>
                <td>${dataBr(txt(g.data))}</td>
                <td>${g.forma}${g.forma === "Crédito" && (g.parcelas ?? 1) > 1 ? ` ${g.parcelas}x` : ""}${g.local ? html` <span class="discreto">· ${g.local}</span>` : nothing}</td>
                <td class="num"><b>${moeda(centavos(g.valor))}</b></td>
                <td class="num">${g.taxa ? moeda(centavos(g.taxa)) : "—"}</td>
                <td class="botoes">
                  <button class="pequeno" data-act="pg-editar" data-id=${g.id ?? ""}>Editar</button>
                  <button class="pequeno" data-act="pg-recibo" data-id=${g.id ?? ""}>Recibo</button>
                  <button class="pequeno" data-act="pg-excluir" data-id=${g.id ?? ""}>Excluir</button>
                </td>
              </tr>`,
            )}</tbody>
          </table>`
        : html`<p class="discreto">Nenhum pagamento registrado.</p>`}
      ${parcelas.length
        ? html`<h3>Parcelas</h3>
            <table class="tabela pg-parcelas">
              <thead><tr><th>Parcela</th><th>Vencimento</th><th class="num">Valor</th><th class="num">Pago</th><th class="num">Falta</th><th>Situação</th></tr></thead>
              <tbody>${parcelas.map(
                (q) => html`<tr class=${q.status}>
                  <td>${q.n}/${q.de}</td><td>${dataBr(q.venc)}</td><td class="num">${moeda(q.valor)}</td>
                  <td class="num">${moeda(q.pago)}</td><td class="num">${moeda(q.falta)}</td>
                  <td><span class="pilula ${q.status === "vencida" ? "atrasado" : ""}">${ROTULO_PARCELA[q.status]}</span></td>
                </tr>`,
              )}</tbody>
            </table>`
        : nothing}
    </section>`;
}

const pidDoBotao = (el: HTMLElement): string => el.closest<HTMLElement>("[data-pid]")?.dataset.pid ?? "";

export const acoesPagamentos = {
  "pg-novo": (el: HTMLElement, ctx: Ctx) => abrirPagamento(ctx, pidDoBotao(el), ""),
  "pg-editar": (el: HTMLElement, ctx: Ctx) => abrirPagamento(ctx, pidDoBotao(el), el.dataset.id ?? ""),
  "pg-excluir": (el: HTMLElement, ctx: Ctx) => excluirPagamento(ctx, pidDoBotao(el), el.dataset.id ?? ""),
  "pg-recibo": (el: HTMLElement, ctx: Ctx) => void recibo(ctx, pidDoBotao(el), el.dataset.id ?? ""),
  "pg-parcelar": (el: HTMLElement, ctx: Ctx) => {
    Object.assign(parc, { pid: pidDoBotao(el), erro: "" });
    ctx.abrirFolha("Parcelar saldo", () => folhaParcelar(ctx));
  },
  "pg-pix": (el: HTMLElement, ctx: Ctx) => {
    const p = ctx.db()?.patients[pidDoBotao(el)];
    if (!p) return;
    parc.pix = codigoPix(ctx.db()!.config, Math.max(0, totaisDoPlano(p.plano).saldo), p.id) ?? "";
    if (!parc.pix) return;
    ctx.programa()?.uso.contar("pix.cobrar");
    ctx.abrirFolha("Pix copia e cola", () => folhaPix(ctx));
  },
};

export const formulariosPagamentos = {
  "pg-salvar": (f: HTMLElement, ctx: Ctx) => salvarPagamento(f as HTMLFormElement, ctx),
  "pg-parcelar": (f: HTMLElement, ctx: Ctx) => parcelar(f as HTMLFormElement, ctx),
};

export const camposPagamentos = {
  "pg-campo": (el: HTMLElement, ctx: Ctx) => {
    const c = el as HTMLInputElement;
    if (c.name === "valor") vista.valor = c.value;
    else if (c.name === "forma") vista.forma = c.value;
    else if (c.name === "parcelas") vista.parcelas = c.value;
    ctx.desenhar();
  },
};
