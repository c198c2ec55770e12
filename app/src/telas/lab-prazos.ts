// Prosthetic laboratory jobs across the patients: stage moves with their dates and history,
// deadlines, the groups the screen shows, and the expense a job's cost becomes.

import { uid } from "../registros/ids";
import { ddmm, diasEntre, regAgora } from "../registros/relogio";
import type { Financeiro } from "../registros/tipos-fin";
import type { Laboratorio, Paciente } from "../registros/tipos-paciente";

export type Etapa = Laboratorio["etapa"];

export const ROTULO_ETAPA: Record<Etapa, string> = {
  enviar: "A enviar",
  lab: "No laboratório",
  prova: "Prova na clínica",
  pronto: "Pronto para instalar",
  instalado: "Instalado",
  cancelado: "Cancelado",
};

export const ETAPAS_ABERTAS: readonly Etapa[] = ["enviar", "lab", "prova", "pronto"];
const MAX_HIST = 30;

/**
 * The job moved to a stage on a day. Going to the lab sets the sending date and the agreed
 * return date (or removes it); installing or cancelling sets the end date, any other stage
 * removes it; every move adds a history entry.
 */
export function moverEtapa(job: Laboratorio, etapa: Etapa, agora: number, hoje: string, prev?: string): Laboratorio {
  const r: Laboratorio = { ...job, etapa };
  if (etapa === "lab") {
    r.env = hoje;
    if (prev) r.prev = prev;
    else delete r.prev;
  }
  if (etapa === "instalado" || etapa === "cancelado") r.fim = hoje;
  else delete r.fim;
  const texto = `${ROTULO_ETAPA[job.etapa]} → ${ROTULO_ETAPA[etapa]}${etapa === "lab" && prev ? ` (volta ${ddmm(prev)})` : ""}`;
  r.lhist = [...(job.lhist ?? []), { t: regAgora(agora), a: texto }].slice(-MAX_HIST);
  return r;
}

export interface NovoTrabalho {
  trab: string;
  dentes?: string;
  lab?: string;
  cor?: string;
  labTel?: string;
  obs?: string;
  custo?: number;
  prof?: string;
  prev?: string;
  /** Created as already at the laboratory. */
  enviado: boolean;
}

export function novoTrabalho(n: NovoTrabalho, agora: number, hoje: string): Laboratorio {
  const job: Laboratorio = {
    id: uid("lb", agora),
    trab: n.trab.trim().slice(0, 60) || "Trabalho",
    etapa: "enviar",
    criado: hoje,
    lhist: [{ t: regAgora(agora), a: "Trabalho criado" }],
  };
  for (const k of ["dentes", "lab", "cor", "labTel", "obs", "prof"] as const) if (n[k]?.trim()) job[k] = n[k]!.trim();
  if (n.custo && n.custo > 0) job.custo = n.custo;
  return n.enviado ? moverEtapa(job, "lab", agora, hoje, n.prev) : job;
}

/** A job at the lab whose return date has passed. */
export const atrasado = (job: Laboratorio, hoje: string): boolean => job.etapa === "lab" && !!job.prev && job.prev < hoje;

/** The deadline as the screen says it, for a job at the lab with a return date. */
export function textoPrazo(job: Laboratorio, hoje: string): string {
  if (job.etapa !== "lab" || !job.prev) return "";
  const d = diasEntre(hoje, job.prev);
  if (d === 0) return "volta hoje";
  if (d === 1) return "volta amanhã";
  if (d > 1) return `volta em ${d} dias (${ddmm(job.prev)})`;
  return d === -1 ? "atrasado há 1 dia" : `atrasado há ${-d} dias`;
}

export interface TrabalhoDe {
  paciente: Paciente;
  job: Laboratorio;
}

export interface GruposLab {
  atrasados: TrabalhoDe[];
  lab: TrabalhoDe[];
  enviar: TrabalhoDe[];
  prova: TrabalhoDe[];
  pronto: TrabalhoDe[];
  /** Installed or cancelled in the last 30 days, newest first. */
  encerrados: TrabalhoDe[];
}

export function gruposLab(pacientes: readonly Paciente[], hoje: string, prof?: string): GruposLab {
  const g: GruposLab = { atrasados: [], lab: [], enviar: [], prova: [], pronto: [], encerrados: [] };
  for (const paciente of pacientes)
    for (const job of paciente.lab ?? []) {
      if (prof && job.prof && job.prof !== prof) continue;
      const t = { paciente, job };
      if (atrasado(job, hoje)) g.atrasados.push(t);
      else if (job.etapa === "instalado" || job.etapa === "cancelado") {
        if (job.fim && diasEntre(job.fim, hoje) <= 30) g.encerrados.push(t);
      } else g[job.etapa].push(t);
    }
  const porData = (campo: "prev" | "criado" | "env") => (a: TrabalhoDe, b: TrabalhoDe) =>
    (a.job[campo] || "9999").localeCompare(b.job[campo] || "9999") || a.paciente.nome.localeCompare(b.paciente.nome, "pt-BR");
  g.atrasados.sort(porData("prev"));
  g.lab.sort(porData("prev"));
  g.enviar.sort(porData("criado"));
  g.prova.sort(porData("env"));
  g.pronto.sort(porData("env"));
  g.encerrados.sort((a, b) => (b.job.fim ?? "").localeCompare(a.job.fim ?? ""));
  return g;
}

/** The unpaid expense of a job's cost, due on its return date (or today). */
export function despesaDoTrabalho(job: Laboratorio, paciente: Paciente, agora: number, hoje: string): Financeiro {
  const f: Financeiro = {
    id: uid("f", agora),
    tipo: "despesa",
    data: job.prev || hoje,
    valor: job.custo ?? 0,
    desc: `Laboratório: ${job.trab}${job.dentes ? ` (${job.dentes})` : ""} - ${paciente.nome}`,
    cat: "Laboratório",
    pid: paciente.id,
    pago: false,
    labRef: job.id!,
  };
  if (typeof job.prof === "string" && job.prof) f.prof = job.prof;
  return f;
}
