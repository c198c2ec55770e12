// The instalment schedule of a plan: making it from the balance, and how the payments settle it.
// Everything in whole cents; the records keep reais.

import { uid, type Aleatorio } from "../../registros/ids";
import { datasRepetidas } from "../../registros/repeticao";
import type { Paciente, Parcela, Plano } from "../../registros/tipos-paciente";
import { dividirEmParcelas } from "../financeiro";
import { centavos, reais } from "../formato";
import { parcAntesValido, totaisDoPlano } from "./plano-contas";

export type StatusParcela = "paga" | "vencida" | "parcial" | "aberta";

export const ROTULO_PARCELA: Record<StatusParcela, string> = { paga: "Paga", vencida: "Vencida", parcial: "Parcial", aberta: "A vencer" };

export interface ParcelaVista {
  id: string;
  venc: string;
  /** 1-based, in due-date order, of `de`. */
  n: number;
  de: number;
  valor: number;
  pago: number;
  falta: number;
  status: StatusParcela;
}

/**
 * A new schedule of n instalments of `total` cents, the first due on `primeira` and each next one
 * a month later (the month's last day when it is shorter). It remembers what was paid and which
 * payments existed, so that only later payments settle it.
 */
export function parcelarSaldo(plano: Plano, n: number, primeira: string, total: number, agora: number, aleatorio?: Aleatorio): Plano {
  const datas = datasRepetidas(primeira, n, "mes");
  const valores = dividirEmParcelas(total, datas.length);
  const parcelas: Parcela[] = datas.map((venc, i) => ({ id: uid("q", agora + i, aleatorio), venc, valor: reais(valores[i]!) }));
  const t = totaisDoPlano(plano);
  return {
    ...plano,
    parcelas,
    parcBase: reais(t.pago),
    parcAntes: {
      q: parcelas[0]!.id!,
      ids: (plano.pagamentos ?? []).map((g) => g.id).filter((id): id is string => !!id),
      extra: reais(Math.max(0, total - (t.aprovado - t.pago))),
    },
  };
}

/** Each instalment with what was paid of it and its status on the given day. */
export function situacaoDasParcelas(plano: Plano | undefined, hoje: string): ParcelaVista[] {
  const lista = [...(plano?.parcelas ?? [])].sort((a, b) => (a.venc < b.venc ? -1 : a.venc > b.venc ? 1 : 0));
  if (!lista.length) return [];
  const t = totaisDoPlano(plano);
  const antes = parcAntesValido(plano);
  let livre = antes
    ? (plano?.pagamentos ?? []).reduce((s, g) => (g.id && antes.ids.includes(g.id) ? s : s + centavos(g.valor)), 0)
    : Math.max(0, t.pago - centavos(plano?.parcBase));
  const r = lista.map((q, i): ParcelaVista => {
    const valor = centavos(q.valor);
    const pago = Math.max(0, Math.min(valor, livre));
    livre -= pago;
    return { id: q.id ?? "", venc: q.venc, n: i + 1, de: lista.length, valor, pago, falta: 0, status: "aberta" };
  });
  if (antes) {
    // a plan lowered after the schedule, or money that came another way, settles the last ones
    let sobra = r.reduce((s, q) => s + q.valor - q.pago, 0) - Math.max(0, t.saldo);
    for (let i = r.length - 1; i >= 0 && sobra > 0; i--) {
      const x = Math.min(sobra, r[i]!.valor - r[i]!.pago);
      r[i]!.pago += x;
      sobra -= x;
    }
  }
  for (const q of r) {
    // whole cents: what rounds to no cent (at most half a cent) is paid
    q.falta = q.valor - q.pago;
    q.status = q.falta <= 0 ? "paga" : q.venc < hoje ? "vencida" : q.pago > 0 ? "parcial" : "aberta";
  }
  return r;
}

export interface ParcelaDe {
  paciente: Paciente;
  parcela: ParcelaVista;
}

/** By due date, then patient and number: one order whether the list is computed whole or in part. */
const antesNaLista = (a: ParcelaDe, b: ParcelaDe): number =>
  a.parcela.venc < b.parcela.venc ? -1 : a.parcela.venc > b.parcela.venc ? 1
  : a.paciente.id < b.paciente.id ? -1 : a.paciente.id > b.paciente.id ? 1 : a.parcela.n - b.parcela.n;

/** Every instalment not paid, of every patient, by due date. */
export function parcelasEmAberto(pacientes: Iterable<Paciente>, hoje: string): ParcelaDe[] {
  const r: ParcelaDe[] = [];
  for (const p of pacientes) {
    if (!p.plano?.parcelas?.length) continue;
    for (const q of situacaoDasParcelas(p.plano, hoje)) if (q.status !== "paga") r.push({ paciente: p, parcela: q });
  }
  return r.sort(antesNaLista);
}

export interface EntradaAbertas {
  hoje: string;
  pacientes: Readonly<Record<string, Paciente>>;
  versao: number;
  /** The patients changed since that version; null when they are not known. */
  mudados(desde: number): readonly string[] | null;
}

/**
 * The open instalments kept between draws: after a save only the patients changed are looked at
 * again. Listing every patient of a large clinic costs more than the rest of the home screen.
 */
export class ParcelasAbertas {
  private base?: { hoje: string; pacientes: object; versao: number; lista: ParcelaDe[] };

  atualizar(e: EntradaAbertas, inteira: () => ParcelaDe[] = () => parcelasEmAberto(Object.values(e.pacientes), e.hoje)): ParcelaDe[] {
    const b = this.base;
    const mesma = b?.hoje === e.hoje && b.pacientes === e.pacientes;
    if (mesma && b.versao === e.versao) return b.lista;
    const ids = mesma ? e.mudados(b.versao) : null;
    const lista = ids ? juntar(b!.lista, ids, e) : inteira();
    this.base = { hoje: e.hoje, pacientes: e.pacientes, versao: e.versao, lista };
    return lista;
  }
}

/** The kept list without the changed patients' rows, merged with their rows now. */
function juntar(antes: readonly ParcelaDe[], ids: readonly string[], e: EntradaAbertas): ParcelaDe[] {
  const fora = new Set(ids);
  const ficam = antes.filter((x) => !fora.has(x.paciente.id));
  const novas = parcelasEmAberto([...fora].flatMap((id) => e.pacientes[id] ?? []), e.hoje);
  const r: ParcelaDe[] = [];
  let i = 0;
  let j = 0;
  while (i < ficam.length || j < novas.length)
    r.push(j >= novas.length || (i < ficam.length && antesNaLista(ficam[i]!, novas[j]!) <= 0) ? ficam[i++]! : novas[j++]!);
  return r;
}
