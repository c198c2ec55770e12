// Turning a colleague's opened request into the clinic's records: a booking becomes a new
// patient "pAg…" and an appointment "ag…"; a cancellation or reschedule changes the appointment
// of its management link. The ticket is checked again here: the service refuses forged and
// replayed ones, but the clinic trusts only its own key.

import { ehObjeto, type Obj } from "../registros/json";
import { dataLocal, ddmm, diaDaSemana, somarDias } from "../registros/relogio";
import { ativo, type Agendamento, type HistAgenda } from "../registros/tipos-agenda";
import { txt, ultimos } from "../registros/valores";
import type { Config } from "../telas/clinica";
import { ocupados, paraMin } from "../telas/agenda/expediente";
import { DURACOES, porData, type AgConf } from "./agendar-livres";

export const MARCADO_POR = "Marcado pelo link de agendamento por ";
export const CONFLITO_PASSOU = "o horário já tinha passado";
export const CONFLITO_OCUPADO = "o horário já estava ocupado ou fora do horário do link";
export const NAO_CONFERIU = "Pedido do colega pelo link que não conferiu: ignorado";
const MAX_HIST = 20;
const MAX_MSGS = 20;
const H = 3_600_000;

/** A request as the service lists it. */
export interface EnvioAg {
  id: string;
  link: string;
  seq: number;
  criado: string;
  tipo: string;
  bilhete: string;
  codigo: string;
  gestao: string;
}

export function lerEnvios(v: unknown): EnvioAg[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter(ehObjeto)
    .map((e) => ({
      id: txt(e.id), link: txt(e.link), seq: typeof e.seq === "number" ? e.seq : 0, criado: txt(e.criado),
      tipo: txt(e.tipo), bilhete: txt(e.bilhete), codigo: txt(e.codigo), gestao: txt(e.gestao),
    }))
    .filter((e) => e.id)
    .sort((a, b) => a.seq - b.seq || (a.criado < b.criado ? -1 : a.criado > b.criado ? 1 : 0));
}

/** The link a request came through, as the page keeps it. */
export interface LinkDoEnvio {
  id: string;
  prof: string;
  /** Still the link in use (not one of the retired). */
  atual: boolean;
  /** A place's link: its id and name. */
  loc?: string;
  locNome?: string;
  conf: AgConf;
}

/** What the importer needs of the clinic's data. */
export interface Base {
  config: Config;
  patients: Record<string, unknown>;
  appts: Record<string, unknown>;
}

const ehInicio = (s: string): boolean => /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}$/.test(s) && !Number.isNaN(paraMin(s.slice(11)));
const inicioMs = (ini: string): number => {
  const [a, m, d] = ini.slice(0, 10).split("-").map(Number);
  return new Date(a!, m! - 1, d!).getTime() + paraMin(ini.slice(11)) * 60_000;
};
const corte = (s: string, n: number): string => [...s].slice(0, n).join("");

interface Aberto {
  paciente: { nome: string; tel: string };
  colega: { nome: string; tel: string };
  motivo: string;
  dente: string;
  perguntas: boolean;
  arquivos: number;
  ini: string;
  dur: unknown;
  tk: string;
  tipo: string;
  gestao: { id: string; kr: string };
}

function lerAberto(v: unknown): Aberto {
  const o = ehObjeto(v) ? v : {};
  const p = ehObjeto(o.paciente) ? o.paciente : {};
  const col = ehObjeto(o.colega) ? o.colega : {};
  const caso = ehObjeto(o.caso) ? o.caso : {};
  const g = ehObjeto(o.gestao) ? o.gestao : {};
  const respostas = Object.keys(caso).filter((k) => k !== "dente" && k !== "anexos");
  return {
    paciente: { nome: txt(p.nome).trim(), tel: txt(p.tel).trim() },
    colega: { nome: txt(col.nome).trim(), tel: txt(col.tel).trim() },
    motivo: txt(o.motivo).trim(),
    dente: txt(caso.dente).trim(),
    perguntas: respostas.length > 0,
    arquivos: Array.isArray(caso.anexos) ? caso.anexos.length : 0,
    ini: txt(o.ini),
    dur: o.dur,
    tk: txt(o.tk),
    tipo: txt(o.tipo),
    gestao: { id: txt(g.id), kr: txt(g.kr) },
  };
}

/** The start and duration whose ticket the caller recomputes; undefined when the start is not one. */
export function inicioEDuracao(aberto: unknown): { ini: string; dur: unknown } | undefined {
  const a = lerAberto(aberto);
  return ehInicio(a.ini) ? { ini: a.ini, dur: a.dur } : undefined;
}

/** Whether the slot of the link's professional is taken by a live appointment other than `fora`. */
function tomado(b: Base, prof: string, ini: string, dur: number, fora?: string): boolean {
  const data = ini.slice(0, 10);
  const porDia = porData(b.appts, b.config);
  const doDia = (d: string): Agendamento[] => (porDia.get(d) ?? []).filter((a) => a.id !== fora);
  const s = paraMin(ini.slice(11));
  return ocupados(b.config, prof, doDia(data), doDia(somarDias(data, -1)), []).some((t) => t.s < s + dur && t.e > s);
}

/** Whether the start lies on the link's grid: an interval's start plus whole slots, inside it. */
function naGrade(c: AgConf, ini: string, dur: number): boolean {
  const data = ini.slice(0, 10);
  if (c.bloq.includes(data)) return false;
  const s = paraMin(ini.slice(11));
  return c.dias[diaDaSemana(data)]!.some((iv) => s >= iv.s && s + dur <= iv.e && (s - iv.s) % c.dur === 0);
}

export type Importacao =
  | { tipo: "descartar" }
  | { tipo: "existe" }
  | { tipo: "importar"; pac?: Obj & { id: string }; appt: Obj & { id: string }; aviso: string; conflito: boolean };

/**
 * A booking: accepted only with a start, the ticket the service listed and the one recomputed
 * (`tkCerto`, for that start and duration) all equal, and the patient's name.
 */
export function agImportar(b: Base, link: LinkDoEnvio, e: EnvioAg, abertoCru: unknown, tkCerto: string, agora: number): Importacao {
  const idAg = `ag${e.id}`;
  const idPac = `pAg${e.id}`;
  if (b.appts[idAg]) return { tipo: "existe" };
  const a = lerAberto(abertoCru);
  if (!ehInicio(a.ini) || !a.tk || a.tk !== e.bilhete || a.tk !== tkCerto || !a.paciente.nome) return { tipo: "descartar" };
  const dur = (DURACOES as readonly number[]).includes(Number(a.dur)) ? Number(a.dur) : link.conf.dur;
  const data = a.ini.slice(0, 10);
  const time = a.ini.slice(11);
  const criado = Date.parse(e.criado);
  const passou = Number.isFinite(criado) && inicioMs(a.ini) < criado;
  const ocupado = tomado(b, link.prof, a.ini, dur) || (link.atual && !naGrade(link.conf, a.ini, dur));
  const conflito = passou || ocupado;
  const colega = corte(a.colega.nome, 80) || "colega";
  const motivo = corte(a.motivo, 60) || "Avaliação";
  const comDente = a.dente ? `, dente ${a.dente}` : "";
  const nome = corte(a.paciente.nome, 100);

  let pac: (Obj & { id: string }) | undefined;
  if (!b.patients[idPac]) {
    pac = {
      id: idPac,
      nome,
      tel: corte(a.paciente.tel, 30),
      created: agora,
      origem: "encaminhamento",
      encaminhado: colega,
      encTel: a.colega.tel,
      anamnese: { queixa: `${MARCADO_POR}${colega}: ${motivo}${comDente}` },
      encQR: {
        codigo: e.codigo, recebido: e.criado, motivo, dente: a.dente, colega, colegaTel: a.colega.tel,
        eid: `ag:${e.id}`, link: `ag:${link.id}`, tk: a.tk, viaLink: true, av_rec: dataLocal(agora),
        avisar: Boolean(a.colega.nome) && !conflito,
      },
    };
  }

  let hist = `${MARCADO_POR}${colega}${a.colega.tel ? ` (${a.colega.tel})` : ""}, protocolo ${e.codigo}: ${motivo}${comDente}`;
  if (a.perguntas || a.arquivos) hist += `. Com perguntas do caso${a.arquivos ? ` (${a.arquivos} arquivo${a.arquivos > 1 ? "s" : ""})` : ""}`;
  if (conflito) hist += `. Conflito: ${passou ? CONFLITO_PASSOU : CONFLITO_OCUPADO}`;
  const appt: Obj & { id: string } = {
    id: idAg, tipo: "consulta", pid: idPac, date: data, time, dur, status: "agendado", proc: motivo,
    created: agora, origem: "link", linkId: link.id, linkTk: a.tk, linkMsgs: [e.id],
    hist: [{ t: agora, a: hist }] satisfies HistAgenda[],
  };
  if (link.prof) appt.prof = link.prof;
  if (a.dente) appt.dente = a.dente;
  if (pac) appt.linkNovo = true;
  if (link.loc) Object.assign(appt, { linkLoc: link.loc, linkLocNome: link.locNome ?? "", local: link.locNome ?? "", linkClin: true });
  if (a.gestao.id) Object.assign(appt, { linkG: a.gestao.id, linkKr: a.gestao.kr });
  if (conflito) appt.linkConflito = passou ? "passou" : "ocupado";
  const aviso = `${conflito ? "Conflito no link: " : "Agendado pelo link: "}${nome}, ${ddmm(data)} às ${time} (por ${colega})`;
  return { tipo: "importar", pac, appt, aviso, conflito };
}

export type Gestao =
  | { tipo: "semConsulta" }
  | { tipo: "feito" }
  | { tipo: "aplicar"; appt: Obj & { id: string }; aviso?: string };

const comEntradas = (a: Obj, textos: string[], agora: number): HistAgenda[] =>
  ultimos([...((Array.isArray(a.hist) ? a.hist : []) as HistAgenda[]), ...textos.map((t) => ({ t: agora, a: t }))], MAX_HIST);

/** A cancellation or reschedule through the booking's management link. */
export function agGestaoImportar(
  b: Base, link: LinkDoEnvio | undefined, e: EnvioAg, abertoCru: unknown, tkCerto: string, agora: number, nomePaciente: (pid: string) => string,
): Gestao {
  const antes = Object.values(b.appts).find((a): a is Agendamento => ehObjeto(a) && a.linkG === e.gestao && Boolean(e.gestao));
  if (!antes) return { tipo: "semConsulta" };
  const msgs = Array.isArray(antes.linkMsgs) ? (antes.linkMsgs as string[]) : [];
  if (msgs.includes(e.id)) return { tipo: "feito" };
  const r: Agendamento = { ...antes, linkMsgs: ultimos([...msgs, e.id], MAX_MSGS) };
  const a = lerAberto(abertoCru);
  const confere =
    a.tipo === e.tipo && a.gestao.id === e.gestao &&
    (e.tipo === "cancelar" || (e.tipo === "remarcar" && ehInicio(a.ini) && a.tk === e.bilhete && a.tk === tkCerto));
  if (!confere) {
    r.hist = comEntradas(r, [NAO_CONFERIU], agora);
    return { tipo: "aplicar", appt: r };
  }
  const colega = corte(a.colega.nome, 80) || "colega";
  const antec = link?.conf.antec ?? 2;
  const criado = Number.isFinite(Date.parse(e.criado)) ? Date.parse(e.criado) : agora;
  const fora = criado > inicioMs(`${antes.date}T${antes.time}`) - antec * H;
  if (fora) r.linkFora = true;
  const paciente = nomePaciente(antes.pid ?? "");

  if (e.tipo === "cancelar") {
    if (ativo(antes.status)) r.status = "desm_pac";
    r.linkDesm = true;
    r.hist = comEntradas(r, [`Desmarcada pelo colega (${colega}) pelo link${fora ? `, fora do prazo de ${antec} h` : ""}`], agora);
    return { tipo: "aplicar", appt: r, aviso: `Desmarcado pelo colega: ${paciente}, ${ddmm(antes.date)} às ${antes.time}` };
  }

  const dur = (DURACOES as readonly number[]).includes(Number(a.dur)) ? Number(a.dur) : antes.dur || link?.conf.dur || 60;
  r.date = a.ini.slice(0, 10);
  r.time = a.ini.slice(11);
  r.dur = dur;
  r.linkRemarc = true;
  const ocupado = tomado(b, antes.prof ?? link?.prof ?? "", a.ini, dur, antes.id) || (link?.atual === true && !naGrade(link.conf, a.ini, dur));
  const textos = [
    `Remarcada pelo colega (${colega}) pelo link: de ${ddmm(antes.date)} às ${antes.time} para ${ddmm(r.date)} às ${r.time}${ocupado ? `. Conflito: ${CONFLITO_OCUPADO}` : ""}`,
  ];
  // the confirmation and a pending reschedule request were for the old time
  delete r.waConf;
  if (r.waRemarcar) {
    delete r.waRemarcar;
    textos.push("Pedido de remarcar resolvido");
  }
  if (antes.status === "confirmado") textos.push("Confirmado → Agendado (remarcada: confirmar de novo)");
  if (antes.status === "confirmado" || !ativo(antes.status)) r.status = "agendado";
  if (ocupado) r.linkConflito = "ocupado";
  else delete r.linkConflito;
  r.hist = comEntradas(r, textos, agora);
  return { tipo: "aplicar", appt: r, aviso: `Remarcado pelo colega: ${paciente}, ${ddmm(r.date)} às ${r.time}` };
}

/** A management request without its appointment is dropped after 48 h, unless a booking of the same link waits. */
export function descartarSemConsulta(e: EnvioAg, pendentes: readonly EnvioAg[], agora: number): boolean {
  const criado = Date.parse(e.criado);
  if (!Number.isFinite(criado) || agora - criado < 48 * H) return false;
  return !pendentes.some((p) => p.tipo === "" && p.gestao === e.gestao);
}
