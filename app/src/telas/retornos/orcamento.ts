// A patient's budget inside the treatment plan: which items are open, its amount and start, its
// stage (open, in conversation), and the follow-up actions as plain changes of the patient,
// each with its history event and audit entry. Nothing here touches the page.

import { ehObjeto } from "../../registros/json";
import { regAgora } from "../../registros/relogio";
import type { Paciente, PlanoItem, RegEntrada } from "../../registros/tipos-paciente";
import { centavos } from "../formato";
import { criadoDe, ehData } from "./regras";

export const MOTIVOS_PERDA = {
  preco: "Preço",
  outro_prof: "Foi para outro profissional",
  adiou: "Vai pensar ou adiou",
  sem_resp: "Não respondeu",
  nao_precisa: "Não precisa mais",
  outro: "Outro",
} as const;
export type MotivoPerda = keyof typeof MOTIVOS_PERDA;

export const MAX_HIST = 80;
export const MAX_OBS = 140;

export type Etapa = "" | "aberto" | "conversa";
export const ROTULO_ETAPA: Record<Etapa | "perdido" | "aprovado", string> = {
  "": "Sem orçamento",
  aberto: "Em aberto",
  conversa: "Em conversa",
  perdido: "Perdido",
  aprovado: "Aprovado",
};

export interface Orcamento {
  itens: PlanoItem[];
  /** Cents. */
  valor: number;
  /** Earliest creation date among the open items; empty when none has one. */
  desde: string;
  etapa: Etapa;
  /** The agreed contact date in the conversation stage. */
  contato: string;
  obs: string;
}

export const aberto = (i: PlanoItem): boolean => i.status === "proposto" && !i.perdido;
const oeDe = (p: Paciente): Record<string, unknown> => (ehObjeto(p.plano?.oe) ? p.plano.oe : {});

export function orcamentoDe(p: Paciente): Orcamento {
  const itens = (p.plano?.itens ?? []).filter(aberto);
  const valor = itens.reduce((s, i) => s + centavos(i.valor), 0);
  const datas = itens.map(criadoDe).filter(Boolean).sort();
  const oe = oeDe(p);
  const desdeOe = typeof oe.desde === "string" ? oe.desde : "";
  const conversa =
    itens.length > 0 && oe.etapa === "conversa" && ehData(oe.contato) && itens.some((i) => !criadoDe(i) || (!!desdeOe && criadoDe(i) <= desdeOe));
  return {
    itens,
    valor,
    desde: datas[0] ?? "",
    etapa: conversa ? "conversa" : itens.length ? "aberto" : "",
    contato: conversa ? (oe.contato as string) : "",
    obs: conversa && typeof oe.obs === "string" ? oe.obs : "",
  };
}

/** "Restauração do 36, Canal do 46". */
export const textoDosItens = (itens: readonly PlanoItem[]): string => itens.map((i) => (i.dente ? `${i.proc} do ${i.dente}` : i.proc)).join(", ");

export interface Quem {
  agora: number;
  quem: string;
}

const quemDe = (quem: string): { quem?: string } => (quem ? { quem } : {});

/** The patient with the event appended to "oe"."hist" (the last 80) and the audit entry. */
function comEvento(p: Paciente, oe: Record<string, unknown>, ev: Record<string, unknown>, de: string, para: string, q: Quem): Paciente {
  const t = regAgora(q.agora);
  const hist = [...(Array.isArray(oe.hist) ? oe.hist : []), { t, ...quemDe(q.quem), ...ev }].slice(-MAX_HIST);
  const reg: RegEntrada = { t, c: "Orçamento", de, para, ...quemDe(q.quem) };
  return { ...p, plano: { ...(p.plano ?? {}), oe: { ...oe, hist } }, registro: [...(p.registro ?? []), reg] };
}

const semConversa = (oe: Record<string, unknown>): Record<string, unknown> => {
  const { etapa: _e, contato: _c, desde: _d, obs: _o, ...resto } = oe;
  return resto;
};

/** "Falei com o paciente": the next contact is agreed for `contato` (today or later). */
export function falei(p: Paciente, contato: string, obs: string, hoje: string, q: Quem): Paciente {
  const o = orcamentoDe(p);
  const nota = obs.trim().slice(0, MAX_OBS);
  const oe = { ...oeDe(p), etapa: "conversa", contato: contato < hoje ? hoje : contato, desde: hoje, obs: nota };
  if (!nota) delete (oe as Record<string, unknown>).obs;
  const para = `Em conversa: retomar em ${contato.split("-").reverse().join("/")}${nota ? ` (${nota})` : ""}`;
  return comEvento(p, oe, { ev: "conversa", contato: oe.contato, obs: nota || undefined }, ROTULO_ETAPA[o.etapa], para, q);
}

/** "Perdido": every open item joins one lost budget. */
export function perder(p: Paciente, motivo: MotivoPerda, obs: string, hoje: string, pd: string, q: Quem): Paciente {
  const o = orcamentoDe(p);
  if (!o.itens.length) return p;
  const nota = obs.trim().slice(0, MAX_OBS);
  const perdido: NonNullable<PlanoItem["perdido"]> = { id: pd, em: hoje, motivo };
  if (nota) perdido.obs = nota;
  const abertos = new Set(o.itens);
  const itens = (p.plano?.itens ?? []).map((i) => (abertos.has(i) ? { ...i, perdido } : i));
  const base: Paciente = { ...p, plano: { ...(p.plano ?? {}), itens } };
  const ev = { ev: "perdido", pd, motivo, obs: nota || undefined, n: o.itens.length, valor: o.valor / 100, itens: textoDosItens(o.itens) };
  return comEvento(base, semConversa(oeDe(p)), ev, ROTULO_ETAPA[o.etapa], `Perdido: ${MOTIVOS_PERDA[motivo]}`, q);
}

/** "Reabrir": the items of the lost budget `pd` are open again. */
export function reabrir(p: Paciente, pd: string, q: Quem): Paciente {
  const itens = (p.plano?.itens ?? []).map((i) => {
    if (i.perdido?.id !== pd) return i;
    const { perdido: _p, ...resto } = i;
    return resto as PlanoItem;
  });
  const base: Paciente = { ...p, plano: { ...(p.plano ?? {}), itens } };
  return comEvento(base, oeDe(p), { ev: "reaberto", pd }, ROTULO_ETAPA.perdido, ROTULO_ETAPA.aberto, q);
}

/** "Aprovar todos": every open item approved; the approval date and event come with the save. */
export function aprovarTodos(p: Paciente, q: Quem): Paciente {
  const o = orcamentoDe(p);
  const abertos = new Set(o.itens);
  const itens = (p.plano?.itens ?? []).map((i) => (abertos.has(i) ? { ...i, status: "aprovado" as const } : i));
  const reg: RegEntrada = { t: regAgora(q.agora), c: "Orçamento", de: ROTULO_ETAPA[o.etapa], para: ROTULO_ETAPA.aprovado, ...quemDe(q.quem) };
  return { ...p, plano: { ...(p.plano ?? {}), itens }, registro: [...(p.registro ?? []), reg] };
}

/**
 * What every save of a patient adds to the plan: items that left "proposto" lose "perdido" and,
 * when newly approved, get "aprovEm" and one "aprovado" event; an item back to "proposto" loses
 * "aprovEm"; a conversation with no open item left is cleared. `assinado`: a budget document's
 * patient signature arrived in this save.
 */
export function aoSalvar(antes: Paciente | undefined, p: Paciente, hoje: string, q: Quem, assinado = false): Paciente {
  const eram = new Map((antes?.plano?.itens ?? []).map((i) => [i.id, i]));
  const novos: PlanoItem[] = [];
  let mudou = false;
  const itens = (p.plano?.itens ?? []).map((i) => {
    if (i.status === "proposto") {
      if (i.aprovEm === undefined) return i;
      mudou = true;
      const { aprovEm: _a, ...r } = i;
      return r as PlanoItem;
    }
    const velho = i.id ? eram.get(i.id) : undefined;
    if (velho?.status !== "proposto") return i;
    mudou = true;
    const { perdido: _p, ...r } = i;
    // the status choice may have dated it already; the event is still this save's
    if (!velho.aprovEm) {
      r.aprovEm ??= hoje;
      novos.push(r as PlanoItem);
    }
    return r as PlanoItem;
  });
  if (!mudou) return limparConversa(p);
  let oe = oeDe(p);
  if (novos.length) {
    const quem = assinado ? "Paciente, pela assinatura no celular" : q.quem;
    const ev = { ev: "aprovado", n: novos.length, valor: novos.reduce((s, i) => s + centavos(i.valor), 0) / 100, itens: textoDosItens(novos) };
    oe = { ...oe, hist: [...(Array.isArray(oe.hist) ? oe.hist : []), { t: regAgora(q.agora), ...quemDe(quem), ...ev }].slice(-MAX_HIST) };
  }
  return limparConversa({ ...p, plano: { ...(p.plano ?? {}), itens, ...(novos.length ? { oe } : {}) } });
}

function limparConversa(p: Paciente): Paciente {
  const oe = oeDe(p);
  return oe.etapa === "conversa" && !(p.plano?.itens ?? []).some(aberto) ? { ...p, plano: { ...(p.plano ?? {}), oe: semConversa(oe) } } : p;
}

/** "Desfazer": the plan items and follow-up state from before the action, with the history kept and one more event. */
export function desfazer(atual: Paciente, antes: Paciente, q: Quem): Paciente {
  const oe = oeDe(antes);
  const historico = Array.isArray(oeDe(atual).hist) ? (oeDe(atual).hist as unknown[]) : [];
  const hist = [...historico, { t: regAgora(q.agora), ...quemDe(q.quem), ev: "desfeito" }].slice(-MAX_HIST);
  return { ...atual, plano: { ...(atual.plano ?? {}), itens: antes.plano?.itens ?? [], oe: { ...oe, hist } } };
}
