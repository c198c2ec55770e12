// The agenda as the screens read and change it: derived lists kept in the memo, and every
// save of an appointment with its history entries.

import type { Fatiador } from "../../casca/fatias";
import type { CtxAgenda } from "../../registros/agenda-historico";
import { comHistorico } from "../../registros/agenda-historico";
import { ddmm, somarDias } from "../../registros/relogio";
import { ativo, type Agendamento } from "../../registros/tipos-agenda";
import { nomeCurto, profPorId, profsDaClinica } from "../clinica";
import { avisarDesfazer, type Ctx } from "../tela";
import { aindaPorVir, expedienteDoDia, intervaloDe, livres, ocupaDe, ocupados } from "./expediente";
import { ocupadoGoogle } from "./google";
import { porDia, porDiaEmFatias, porPaciente, umDia } from "./indice";

const VAZIO: Agendamento[] = [];

const depsAgenda = (ctx: Ctx): [Record<string, Agendamento>, number] => [ctx.db()?.appts ?? {}, ctx.versao("appts")];

export function agendaPorDia(ctx: Ctx): Map<string, Agendamento[]> {
  const deps = depsAgenda(ctx);
  return ctx.memo.pegar("agenda-por-dia", deps, () => porDia(deps[0]));
}

export const doDia = (ctx: Ctx, data: string): Agendamento[] => agendaPorDia(ctx).get(data) ?? VAZIO;

/**
 * One date's list without waiting for the whole agenda by day (the home screen shows today
 * only): taken from it when it is ready, else from one pass over the appointments.
 */
export function soDoDia(ctx: Ctx, data: string): Agendamento[] {
  const deps = depsAgenda(ctx);
  const todo = ctx.memo.ja<Map<string, Agendamento[]>>("agenda-por-dia", deps);
  if (todo) return todo.valor.get(data) ?? VAZIO;
  return ctx.memo.pegar(`agenda-do-dia-${data}`, deps, () => umDia(deps[0], data));
}

/** The agenda by day made between frames, for the agenda's screens to find ready; nothing when it already is. */
export async function prepararAgendaPorDia(ctx: Ctx, f: Fatiador): Promise<void> {
  const deps = depsAgenda(ctx);
  if (ctx.memo.ja("agenda-por-dia", deps)) return;
  const mesmos = (): boolean => depsAgenda(ctx).every((x, i) => x === deps[i]);
  const r = await porDiaEmFatias(deps[0], f, mesmos);
  if (r && mesmos()) ctx.memo.guardar("agenda-por-dia", deps, r);
}

/** What an appointment goes by: the block's reason, or the patient's name. */
export const nomeNaAgenda = (ctx: Ctx, a: Agendamento): string =>
  a.tipo === "bloqueio" ? a.titulo || "Bloqueio" : (ctx.db()?.patients[a.pid ?? ""]?.nome ?? "Paciente sem cadastro");

/** Each patient's appointments, newest first. */
export function consultasDoPaciente(ctx: Ctx, pid: string): Agendamento[] {
  const appts = ctx.db()?.appts ?? {};
  return ctx.memo.pegar("agenda-por-paciente", [appts, ctx.versao("appts")], () => porPaciente(appts)).get(pid) ?? VAZIO;
}

export function ctxAgenda(ctx: Ctx): CtxAgenda {
  const config = ctx.db()?.config ?? {};
  return {
    agora: ctx.agora(),
    variosProfs: profsDaClinica(config).length > 1,
    nomeCurto: (id) => nomeCurto(profPorId(config, id)),
  };
}

/** Saves the appointment with its history; answers the record saved. */
export function salvarConsulta(ctx: Ctx, antes: Agendamento | undefined, depois: Agendamento): Agendamento {
  const r = comHistorico(antes, depois, ctxAgenda(ctx));
  ctx.salvar("appts", r);
  return r;
}

/**
 * The professional's free start times on a date from now on for a slot of `dur` minutes, one
 * every `grade` minutes (by default the slot's length); `fora` is an appointment that does not
 * count (the one being edited).
 */
export function livresDoDia(ctx: Ctx, data: string, prof: string, dur: number, fora = "", grade = dur): number[] {
  const config = ctx.db()?.config ?? {};
  const sem = (lista: Agendamento[]): Agendamento[] => (fora ? lista.filter((a) => a.id !== fora) : lista);
  const tomados = ocupados(config, prof, sem(doDia(ctx, data)), sem(doDia(ctx, somarDias(data, -1))), ocupadoGoogle(config, prof, data));
  return livres(expedienteDoDia(config, prof, data), tomados, dur, aindaPorVir(data, ctx.agora()), grade);
}

/** The live appointments of the same professional that the slot would overlap. */
export function choques(ctx: Ctx, a: Agendamento): Agendamento[] {
  if (!a.date || !a.time || !ativo(a.status)) return [];
  const unico = profsDaClinica(ctx.db()?.config ?? {}).length <= 1;
  const iv = intervaloDe(a);
  return doDia(ctx, a.date).filter((b) => {
    if (b.id === a.id || !ocupaDe(b, a.prof ?? "", unico) || (a.prof === "*" && !ocupaDe(b, b.prof ?? "", true))) return false;
    const ib = intervaloDe(b);
    return ib.s < iv.e && ib.e > iv.s;
  });
}

/** Moves an appointment to another day, time or professional; the toast offers to undo it. */
export function moverConsulta(ctx: Ctx, a: Agendamento, date: string, time: string, prof = a.prof): void {
  if (a.date === date && a.time === time && a.prof === prof) return;
  const antes = ctx.db()?.appts[a.id];
  if (!antes) return;
  const movida = salvarConsulta(ctx, antes, { ...antes, date, time, prof });
  const nome = movida.tipo === "bloqueio" ? movida.titulo || "Bloqueio" : ctx.db()?.patients[movida.pid ?? ""]?.nome ?? "Consulta";
  const choca = choques(ctx, movida);
  const aviso = `${nome}: remarcada para ${ddmm(date)} às ${time}.${choca.length ? " Atenção: o novo horário já está ocupado por outro atendimento." : ""}`;
  avisarDesfazer(ctx, aviso, () => {
    const agora = ctx.db()?.appts[a.id];
    if (agora) salvarConsulta(ctx, agora, { ...agora, date: antes.date, time: antes.time, prof: antes.prof });
  });
  ctx.desenhar();
}
