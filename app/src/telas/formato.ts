// How dates, ages, money and texts read on the screens.

import { diaDaSemana } from "../registros/relogio";

const MESES = ["janeiro", "fevereiro", "março", "abril", "maio", "junho", "julho", "agosto", "setembro", "outubro", "novembro", "dezembro"];
const SEMANA = ["domingo", "segunda-feira", "terça-feira", "quarta-feira", "quinta-feira", "sexta-feira", "sábado"];
const SEMANA_CURTA = ["dom", "seg", "ter", "qua", "qui", "sex", "sáb"];

const partes = (data: string): [number, number, number] => data.split("-").map(Number) as [number, number, number];

/** "segunda-feira, 2 de março". */
export function dataLonga(data: string): string {
  const [, m, d] = partes(data);
  return `${SEMANA[diaDaSemana(data)]}, ${d} de ${MESES[m - 1]}`;
}

/** "seg 2/3". */
export const dataCurta = (data: string): string => {
  const [, m, d] = partes(data);
  return `${SEMANA_CURTA[diaDaSemana(data)]} ${d}/${m}`;
};

/** "março de 2026". */
export function mesAno(data: string): string {
  const [a, m] = partes(data);
  return `${MESES[m - 1]} de ${a}`;
}

/** "14 de dezembro de 2026", as documents date themselves. */
export function dataExtenso(data: string): string {
  const [a, m, d] = partes(data);
  return `${d} de ${MESES[m - 1]} de ${a}`;
}

export const textoIdade = (anos: number | undefined): string =>
  anos === undefined ? "" : anos === 1 ? "1 ano" : `${anos} anos`;

/** A record's text trimmed; anything that is not a text gives the empty text. */
export const aparado = (v: unknown): string => (typeof v === "string" ? v.trim() : "");

/** The space between "R$" and the value, that never breaks a line between them. */
const ESPACO_MOEDA = "\u00a0";

/** "R$ 1.234,56" from whole cents, built from the integers so that nothing is rounded twice. */
export function moeda(centavos: number): string {
  const negativo = centavos < 0;
  const c = Math.abs(Math.round(centavos));
  const reais = String(Math.floor(c / 100)).replace(/\B(?=(\d{3})+(?!\d))/g, ".");
  return `${negativo ? "−" : ""}R$${ESPACO_MOEDA}${reais},${String(c % 100).padStart(2, "0")}`;
}

/** Whole cents of a value in reais as the records keep it (a number with at most two decimals). */
export const centavos = (reais: number | undefined): number => (Number.isFinite(reais) ? Math.round((reais as number) * 100) : 0);

/**
 * Whole cents of a typed amount: "1.234,56", "R$ 80", "80,5", "1234.5"; NaN when it is no amount.
 * Read from the digits, never through a floating-point product.
 */
export function centavosDeTexto(texto: string): number {
  let t = texto.replace(/R\$|\s/g, "");
  if (!t) return NaN;
  const negativo = t.startsWith("-");
  if (negativo) t = t.slice(1);
  let inteiro: string;
  let fracao = "";
  const virgula = t.lastIndexOf(",");
  if (virgula >= 0) {
    inteiro = t.slice(0, virgula).replace(/\./g, "");
    fracao = t.slice(virgula + 1);
  } else if (/^\d{1,3}(\.\d{3})+$/.test(t)) inteiro = t.replace(/\./g, "");
  else {
    // "12.34.5" is no amount: a second dot would be dropped without a word
    const partes = t.split(".");
    if (partes.length > 2) return NaN;
    [inteiro = "", fracao = ""] = partes;
  }
  if (!/^\d*$/.test(inteiro) || !/^\d{0,2}$/.test(fracao) || (!inteiro && !fracao)) return NaN;
  const c = Number(inteiro || "0") * 100 + Number(fracao.padEnd(2, "0"));
  return negativo ? -c : c;
}

/** The value in reais that the records keep, from whole cents. */
export const reais = (centavos: number): number => centavos / 100;

/** "12/03/2026 às 14:30" of a local date-time YYYY-MM-DDTHH:MM. */
export function quandoBr(t: string): string {
  const m = /^(\d{4})-(\d\d)-(\d\d)T(\d\d:\d\d)/.exec(t);
  return m ? `${m[3]}/${m[2]}/${m[1]} às ${m[4]}` : t;
}

/** "Bom dia", "Boa tarde" or "Boa noite" at the given time. */
export const saudacao = (ms: number): string => {
  const h = new Date(ms).getHours();
  return h < 12 ? "Bom dia" : h < 18 ? "Boa tarde" : "Boa noite";
};
