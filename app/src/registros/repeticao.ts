// Repeating an appointment, a block or a financial entry.

import { comHistorico, type CtxAgenda } from "./agenda-historico";
import { uid, type Aleatorio } from "./ids";
import { ativo, type Agendamento } from "./tipos-agenda";
import type { Financeiro } from "./tipos-fin";

export type Frequencia = "mes" | "semana" | "quinzena";

const TEXTO_FREQ: Record<Frequencia, string> = {
  mes: "todo mês",
  semana: "toda semana",
  quinzena: "a cada 2 semanas",
};

const iso = (ms: number): string => new Date(ms).toISOString().slice(0, 10);

/**
 * The n dates of a repetition, the first being the given one. Monthly
 * repetitions keep the day of the month, or take the last day of a shorter
 * month (the 31st gives the 28th or 29th in February and the 31st again in March).
 */
export function datasRepetidas(inicio: string, n: number, freq: Frequencia): string[] {
  // Without a day to start from there is nothing to repeat; the entry itself stays.
  if (!/^\d{4}-\d\d-\d\d$/.test(inicio)) return [inicio];
  const [a, m, d] = inicio.split("-").map(Number) as [number, number, number];
  return Array.from({ length: Math.max(1, Math.floor(n)) }, (_, i) => {
    if (freq !== "mes") return iso(Date.UTC(a, m - 1, d + i * (freq === "semana" ? 7 : 14)));
    const ultimoDia = new Date(Date.UTC(a, m - 1 + i + 1, 0)).getUTCDate();
    return iso(Date.UTC(a, m - 1 + i, Math.min(d, ultimoDia)));
  });
}

const minutos = (hora: string): number => Number(hora.slice(0, 2)) * 60 + Number(hora.slice(3, 5));

function sobrepoe(a: Agendamento, b: Agendamento): boolean {
  if (a.date !== b.date || !a.time || !b.time) return false;
  if (a.prof !== b.prof && a.prof !== "*" && b.prof !== "*") return false;
  const ia = minutos(a.time);
  const ib = minutos(b.time);
  return ia < ib + b.dur && ib < ia + a.dur;
}

export interface Ocupacao {
  agenda: Record<string, Agendamento>;
  /** Google busy time of the professional at that slot. */
  ocupadoGoogle?: (prof: string, date: string, time: string, dur: number) => boolean;
}

export interface Repeticao {
  criados: Agendamento[];
  /** Copies that fall on a live appointment or on busy time of the same professional. */
  conflitos: Agendamento[];
}

export function repetirAgendamento(
  novo: Agendamento,
  n: number,
  freq: Frequencia,
  ctx: CtxAgenda & { aleatorio?: Aleatorio },
  ocupacao: Ocupacao,
): Repeticao {
  const serie = uid("r", ctx.agora, ctx.aleatorio);
  const base = novo.created ?? ctx.agora;
  const entrada = { t: ctx.agora, a: `Repetida ${n} vezes (${TEXTO_FREQ[freq]})` };
  const criados = datasRepetidas(novo.date, n, freq).map((date, i) => {
    const copia: Agendamento = {
      ...novo,
      // The id carries the copy's own creation time, so copies made in the same
      // millisecond never share one.
      id: i === 0 ? novo.id : uid("a", base + i, ctx.aleatorio),
      created: base + i,
      date,
      serie,
      hist: [],
    };
    const feito = comHistorico(undefined, copia, ctx);
    return { ...feito, hist: [...(feito.hist ?? []), entrada] };
  });
  const vivos = Object.values(ocupacao.agenda).filter((a) => ativo(a.status));
  const conflitos = criados.filter(
    (c) =>
      vivos.some((a) => a.id !== c.id && sobrepoe(a, c)) ||
      (ocupacao.ocupadoGoogle?.(c.prof ?? "", c.date, c.time, c.dur) ?? false),
  );
  return { criados, conflitos };
}

/**
 * Monthly copies of a financial entry. Each repeated income waits for its
 * own service invoice; repeated expenses after the first start unpaid.
 */
export function repetirFinanceiro(f: Financeiro, n: number, agora: number, aleatorio?: Aleatorio): Financeiro[] {
  return datasRepetidas(f.data ?? "", n, "mes").map((data, i) => {
    if (i === 0) return f;
    const copia: Financeiro = { ...f, id: uid("f", agora + i, aleatorio), data };
    if (copia.tipo === "receita") copia.nota = { st: "pendente" };
    else {
      copia.pago = false;
      delete copia.venc;
    }
    return copia;
  });
}
