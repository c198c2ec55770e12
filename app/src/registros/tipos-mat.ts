// Material records: items, stock movements, kits, endodontic files and suppliers.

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
  forn?: string;
  lima?: { max?: number; por?: "lima" | "blister" };
  arq?: boolean;
}

export const TIPOS_MOV = ["entrada", "saida", "ajuste", "perda", "ignorar"] as const;

export interface MatMov extends Aberto {
  tipo: "mov";
  k: (typeof TIPOS_MOV)[number];
  data?: string;
  itens?: { m: string; q?: number; lote?: string; val?: string; custo?: number }[];
  limas?: { l: string }[];
  fin?: string[];
}

export interface MatKit extends Aberto {
  tipo: "kit";
  nome: string;
  itens?: { m: string; q?: number; pc?: boolean }[];
}

export interface MatLima extends Aberto {
  tipo: "lima";
  m?: string;
  n: number;
}

export interface MatForn extends Aberto {
  tipo: "forn";
  nome: string;
}

export type Material = MatItem | MatMov | MatKit | MatLima | MatForn;
