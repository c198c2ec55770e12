// The health-receipt file of the "Financeiro" tab: per professional and period, the batch file
// for the Federal Revenue's import, with the payments it holds marked until the user says the
// batch was imported (a marked payment never goes into a second file).

import { html, nothing } from "lit-html";

import { rsauGerar, type Pendente } from "../algoritmos/receita-saude";
import { ehObjeto } from "../registros/json";
import { dataBr, dataLocal } from "../registros/relogio";
import type { Paciente, Pagamento } from "../registros/tipos-paciente";
import { txt } from "../registros/valores";
import { nomeCurto, profsDaClinica } from "./clinica";
import { baixarArquivo, linhaDeErro } from "./partes";
import type { Ctx } from "./tela";

const vista = { prof: "", de: "", ate: "", erro: "", pendentes: [] as Pendente[] };

const ultimoDiaDoMes = (mes: string): string => `${mes}-${String(new Date(Number(mes.slice(0, 4)), Number(mes.slice(5, 7)), 0).getDate()).padStart(2, "0")}`;

/** The batches still waiting for their import: id, date made and how many receipts. */
function lotesAbertos(pacientes: Iterable<Paciente>): { lote: string; ger: string; n: number }[] {
  const r = new Map<string, { lote: string; ger: string; n: number }>();
  for (const p of pacientes)
    for (const g of p.plano?.pagamentos ?? []) {
      if (!ehObjeto(g.rs) || g.rs.st !== "lote") continue;
      const lote = txt(g.rs.lote);
      const x = r.get(lote) ?? { lote, ger: txt(g.rs.ger), n: 0 };
      x.n++;
      r.set(lote, x);
    }
  return [...r.values()].sort((a, b) => (a.lote < b.lote ? -1 : 1));
}

/** Every payment of a batch (or the listed ones) changed by `f`, saved patient by patient. */
function mudarPagamentos(ctx: Ctx, deste: (p: Paciente, g: Pagamento) => Pagamento | undefined): void {
  const mudados: Paciente[] = [];
  for (const p of Object.values(ctx.db()!.patients)) {
    let mudou = false;
    const pagamentos = (p.plano?.pagamentos ?? []).map((g) => {
      const novo = deste(p, g);
      if (!novo) return g;
      mudou = true;
      return novo;
    });
    if (mudou) mudados.push({ ...p, plano: { ...p.plano, pagamentos } });
  }
  if (mudados.length) ctx.salvarVarios("patients", mudados);
}

export function secaoReceitaSaude(ctx: Ctx, mes: string) {
  const db = ctx.db()!;
  const profs = profsDaClinica(db.config);
  const lotes = lotesAbertos(Object.values(db.patients));
  return html`<section class="painel" aria-labelledby="fin-rs">
    <h2 id="fin-rs">Receita Saúde</h2>
    <form class="formulario" data-form="fin-rs" autocomplete="off" aria-label="Arquivo da Receita Saúde">
      <div class="campos">
        ${profs.length > 1
          ? html`<label>Profissional <select name="prof">${profs.map((q) => html`<option value=${q.id} ?selected=${q.id === vista.prof}>${nomeCurto(q)}</option>`)}</select></label>`
          : nothing}
        <label>De <input name="de" type="date" required value=${vista.de || `${mes}-01`} /></label>
        <label>Até <input name="ate" type="date" required value=${vista.ate || ultimoDiaDoMes(mes)} /></label>
      </div>
      ${linhaDeErro(vista.erro)}
      <button type="submit">Gerar arquivo</button>
    </form>
    ${vista.pendentes.length
      ? html`<h3>Ficaram de fora</h3>
          <ul>${vista.pendentes.map((x) => html`<li>${x.paciente}, ${dataBr(x.data)}: falta ${x.falta.join(", ")}</li>`)}</ul>`
      : nothing}
    ${lotes.length
      ? html`<h3>Arquivos aguardando a importação</h3>
          <ul>${lotes.map(
            (l) => html`<li>${l.n === 1 ? "1 recibo" : `${l.n} recibos`}, gerado em ${dataBr(l.ger)}
              <button class="pequeno" data-act="fin-rs-importado" data-lote=${l.lote}>Já importei na Receita</button></li>`,
          )}</ul>`
      : nothing}
  </section>`;
}

export const acoesReceitaSaude = {
  "fin-rs-importado": (el: HTMLElement, ctx: Ctx) => {
    const lote = el.dataset.lote ?? "";
    mudarPagamentos(ctx, (_p, g) => (ehObjeto(g.rs) && g.rs.lote === lote && g.rs.st === "lote" ? { ...g, rs: { ...g.rs, st: "importado" } } : undefined));
    ctx.desenhar();
  },
};

export const formulariosReceitaSaude = {
  "fin-rs": (f: HTMLElement, ctx: Ctx) => {
    const db = ctx.db()!;
    const d = new FormData(f as HTMLFormElement);
    const profs = profsDaClinica(db.config);
    vista.prof = String(d.get("prof") ?? profs[0]?.id ?? "");
    vista.de = String(d.get("de") ?? "");
    vista.ate = String(d.get("ate") ?? "");
    const prof = profs.find((q) => q.id === vista.prof);
    const agora = ctx.agora();
    const r = prof
      ? rsauGerar({ prof, unicoProfissional: profs.length === 1, pacientes: Object.values(db.patients), de: vista.de, ate: vista.ate, hoje: dataLocal(agora), agoraMs: agora })
      : { erro: "Cadastre o profissional em Configurações." };
    if ("erro" in r) {
      vista.erro = r.erro;
      vista.pendentes = [];
      return ctx.desenhar();
    }
    vista.erro = r.marcas.length ? "" : "Nenhum pagamento pronto para o arquivo neste período.";
    vista.pendentes = r.pendentes;
    if (r.marcas.length) {
      baixarArquivo(r.nome, new Blob([r.texto], { type: "text/csv" }));
      const marca = new Map(r.marcas.map((m) => [`${m.paciente} ${m.pagamento}`, m.rs]));
      mudarPagamentos(ctx, (p, g) => {
        const rs = marca.get(`${p.id} ${g.id ?? ""}`);
        return rs ? { ...g, rs } : undefined;
      });
      ctx.avisar(`Arquivo salvo em Downloads: ${r.nome}`, 5000);
    }
    ctx.desenhar();
  },
};
