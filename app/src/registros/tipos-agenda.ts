// The appointment record, its statuses and labels.

export const STATUS_ROTULO = {
  agendado: "Agendado",
  confirmado: "Confirmado",
  aguardando: "Aguardando",
  atendimento: "Em atendimento",
  atendido: "Atendido",
  faltou: "Faltou",
  desm_pac: "Paciente desmarcou",
  desm_dent: "Dentista desmarcou",
  cancelado: "Cancelado",
} as const;

export type StatusAgenda = keyof typeof STATUS_ROTULO;
export const STATUS_AGENDA = Object.keys(STATUS_ROTULO) as StatusAgenda[];

/** Cancelled and unbooked appointments do not occupy the agenda. */
export function ativo(status: string): boolean {
  return status !== "cancelado" && status !== "desm_pac" && status !== "desm_dent";
}

export interface HistAgenda {
  /** Milliseconds. */
  t: number;
  a: string;
}

export interface Agendamento {
  [campo: string]: unknown;
  id: string;
  tipo: "consulta" | "bloqueio";
  pid?: string;
  date: string;
  time: string;
  dur: number;
  status: StatusAgenda;
  /** Professional id, or "*" for a block of the whole clinic. */
  prof?: string;
  proc?: string;
  titulo?: string;
  created?: number;
  serie?: string;
  semAuto?: boolean;
  hist?: HistAgenda[];
  waConf?: Record<string, unknown>;
  waRemarcar?: Record<string, unknown>;
}
