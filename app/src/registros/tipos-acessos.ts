// The access log: one record per day and device.

export const ACOES_ACESSO = {
  tolvi: "Tolvi (assistente do WhatsApp)",
  abriu: "Abriu o prontuário",
  imprimiu: "Imprimiu ou gerou PDF",
  enviou: "Mandou",
  exportou: "Exportou",
  lista: "Exportou a lista de pacientes",
  excluiu: "Excluiu o prontuário",
  retirou: "Registrou a retirada da autorização de imagens",
  postagem: "Montou uma postagem",
  publicou: "Publicou no Instagram",
} as const;

export interface EventoAcesso {
  [campo: string]: unknown;
  id: string;
  /** Local date-time YYYY-MM-DDTHH:MM. */
  t: string;
  acao: string;
  pid?: string;
  o?: string;
  quem?: string;
  papel?: string;
  u?: string;
  nome?: string;
  /** Last repetition. */
  t2?: string;
  /** Repetitions. */
  n?: number;
  reg?: { t?: string; c?: string }[];
}

export interface RegistroAcesso {
  [campo: string]: unknown;
  /** "ac" + YYYYMMDD + "-" + device id. */
  id: string;
  dia: string;
  ap: string;
  ev: EventoAcesso[];
}
