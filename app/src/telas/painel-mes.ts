// The figures of the month dashboard, in cents: visits, new patients, production (plan items
// concluded in the month), receipts (plan payments and income entries), expenses, the goal,
// the budgets approved, and the same per professional.

import { perfilDe } from "./clinica";
import { resumoPeriodo, type ResumoPeriodo } from "./financeiro";
import { centavos } from "./formato";
import type { DadosClinica } from "../registros/colecoes";
import { dataLocal } from "../registros/relogio";
import { ativo } from "../registros/tipos-agenda";
import { num } from "../registros/valores";

const VIVOS = new Set(["agendado", "confirmado", "aguardando", "atendimento"]);

export interface PorProfissional {
  /** Empty for what names no professional. */
  prof: string;
  atendidos: number;
  producao: number;
  recebido: number;
}

export interface PainelMes {
  mes: string;
  de: string;
  ate: string;
  atendidos: number;
  faltas: number;
  desmarcados: number;
  /** Still booked (in a live status) on a day of the month. */
  marcados: number;
  /** Distinct patients attended. */
  pacientes: number;
  novos: number;
  producao: number;
  itensFeitos: number;
  fin: ResumoPeriodo;
  /** Goal in cents, and the share of it that the gross receipts reached (percent, whole). */
  meta?: { valor: number; pct: number };
  aprovados: { itens: number; valor: number };
  porProf: PorProfissional[];
  /** Unpaid expenses due by the end of the month (the overdue ones of earlier months too), oldest first. */
  aPagar: ContaAPagar[];
}

export interface ContaAPagar {
  id: string;
  data: string;
  desc: string;
  valor: number;
}

/** First and last day of a YYYY-MM month. */
export function limitesDoMes(mes: string): { de: string; ate: string } {
  const [a, m] = mes.split("-").map(Number) as [number, number];
  const ultimo = new Date(a, m, 0).getDate();
  return { de: `${mes}-01`, ate: `${mes}-${String(ultimo).padStart(2, "0")}` };
}

/** The month n months after a YYYY-MM month (n may be negative). */
export function outroMes(mes: string, n: number): string {
  const [a, m] = mes.split("-").map(Number) as [number, number];
  const d = new Date(a, m - 1 + n, 1);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}`;
}

export function painelDoMes(db: DadosClinica, mes: string): PainelMes {
  const { de, ate } = limitesDoMes(mes);
  const noMes = (d: string | undefined) => !!d && d >= de && d <= ate;
  const perfil = perfilDe(db.config);
  const pacientes = Object.values(db.patients);
  const porProf = new Map<string, PorProfissional>();
  const doProf = (prof: unknown) => {
    const id = typeof prof === "string" ? prof : "";
    let p = porProf.get(id);
    if (!p) porProf.set(id, (p = { prof: id, atendidos: 0, producao: 0, recebido: 0 }));
    return p;
  };

  const r: PainelMes = {
    mes, de, ate,
    atendidos: 0, faltas: 0, desmarcados: 0, marcados: 0, pacientes: 0, novos: 0,
    producao: 0, itensFeitos: 0,
    fin: resumoPeriodo(pacientes, Object.values(db.fin), perfil, de, ate),
    aprovados: { itens: 0, valor: 0 },
    porProf: [],
    aPagar: [],
  };

  const atendidos = new Set<string>();
  for (const a of Object.values(db.appts)) {
    if (a.tipo === "bloqueio" || !noMes(a.date)) continue;
    if (a.status === "atendido") {
      r.atendidos++;
      doProf(a.prof).atendidos++;
      if (a.pid) atendidos.add(a.pid);
    } else if (a.status === "faltou") r.faltas++;
    else if (!ativo(a.status)) r.desmarcados++;
    else if (VIVOS.has(a.status)) r.marcados++;
  }
  r.pacientes = atendidos.size;

  for (const p of pacientes) {
    if (typeof p.created === "number" && noMes(dataLocal(p.created))) r.novos++;
    for (const i of p.plano?.itens ?? []) {
      if (i.status === "concluido" && noMes(i.feito)) {
        const c = centavos(i.valor);
        r.producao += c;
        r.itensFeitos++;
        doProf(i.prof).producao += c;
      }
      if (i.status !== "proposto" && noMes(i.aprovEm)) {
        r.aprovados.itens++;
        r.aprovados.valor += centavos(i.valor);
      }
    }
    for (const g of p.plano?.pagamentos ?? []) if (noMes(g.data)) doProf(g.prof).recebido += centavos(g.valor);
  }
  for (const f of Object.values(db.fin)) {
    if (f.tipo === "receita" && noMes(f.data)) doProf(f.prof).recebido += centavos(f.valor);
    if (f.tipo === "despesa" && !f.pago && f.data && f.data <= ate)
      r.aPagar.push({ id: f.id, data: f.data, desc: f.desc || f.cat || "Despesa", valor: centavos(f.valor) });
  }
  r.aPagar.sort((a, b) => a.data.localeCompare(b.data) || a.id.localeCompare(b.id));

  const meta = centavos(num(perfil?.meta));
  if (meta > 0) r.meta = { valor: meta, pct: Math.floor((r.fin.bruto * 100) / meta) };
  r.porProf = [...porProf.values()].sort((a, b) => (a.prof === "" ? 1 : b.prof === "" ? -1 : a.prof.localeCompare(b.prof)));
  return r;
}
