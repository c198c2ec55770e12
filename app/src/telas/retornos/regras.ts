// The recall rows (which procedure asks for a return after how long), how a visit's procedure is
// matched to one, the recall periods the clinic chose, and the date and duration texts of the
// list. Dates are YYYY-MM-DD texts counted on the calendar, never through local-time
// milliseconds: a span across an old daylight-saving change must not lose a day.

import { ehObjeto } from "../../registros/json";
import { diasEntre } from "../../registros/relogio";
import { GRUPOS_PROCEDIMENTOS } from "../agenda/procedimentos";
import { normalizarBusca } from "../pacientes/busca";

export type Area = "Periodontia" | "Implantodontia" | "Prótese" | "Dentística" | "Cirurgia" | "Clínica geral";

export const CODIGO_AREA: Readonly<Record<Area, string>> = {
  Periodontia: "perio",
  Implantodontia: "implante",
  Prótese: "protese",
  Dentística: "dentistica",
  Cirurgia: "cirurgia",
  "Clínica geral": "geral",
};

export interface LinhaRetorno {
  proc: string;
  area: Area;
  meses: number;
  motivo: string;
  agenda: string;
  desde: string;
}

const L = (proc: string, area: Area, meses: number, motivo: string, agenda: string, desde: string): LinhaRetorno => ({ proc, area, meses, motivo, agenda, desde });
const PROT = "revisão da prótese";
const CIR = "revisão da cirurgia";

export const LINHAS_RETORNO: readonly LinhaRetorno[] = [
  L("Raspagem/profilaxia", "Periodontia", 6, "limpeza", "Raspagem/profilaxia", "da última limpeza"),
  L("Tratamento periodontal", "Periodontia", 3, "manutenção periodontal", "Manutenção periodontal", "do tratamento da gengiva"),
  L("Manutenção periodontal", "Periodontia", 3, "manutenção periodontal", "Manutenção periodontal", "da última manutenção periodontal"),
  L("Implante", "Implantodontia", 12, "revisão do implante", "Retorno", "do implante"),
  L("Reabertura do implante", "Implantodontia", 0, "revisão do implante", "Retorno", "da reabertura do implante"),
  L("Prótese sobre implante", "Implantodontia", 12, "revisão do implante", "Retorno", "da prótese sobre implante"),
  L("Prótese fixa", "Prótese", 0, PROT, "Retorno", "da prótese"),
  L("Coroa protética", "Prótese", 0, PROT, "Retorno", "da coroa"),
  L("Ponte fixa", "Prótese", 0, PROT, "Retorno", "da ponte"),
  L("Prótese removível", "Prótese", 0, PROT, "Retorno", "da prótese"),
  L("Reabilitação protética", "Prótese", 0, PROT, "Retorno", "da prótese"),
  L("Cimentação", "Prótese", 0, PROT, "Retorno", "da cimentação da prótese"),
  L("Restauração", "Dentística", 0, "revisão das restaurações", "Retorno", "da restauração"),
  L("Clareamento", "Dentística", 0, "manutenção do clareamento", "Clareamento", "do clareamento"),
  L("Faceta", "Dentística", 0, "revisão das facetas", "Retorno", "das facetas"),
  L("Selante", "Dentística", 0, "revisão dos selantes", "Retorno", "dos selantes"),
  L("Exodontia", "Cirurgia", 0, CIR, "Retorno", "da extração"),
  L("Exodontia de siso", "Cirurgia", 0, CIR, "Retorno", "da extração do siso"),
  L("Cirurgia", "Cirurgia", 0, CIR, "Retorno", "da cirurgia"),
  L("Cirurgia oral", "Cirurgia", 0, CIR, "Retorno", "da cirurgia"),
  L("Avaliação", "Clínica geral", 0, "consulta de revisão", "Avaliação", "da última avaliação"),
  L("Consulta / avaliação", "Clínica geral", 0, "consulta de revisão", "Avaliação", "da última avaliação"),
  L("Retorno", "Clínica geral", 0, "consulta de revisão", "Retorno", "da última consulta"),
];

export const LIMPEZA = LINHAS_RETORNO[0]!;
const PERIODONTAL = LINHAS_RETORNO[1]!;
const POR_NOME = new Map(LINHAS_RETORNO.map((l) => [normalizarBusca(l.proc), l]));
// longest first, so that "exodontia de siso" wins over "exodontia"
const POR_PREFIXO = [...POR_NOME].sort((a, b) => b[0].length - a[0].length);
const FRASES_PERIODONTAIS = ["raspagem subgengival", "raspagem sub gengival", "raspagem e alisamento radicular", "alisamento radicular"];
const PALAVRAS_LIMPEZA = new Set(["limpeza", "profilaxia", "raspagem"]);

/** The names of the agenda's procedure list, normalised. */
const NOMES_DA_AGENDA = new Set(GRUPOS_PROCEDIMENTOS.flatMap((g) => g.itens.map(([p]) => normalizarBusca(p))));

/**
 * The recall row of a procedure name. `daClinica` holds the normalised names of the clinic's
 * price list: a name of the clinic's lists that has no row of its own matches nothing.
 */
export function linhaDoProc(proc: string, daClinica: ReadonlySet<string>): LinhaRetorno | undefined {
  const n = normalizarBusca(proc);
  if (!n) return undefined;
  const exata = POR_NOME.get(n);
  if (exata) return exata;
  if (NOMES_DA_AGENDA.has(n) || daClinica.has(n)) return undefined;
  const ladeado = ` ${n} `;
  if (FRASES_PERIODONTAIS.some((f) => ladeado.includes(` ${f} `))) return PERIODONTAL;
  if (n.split(" ").some((w) => PALAVRAS_LIMPEZA.has(w))) return LIMPEZA;
  return POR_PREFIXO.find(([nome]) => n.startsWith(`${nome} `))?.[1];
}

export interface Prazos {
  /** Months per row name; a row absent here keeps its default. */
  proc: Readonly<Record<string, number>>;
  semVoltar: { on: boolean; meses: number; enc: boolean };
}

/** The clinic's recall periods: "retornosPrazos", else the copy kept in "retornos". */
export function prazosDe(config: Record<string, unknown>): Prazos {
  const fonte = (r: unknown) => (ehObjeto(r) && (ehObjeto(r.proc) || ehObjeto(r.semVoltar)) ? r : undefined);
  const r = fonte(config.retornosPrazos) ?? fonte(config.retornos) ?? {};
  const proc: Record<string, number> = {};
  if (ehObjeto(r.proc))
    for (const [k, v] of Object.entries(r.proc)) if (typeof v === "number" && Number.isInteger(v) && v >= 0 && v <= 120) proc[k] = v;
  const sv = ehObjeto(r.semVoltar) ? r.semVoltar : {};
  const meses = typeof sv.meses === "number" && sv.meses >= 1 && sv.meses <= 120 ? Math.round(sv.meses) : 12;
  return { proc, semVoltar: { on: sv.on !== false, meses, enc: sv.enc === true } };
}

/** A row's months: the clinic's choice (0 turns the row off), else the default. */
export function mesesDaLinha(l: LinhaRetorno, prazos: Prazos): number {
  const nomes = l === LIMPEZA ? [l.proc, "Profilaxia", "Raspagem"] : [l.proc];
  for (const n of nomes) if (n in prazos.proc) return prazos.proc[n]!;
  return l.meses;
}

// ---- dates

export const ehData = (v: unknown): v is string => typeof v === "string" && /^\d{4}-\d\d-\d\d$/.test(v);

/** The date n months later, on the same day of the month or the month's last day. */
export function somarMeses(data: string, n: number): string {
  const total = +data.slice(0, 4) * 12 + (+data.slice(5, 7) - 1) + n;
  const a = Math.floor(total / 12);
  const m = total - a * 12 + 1;
  const ultimo = new Date(Date.UTC(a, m, 0)).getUTCDate();
  const d = Math.min(+data.slice(8, 10), ultimo);
  return `${String(a).padStart(4, "0")}-${String(m).padStart(2, "0")}-${String(d).padStart(2, "0")}`;
}

export { diasEntre };

// ---- texts

export const dias = (n: number): string => (n === 1 ? "1 dia" : `${n} dias`);

/** "1 mês", "6 meses", "1 ano", "2 anos", "18 meses". */
export function mesesTexto(n: number): string {
  if (n > 0 && n % 12 === 0) return n === 12 ? "1 ano" : `${n / 12} anos`;
  return n === 1 ? "1 mês" : `${n} meses`;
}

/** A duration in days; from 60 days on, in months of 30 days. */
export const duracao = (n: number): string => (n >= 60 ? `${Math.round(n / 30)} meses` : dias(n));

/** How the due date stands today; `urg` is days since the due date. */
export const vencimento = (urg: number): string => (urg > 0 ? `venceu há ${duracao(urg)}` : urg < 0 ? `vence em ${duracao(-urg)}` : "vence hoje");

/** Whole months from one date to another (a month is complete on the same day of the month). */
export function mesesEntre(de: string, ate: string): number {
  let m = (+ate.slice(0, 4) - +de.slice(0, 4)) * 12 + (+ate.slice(5, 7) - +de.slice(5, 7));
  if (somarMeses(de, m) > ate) m--;
  return Math.max(0, m);
}

/** "Sem voltar há": days under a month, whole years for 12 and 24 months on, else months. */
export function tempoDesde(de: string, ate: string): string {
  const m = mesesEntre(de, ate);
  if (m < 1) return dias(diasEntre(de, ate));
  if (m >= 24 || m % 12 === 0) return m < 24 ? "1 ano" : `${Math.floor(m / 12)} anos`;
  return mesesTexto(m);
}

/** "a", "a e b", "a, b e c". */
export function juntarE(xs: readonly string[]): string {
  return xs.length < 2 ? (xs[0] ?? "") : `${xs.slice(0, -1).join(", ")} e ${xs.at(-1)}`;
}

const DENTE = /^(1[1-8]|2[1-8]|3[1-8]|4[1-8]|5[1-5]|6[1-5]|7[1-5]|8[1-5])$/;

/** The teeth (two-digit numbers of either dentition) named in a text. */
export const dentesDe = (t: unknown): string[] => (typeof t === "string" ? (t.match(/\d+/g) ?? []).filter((d) => DENTE.test(d)) : []);
export const ehDeciduo = (d: string): boolean => /^[5-8]/.test(d);

/** A root-canal procedure (not a pulpotomy, nor a pulpectomy of a primary tooth). */
export function ehCanal(proc: string, dente = ""): boolean {
  const n = normalizarBusca(proc);
  if (n.includes("pulpotomia")) return false;
  if (n.includes("pulpectomia") && (n.includes("decidu") || ehDeciduo(dente))) return false;
  return /endodont|canal|retratamento|pulp/.test(n);
}

/** The creation date of a plan item: "criado", else the time in its id ("i" + 8 base-36 characters of ms + 5). */
export function criadoDe(item: { id?: string; criado?: string }): string {
  if (ehData(item.criado)) return item.criado;
  const m = /^i([0-9a-z]{8})[0-9a-z]{5}$/.exec(item.id ?? "");
  if (!m) return "";
  const ms = parseInt(m[1]!, 36);
  if (!(ms >= 1.5e12 && ms <= 4e12)) return "";
  const d = new Date(ms);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
}
