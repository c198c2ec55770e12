// Which chart is open and on which tab; any screen opens a chart through here.

import { quemRegistra } from "../../registros/auditoria";
import type { Paciente } from "../../registros/tipos-paciente";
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

/** Saves the patient now, or (while the user types) after a quiet moment. */
export function salvarPaciente(ctx: Ctx, p: Paciente, logo = false): void {
  if (logo) ctx.salvarLogo("patients", p);
  else ctx.salvar("patients", p);
}

export function fecharFicha(ctx: Ctx): void {
  ficha.id = "";
  ctx.desenhar();
}
