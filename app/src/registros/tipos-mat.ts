// Material records: items, stock movements, kits, endodontic files and suppliers.

export const CATEGORIAS_MAT = [
  "Anestesia", "Isolamento", "Irrigação", "Limas e instrumentos", "Obturação", "Medicação intracanal", "Restauração provisória",
  "Descartáveis e EPI", "Esterilização", "Radiografia", "Outros",
] as const;

/** The units offered for an item. */
export const UNIDADES_MAT = ["un", "tubete", "mL", "g", "caixa", "blister", "pacote", "frasco", "seringa", "rolo", "par"] as const;

interface Aberto {
  [campo: string]: unknown;
  id: string;
}

export interface MatItem extends Aberto {
  tipo: "item";
  nome: string;
  un: string;
  min?: number;
  custo?: number;
  cat?: string;
  forn?: string;
  cod?: string;
  ean?: string;
  /** Stock units in one invoice unit, by supplier CNPJ digits + "|" + the supplier's product code. */
  nf?: Record<string, number>;
  lima?: { max?: number; por?: "lima" | "blister" };
  arq?: boolean;
}

export const TIPOS_MOV = ["entrada", "saida", "ajuste", "perda", "ignorar"] as const;

export interface LinhaMov {
  m: string;
  q?: number;
  lote?: string;
  val?: string;
  custo?: number;
}

export interface MatMov extends Aberto {
  tipo: "mov";
  k: (typeof TIPOS_MOV)[number];
  data?: string;
  ses?: string;
  pid?: string;
  dente?: string;
  proc?: string;
  kit?: string;
  prof?: string;
  forn?: string;
  itens?: LinhaMov[];
  /** The files used; "novo" when this movement opened the file. */
  limas?: { l: string; novo?: number }[];
  fin?: string[];
  nf?: { chave?: string; num?: string; cnpj?: string; total?: number };
}

export interface MatKit extends Aberto {
  tipo: "kit";
  nome: string;
  procs?: string[];
  /** Tooth groups "ant", "pre", "mol"; empty: every tooth. */
  dentes?: string[];
  prof?: string;
  precos?: string[];
  criado?: string;
  itens?: { m: string; q?: number; pc?: boolean }[];
}

export interface UsoLima {
  data?: string;
  ses?: string;
  pid?: string;
  dente?: string;
  mov?: string;
}

export interface MatLima extends Aberto {
  tipo: "lima";
  m?: string;
  n: number;
  lote?: string;
  aberta?: string;
  usos?: UsoLima[];
  ester?: number;
  max?: number;
  desc?: string;
  motivo?: string;
  obs?: string;
}

export interface MatForn extends Aberto {
  tipo: "forn";
  nome: string;
  tel?: string;
  cnpj?: string;
}

export type Material = MatItem | MatMov | MatKit | MatLima | MatForn;
