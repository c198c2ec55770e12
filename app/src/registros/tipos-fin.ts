// The financial entry.

export const FORMAS_PAGAMENTO = ["Pix", "Dinheiro", "Débito", "Crédito", "Transferência", "Convênio"] as const;

export interface Financeiro {
  [campo: string]: unknown;
  id: string;
  tipo: "receita" | "despesa";
  data?: string;
  valor?: number;
  desc?: string;
  /** Expense category; income has none. */
  cat?: string;
  /** Income only. */
  forma?: (typeof FORMAS_PAGAMENTO)[number];
  pid?: string;
  prof?: string;
  pago: boolean;
  venc?: string;
  parcelas?: number;
  taxa?: number;
  /** Service invoice of an income. */
  nota?: { st?: string; num?: string; em?: string; [campo: string]: unknown };
  /** The purchase movement that created the expense. */
  mat?: string;
  labRef?: string;
  repasse?: boolean;
  /** The first day of the month a pass-on settles. */
  repRef?: string;
  /** The place of care of a pass-on. */
  local?: string;
}
