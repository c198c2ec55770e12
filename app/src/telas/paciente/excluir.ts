// "Excluir prontuário": what the chart takes with it (its future appointments), what stays
// (past appointments, which the agenda names "Paciente sem cadastro", and the financial entries
// with their "pid"), the access-log event, and the undo that puts back the same records.

import { html, nothing } from "lit-html";

import { quemRegistra } from "../../registros/auditoria";
import { dataBr, dataLocal } from "../../registros/relogio";
import { ativo, type Agendamento } from "../../registros/tipos-agenda";
import type { Paciente } from "../../registros/tipos-paciente";
import type { Registro } from "../../servidor/gravar";
import { avisarDesfazer, type Ctx } from "../tela";
import { fecharFicha } from "./estado";

/** The members of a chart the reception never sees: a chart holding any stays on a reception's delete. */
const CLINICOS = ["teeth", "evol", "anamnese", "anamAssin", "perio", "exames", "tomos", "tomoTpl", "rx", "rxFora", "midias", "posts", "fichas", "registro"];

const cheio = (v: unknown): boolean =>
  v !== undefined && v !== null && (Array.isArray(v) ? v.length > 0 : typeof v === "object" ? Object.keys(v).length > 0 : String(v).trim() !== "");

/** Whether the chart holds clinical content; a budget document is not clinical. */
export function temClinico(p: Paciente): boolean {
  if (CLINICOS.some((k) => cheio(p[k]))) return true;
  return ["docs", "fpLinks"].some((k) => Array.isArray(p[k]) && (p[k] as unknown[]).some((d) => (d as { tipo?: unknown } | null)?.tipo !== "orcamento"));
}

/** The live appointments of the patient from now on: they go with the chart. */
export function consultasFuturas(pid: string, appts: Readonly<Record<string, Agendamento>>, agora: number): Agendamento[] {
  const hoje = dataLocal(agora);
  const d = new Date(agora);
  const hora = `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
  return Object.values(appts)
    .filter((a) => a.pid === pid && ativo(a.status) && (a.date > hoje || (a.date === hoje && a.time >= hora)))
    .sort((a, b) => (a.date + a.time).localeCompare(b.date + b.time));
}

const n = (v: unknown): number => (Array.isArray(v) ? v.length : 0);
const contar = (q: number, um: string, varios: string): string => (q ? `${q} ${q === 1 ? um : varios}` : "");

/** What the chart holds, in words, for the confirmation. */
export function conteudoDoProntuario(p: Paciente): string[] {
  const plano = p.plano ?? {};
  return [
    contar(n(p.docs), "documento", "documentos"),
    contar(n(p.rx) + n(p.exames) + n(p.midias), "imagem ou exame", "imagens e exames"),
    contar(n(plano.itens), "item do plano", "itens do plano"),
    contar(n(plano.pagamentos), "pagamento", "pagamentos"),
  ].filter(Boolean);
}

const vista = { pid: "" };

/** The button and, after it, the confirmation; undefined on a reception login for a chart with clinical content. */
export function secaoExcluir(ctx: Ctx, p: Paciente) {
  if (ctx.papel() === "recepcao" && temClinico(p)) return nothing;
  if (vista.pid !== p.id) return html`<div class="botoes"><button type="button" class="perigo" data-act="pac-excluir" data-pid=${p.id}>Excluir prontuário</button></div>`;
  const tem = conteudoDoProntuario(p);
  const futuras = consultasFuturas(p.id, ctx.db()!.appts, ctx.agora());
  return html`<div class="painel perigo" role="alert">
    <p><b>Excluir o prontuário de ${p.nome}?</b></p>
    <p>${tem.length ? `O prontuário tem ${tem.join(", ")}: tudo sai com ele.` : "O prontuário não tem documentos, imagens, plano nem pagamentos."}</p>
    ${futuras.length
      ? html`<p>Saem também as consultas marcadas:</p><ul>${futuras.map((a) => html`<li>${dataBr(a.date)} às ${a.time}${a.proc ? ` · ${a.proc}` : ""}</li>`)}</ul>`
      : nothing}
    <p class="discreto">As consultas passadas ficam na agenda e os lançamentos do financeiro continuam.</p>
    <div class="botoes">
      <button type="button" class="perigo" data-act="pac-excluir-sim" data-pid=${p.id}>Excluir</button>
      <button type="button" data-act="pac-excluir-nao">Cancelar</button>
    </div>
  </div>`;
}

function excluir(ctx: Ctx, pid: string): void {
  const db = ctx.db();
  const p = db?.patients[pid];
  vista.pid = "";
  if (!db || !p || (ctx.papel() === "recepcao" && temClinico(p))) return;
  const futuras = consultasFuturas(pid, db.appts, ctx.agora());
  ctx.apagarVarios("appts", futuras.map((a) => a.id));
  ctx.apagar("patients", pid);
  const login = ctx.login();
  ctx.anotarAcesso({ acao: "excluiu", pid, o: p.nome, quem: quemRegistra(login), papel: login.papel, u: login.usuario });
  fecharFicha(ctx);
  avisarDesfazer(ctx, `Prontuário de ${p.nome} excluído.`, () => {
    // the very records that left, under their ids: no audit entry of the putting back
    ctx.salvarVarios("patients", [p as unknown as Registro], { semAuditoria: true });
    if (futuras.length) ctx.salvarVarios("appts", futuras as unknown as Registro[]);
  });
}

export const ACOES_EXCLUIR = {
  "pac-excluir": (el: HTMLElement, ctx: Ctx) => {
    vista.pid = el.dataset.pid ?? "";
    ctx.desenhar();
  },
  "pac-excluir-nao": (_el: HTMLElement, ctx: Ctx) => {
    vista.pid = "";
    ctx.desenhar();
  },
  "pac-excluir-sim": (el: HTMLElement, ctx: Ctx) => excluir(ctx, el.dataset.pid ?? ""),
};
