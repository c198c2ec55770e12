// The arithmetic of the clinic's money, in cents: shares and instalments, card fees, the
// summary of a period over the plan payments and the financial entries, and the pass-on to
// the places of care.

import { semAcentos } from "../algoritmos/documentos-br";
import { uid, type Aleatorio } from "../registros/ids";
import type { Agendamento } from "../registros/tipos-agenda";
import type { LocalAtendimento, Perfil } from "../registros/tipos-config";
import type { Financeiro } from "../registros/tipos-fin";
import type { Paciente } from "../registros/tipos-paciente";
import { num } from "../registros/valores";
import { centavos, mesAno, reais } from "./formato";
import { totaisDoPlano } from "./paciente/plano-contas";

/** A share of an amount in cents: the percentage of it, rounded half away from zero. */
export function porcento(c: number, pct: number): number {
  const x = Number(((c * pct) / 100).toPrecision(12));
  return Math.sign(x) * Math.round(Math.abs(x));
}

/** n instalments of a total: each the total ÷ n rounded down, the last gets the rest. */
export function dividirEmParcelas(total: number, n: number): number[] {
  const q = Math.max(1, Math.floor(n));
  const base = Math.floor(total / q);
  return Array.from({ length: q }, (_, i) => (i === q - 1 ? total - base * (q - 1) : base));
}

/** The card fee percentage of a form of payment. */
function taxaPct(forma: string | undefined, parcelas: number | undefined, perfil: Perfil | undefined): number {
  if (forma === "Débito") return num(perfil?.taxaDeb);
  if (forma === "Crédito") return num((parcelas ?? 1) > 1 ? perfil?.taxaParc : perfil?.taxaCred);
  return 0;
}

type ComTaxa = { valor?: number; forma?: string; parcelas?: number; taxa?: number };

/** The card fee in cents that the clinic's percentages give for a payment. */
export const taxaCalculada = (e: ComTaxa, perfil: Perfil | undefined): number =>
  porcento(centavos(e.valor), taxaPct(e.forma, e.parcelas, perfil));

const temTaxa = (e: ComTaxa): e is ComTaxa & { taxa: number } => typeof e.taxa === "number" && Number.isFinite(e.taxa);

/** The fee of a payment or income in cents: the stored one wins over the computed one. */
export const taxaDe = (e: ComTaxa, perfil: Perfil | undefined): number => (temTaxa(e) ? centavos(e.taxa) : taxaCalculada(e, perfil));

/**
 * The fee of an edited payment or income: its stored fee while value, form and, for credit, the
 * instalments are those it was stored with; otherwise the clinic's percentages again.
 */
export function taxaAoEditar(antes: ComTaxa, depois: ComTaxa, perfil: Perfil | undefined): number {
  const igual =
    centavos(antes.valor) === centavos(depois.valor) &&
    antes.forma === depois.forma &&
    (depois.forma !== "Crédito" || (antes.parcelas ?? 1) === (depois.parcelas ?? 1));
  return igual && temTaxa(antes) ? centavos(antes.taxa) : taxaCalculada(depois, perfil);
}

export interface ResumoPeriodo {
  bruto: number;
  taxas: number;
  liquido: number;
  despesas: number;
  aPagar: number;
  resultado: number;
  porForma: Record<string, number>;
  porCategoria: Record<string, number>;
  /** The positive plan balances of every patient, whatever the period. */
  aReceber: number;
}

const noPeriodo = (data: string | undefined, de: string, ate: string): boolean => !!data && data >= de && data <= ate;

const somarEm = (m: Record<string, number>, chave: string, c: number) => {
  m[chave] = (m[chave] ?? 0) + c;
};

/** Dates inclusive; plan payments count as income, always received. */
export function resumoPeriodo(
  pacientes: readonly Paciente[],
  fin: readonly Financeiro[],
  perfil: Perfil | undefined,
  de: string,
  ate: string,
): ResumoPeriodo {
  const r: ResumoPeriodo = { bruto: 0, taxas: 0, liquido: 0, despesas: 0, aPagar: 0, resultado: 0, porForma: {}, porCategoria: {}, aReceber: 0 };
  const entrada = (e: { valor?: number; forma?: string; parcelas?: number; taxa?: number }) => {
    const c = centavos(e.valor);
    r.bruto += c;
    r.taxas += taxaDe(e, perfil);
    somarEm(r.porForma, e.forma || "Outro", c);
  };
  for (const p of pacientes) {
    if (!p.plano) continue;
    for (const g of p.plano.pagamentos ?? []) if (noPeriodo(g.data, de, ate)) entrada(g);
    r.aReceber += Math.max(0, totaisDoPlano(p.plano).saldo);
  }
  for (const f of fin) {
    if (!noPeriodo(f.data, de, ate)) continue;
    if (f.tipo === "receita") entrada(f);
    else if (f.pago) {
      r.despesas += centavos(f.valor);
      somarEm(r.porCategoria, f.cat || "Outros", centavos(f.valor));
    } else r.aPagar += centavos(f.valor);
  }
  r.liquido = r.bruto - r.taxas;
  r.resultado = r.liquido - r.despesas;
  return r;
}

/** A place's name as places are compared: lower case, no accents, other characters as one blank. */
export const nomeDeLocal = (nome: unknown): string =>
  semAcentos(typeof nome === "string" ? nome : "")
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, " ")
    .trim();

export interface RepasseDoMes {
  local: LocalAtendimento & { nome: string };
  /** Cents received at the place in the month. */
  recebido: number;
  /** Attended appointments at the place in the month. */
  atendidos: number;
  devido: number;
  repassado: number;
  falta: number;
}

/** The first day of a month "YYYY-MM". */
const primeiroDia = (mes: string): string => `${mes}-01`;

/** Per place with a pass-on rule, what is due to it in the month "YYYY-MM", what was paid and what is missing. */
export function repassesDoMes(
  locais: readonly LocalAtendimento[],
  pacientes: Iterable<Paciente>,
  agenda: Iterable<Agendamento>,
  fin: Iterable<Financeiro>,
  mes: string,
): RepasseDoMes[] {
  const comRegra = locais.filter(
    (l): l is LocalAtendimento & { nome: string } => (l.repTipo === "pct" || l.repTipo === "fixo") && !!nomeDeLocal(l.nome),
  );
  if (!comRegra.length) return [];
  const r = new Map(comRegra.map((l) => [nomeDeLocal(l.nome), { local: l, recebido: 0, atendidos: 0, devido: 0, repassado: 0, falta: 0 }]));
  for (const p of pacientes)
    for (const g of p.plano?.pagamentos ?? [])
      if (g.data?.startsWith(mes) && g.local) {
        const x = r.get(nomeDeLocal(g.local));
        if (x) x.recebido += centavos(g.valor);
      }
  for (const a of agenda)
    if (a.tipo !== "bloqueio" && a.status === "atendido" && a.date.startsWith(mes) && a.local) {
      const x = r.get(nomeDeLocal(a.local));
      if (x) x.atendidos++;
    }
  const ref = primeiroDia(mes);
  for (const f of fin)
    if (f.tipo === "despesa" && f.repasse === true && f.repRef === ref) {
      const x = r.get(nomeDeLocal(f.local));
      if (x) x.repassado += centavos(f.valor);
    }
  return [...r.values()].map((x) => {
    const v = num(x.local.repValor);
    x.devido = x.local.repTipo === "pct" ? porcento(x.recebido, v) : Math.round(x.atendidos * centavos(v));
    x.falta = Math.max(0, x.devido - x.repassado);
    return x;
  });
}

/** The paid expense that passes `valor` cents on to a place for the month "YYYY-MM". */
export function despesaDeRepasse(local: string, mes: string, valor: number, hoje: string, agora: number, aleatorio?: Aleatorio): Financeiro {
  return {
    id: uid("f", agora, aleatorio),
    tipo: "despesa",
    data: hoje,
    valor: reais(valor),
    desc: `Repasse ${local} (${mesAno(primeiroDia(mes)).toLowerCase()})`,
    cat: "Repasse a clínicas",
    pago: true,
    repasse: true,
    repRef: primeiroDia(mes),
    local,
  };
}
