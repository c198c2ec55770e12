// Shapes of the patient record and of the chart parts inside it.

/** Fields this version does not know are kept as they came. */
interface Aberto {
  [campo: string]: unknown;
}

export interface RegEntrada extends Aberto {
  /** Local date-time YYYY-MM-DDTHH:MM. */
  t: string;
  t2?: string;
  c?: string;
  quem?: string;
  acao?: "criado" | "incluido" | "excluido";
  de?: unknown;
  para?: unknown;
}

export interface Canal extends Aberto {
  c?: string;
  ct?: string;
  lima?: string;
  loc?: string;
  rad?: string;
  esc?: "rad" | "loc" | "ambos";
}

export interface Sessao extends Aberto {
  id?: string;
  data?: string;
  proc: string;
  canais?: Canal[];
  irr?: string;
  mic?: string;
  obs?: string;
  prof?: string;
  res?: string;
}

export interface Intercorrencia extends Aberto {
  id?: string;
  tipo?: string;
  data?: string;
  causa?: "meu" | "anterior";
  selada?: boolean;
  inf?: boolean;
  rel?: boolean;
}

/** The kinds of endodontic session. */
export const PROCS_SESSAO = [
  "Acesso e preparo", "Troca de medicação", "Obturação", "Sessão única (preparo e obturação)", "Retratamento: desobturação",
  "Urgência", "Proservação", "Outro",
] as const;

export const STATUS_DENTE = ["", "indicado", "andamento", "concluido", "retratamento", "proservacao", "ausente"] as const;

export interface Dente extends Aberto {
  status?: (typeof STATUS_DENTE)[number];
  sessoes?: Sessao[];
  notas?: string;
  conf?: Record<string, unknown>;
  interc?: Intercorrencia[];
  faces?: Record<string, string[]>;
  ctrl?: string[];
  testesEm?: string;
}

export interface PlanoItem extends Aberto {
  id?: string;
  proc: string;
  dente?: string;
  valor?: number;
  status: "proposto" | "aprovado" | "concluido";
  prof?: string;
  criado?: string;
  aprovEm?: string;
  feito?: string;
  pros?: { n: number; u: "d" | "m" };
  perdido?: { id?: string; em?: string; motivo?: string; obs?: string };
  voz?: boolean;
}

export interface Pagamento extends Aberto {
  id?: string;
  valor?: number;
  data?: string;
  forma: string;
  parcelas?: number;
  taxa?: number;
  prof?: string;
  local?: string;
  obs?: string;
  nota?: Record<string, unknown>;
}

export interface Parcela extends Aberto {
  id?: string;
  venc: string;
  valor?: number;
}

export interface Plano extends Aberto {
  itens?: PlanoItem[];
  oe?: Record<string, unknown>;
  pagamentos?: Pagamento[];
  parcelas?: Parcela[];
  /** Paid when the schedule was made (reais). */
  parcBase?: number;
  parcAntes?: { q?: string; ids?: string[]; extra?: number };
}

export const TIPOS_DOC = ["receita", "atestado", "termo", "relatorio", "exame", "orcamento"] as const;

export interface Documento extends Aberto {
  id?: string;
  tipo: (typeof TIPOS_DOC)[number];
  titulo?: string;
  corpo?: string;
  data: string;
  ditado?: string;
  prof?: string;
}

export interface Imagem extends Aberto {
  id?: string;
  salvo?: string;
  data?: string;
  dims?: number[];
  dente?: string;
  video?: boolean;
}

export interface Evolucao extends Aberto {
  id?: string;
  data?: string;
  texto?: string;
  dentes?: string[];
  mats?: { id?: string; tipo?: string; nome?: string; lote?: string }[];
  prof?: string;
}

export interface PerioDente {
  ps: (number | null)[];
  mg: (number | null)[];
  sg: (0 | 1)[];
  su: (0 | 1)[];
  fu: "" | "I" | "II" | "III";
  mob: "" | "0" | "1" | "2" | "3";
  aus: boolean;
}

export interface Perio extends Aberto {
  id?: string;
  data: string;
  obs?: string;
  prof?: string;
  d: Record<string, PerioDente>;
}

export const ETAPAS_LAB = ["enviar", "lab", "prova", "pronto", "instalado", "cancelado"] as const;

export interface Laboratorio extends Aberto {
  id?: string;
  trab: string;
  dentes?: string;
  lab?: string;
  etapa: (typeof ETAPAS_LAB)[number];
  env?: string;
  prev?: string;
  fim?: string;
  criado?: string;
  custo?: number;
  /** Stage history: local date-time and text. */
  lhist?: { t?: string; a?: string }[];
  fin?: string;
}

export interface Paciente extends Aberto {
  id: string;
  created?: number;
  nome: string;
  nasc?: string;
  sexo?: "" | "Feminino" | "Masculino";
  tel?: string;
  indicadoPor?: string;
  teeth?: Record<string, Dente>;
  anamnese?: Record<string, unknown>;
  plano?: Plano;
  docs?: Documento[];
  rx?: Imagem[];
  /** Image keys of radiographs removed from the chart: the imaging programs never bring them back. */
  rxFora?: string[];
  exames?: Imagem[];
  midias?: Imagem[];
  evol?: Evolucao[];
  perio?: Perio[];
  lab?: Laboratorio[];
  registro?: RegEntrada[];
  _conflitos?: unknown[];
}
