// Which chart is open and on which tab; any screen opens a chart through here.

import { quemRegistra } from "../../registros/auditoria";
import { dataLocal } from "../../registros/relogio";
import type { Paciente } from "../../registros/tipos-paciente";
import { aoSalvar } from "../retornos/orcamento";
import type { Ctx } from "../tela";

export const ficha = { id: "", aba: "dados" };

/** The id of the patient whose chart (or button) holds the element: it carries "data-pid". */
export const pidDe = (el: Element): string => el.closest<HTMLElement>("[data-pid]")?.dataset.pid ?? "";

/** The patient whose chart holds the element. */
export function pacienteDe(ctx: Ctx, el: Element): Paciente | undefined {
  return ctx.db()?.patients[pidDe(el)];
}

/** Opens the patient's chart (on the given tab) and notes it in the access log. */
export function abrirFicha(ctx: Ctx, id: string, aba?: string): void {
  const p = ctx.db()?.patients[id];
  if (!p) return;
  ficha.id = id;
  if (aba) ficha.aba = aba;
  const login = ctx.login();
  ctx.anotarAcesso({ acao: "abriu", pid: id, nome: p.nome, quem: quemRegistra(login), papel: login.papel, u: login.usuario });
  ctx.irPara("pacientes");
  document.getElementById("app")?.scrollTo?.(0, 0);
  window.scrollTo(0, 0);
}

/** A budget document's patient signature arrived between the two versions. */
function assinaturaNova(antes: Paciente | undefined, p: Paciente): boolean {
  const assinados = new Set((antes?.docs ?? []).filter((d) => d.assinPac).map((d) => d.id));
  return (p.docs ?? []).some((d) => d.tipo === "orcamento" && d.assinPac && !assinados.has(d.id));
}

/**
 * Saves the patient now, or (while the user types) after a quiet moment; the budget follow-up
 * of the plan (approval dates and events, a finished conversation) comes with every save.
 */
export function salvarPaciente(ctx: Ctx, p: Paciente, logo = false): void {
  const antes = ctx.db()?.patients[p.id];
  const q = { agora: ctx.agora(), quem: quemRegistra(ctx.login()) ?? "" };
  const r = aoSalvar(antes, p, dataLocal(ctx.agora()), q, assinaturaNova(antes, p));
  if (logo) ctx.salvarLogo("patients", r);
  else ctx.salvar("patients", r);
}

export function fecharFicha(ctx: Ctx): void {
  ficha.id = "";
  ctx.desenhar();
}
