// The history tables of an export: appointments, instalments and progress notes, read row by row
// into what the import brings. Each row names its patient by name only; the import links it to
// the one patient of that name (registered or created by the same import) and leaves it out
// when two patients share the name.
//
// - Agenda (date, time, patient; "procedimento"/"tratamento", "duração" in minutes): a
//   "consulta" of 30 minutes unless told, status "atendido" before today and "agendado" from
//   today on, with one "hist" entry "Trazido de " + the source.
// - Instalments (due date, value, patient; "situação"/"pago"): the open ones become
//   "plano"."parcelas" {"id" "q", "venc", "valor"}; a row marked paid is left out, since the
//   chart counts an instalment as paid only through a payment of its own.
// - Progress notes (date, text, patient; "dente"/"dentes"): "evol" items {"id" "ev", "data",
//   "texto", "dentes"}.
// Every item brought carries "imp", the import's id, so that the undo finds it; an item already
// in the chart (same date and time, same due date and value, same date and text) is not repeated.

import { CAB_HIST, normCab, type Preparada } from "./campos";
import { lerData } from "./linha";

export interface LinhaAgenda {
  nome: string;
  date: string;
  time: string;
  dur: number;
  proc: string;
}

export interface LinhaParcela {
  nome: string;
  venc: string;
  valor: number;
}

export interface LinhaEvol {
  nome: string;
  data: string;
  texto: string;
  dentes: string[];
}

export interface Historico {
  agenda: LinhaAgenda[];
  parcelas: LinhaParcela[];
  evol: LinhaEvol[];
}

const AG_PROC = /procediment|tratament|servico|^proc$|procedure/;
const AG_DUR = /duracao|minutos|duration/;
const PAGO_CAB = /^(situacao|status|pago|paga|quitado|quitada|pagamento)$/;
const PAGO = /^(pago|paga|quitado|quitada|sim|s|liquidado|liquidada|recebido|recebida|paid|yes)$/;
const DENTES_CAB = /^(dente|dentes|tooth|teeth)$/;
// dates of history may lie in the future: they are read against a far limit
const LONGE = "9999-12-31";

const colunas = (t: Preparada) => {
  const h = t.cab.map(normCab);
  return (re: RegExp) => h.findIndex((x) => re.test(x));
};
const celula = (l: readonly string[], i: number): string => (i < 0 ? "" : (l[i] ?? "").trim());

/** "1.234,56", "1234.56", "R$ 90" as reais; NaN when it is none. */
export function lerValor(v: string): number {
  const s = v.replace(/[R$\s]/g, "");
  if (!/^-?[\d.,]+$/.test(s)) return NaN;
  const decimal = /,\d{1,2}$/.test(s) ? "," : /\.\d{1,2}$/.test(s) ? "." : "";
  const n = decimal === "," ? s.replace(/\./g, "").replace(",", ".") : decimal === "." ? s.replace(/,/g, "") : s.replace(/[.,]/g, "");
  return Math.round(Number(n) * 100) / 100;
}

function lerAgenda(t: Preparada): LinhaAgenda[] {
  const col = colunas(t);
  const [cd, ch, cp, cpr, cdu] = [col(CAB_HIST.data), col(CAB_HIST.hora), col(CAB_HIST.paciente), col(AG_PROC), col(AG_DUR)];
  const r: LinhaAgenda[] = [];
  for (const l of t.dados) {
    const date = lerData(celula(l, cd), LONGE, true);
    const m = /^(\d{1,2})[:h](\d{2})/.exec(celula(l, ch));
    const nome = celula(l, cp);
    if (!date || !m || +m[1]! > 23 || +m[2]! > 59 || !nome) continue;
    const dur = Number(celula(l, cdu));
    r.push({ nome, date, time: `${m[1]!.padStart(2, "0")}:${m[2]}`, dur: Number.isInteger(dur) && dur > 0 && dur <= 720 ? dur : 30, proc: celula(l, cpr) });
  }
  return r;
}

function lerParcelas(t: Preparada): LinhaParcela[] {
  const col = colunas(t);
  const [cv, cval, cp, cpg] = [col(CAB_HIST.venc), col(CAB_HIST.valor), col(CAB_HIST.paciente), col(PAGO_CAB)];
  const r: LinhaParcela[] = [];
  for (const l of t.dados) {
    const venc = lerData(celula(l, cv), LONGE, true);
    const valor = lerValor(celula(l, cval));
    const nome = celula(l, cp);
    if (!venc || !(valor > 0) || !nome || PAGO.test(normCab(celula(l, cpg)))) continue;
    r.push({ nome, venc, valor });
  }
  return r;
}

function lerEvol(t: Preparada, hoje: string): LinhaEvol[] {
  const col = colunas(t);
  const [cd, ct, cp, cde] = [col(CAB_HIST.data), col(CAB_HIST.texto), col(CAB_HIST.paciente), col(DENTES_CAB)];
  const r: LinhaEvol[] = [];
  for (const l of t.dados) {
    const data = lerData(celula(l, cd), hoje, true);
    const texto = celula(l, ct).replace(/\r\n?/g, "\n");
    const nome = celula(l, cp);
    if (!data || !texto || !nome) continue;
    const dentes = [...new Set(celula(l, cde).match(/\b[1-4][1-8]\b/g) ?? [])];
    r.push({ nome, data, texto, dentes });
  }
  return r;
}

/** The history of every history table among those found. */
export function lerHistorico(tabelas: readonly Preparada[], hoje: string): Historico {
  return {
    agenda: tabelas.filter((t) => t.historico === "agenda").flatMap(lerAgenda),
    parcelas: tabelas.filter((t) => t.historico === "parcelas").flatMap(lerParcelas),
    evol: tabelas.filter((t) => t.historico === "evol").flatMap((t) => lerEvol(t, hoje)),
  };
}
