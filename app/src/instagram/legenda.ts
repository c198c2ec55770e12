// The caption: the advertising-rule check, Instagram's limits and the patient's data in it.

import { REGRAS_LEGENDA, TERMOS_DESCONTO, TERMOS_FORA_ODONTO } from "./palavras";

export const MAX_CARACTERES = 2200;
export const MAX_HASHTAGS = 30;
export const MAX_MENCOES = 20;

/** Lower case, no accents, words of letters, digits, "%" and "$" joined by one blank. */
export function normalizarTexto(t: string): string {
  return t
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .replace(/[^a-z0-9%$]+/g, " ")
    .trim();
}

const cache = new Map<string, RegExp>();

function padrao(termo: string): RegExp {
  let r = cache.get(termo);
  if (!r) {
    const palavras = termo
      .trim()
      .split(/\s+/)
      .map((w) =>
        w
          .split(/([*#])/)
          .map((p) => (p === "*" ? "[a-z0-9%$]*" : p === "#" ? "\\d+" : normalizarTexto(p).replace(/[$%]/g, "\\$&")))
          .join(""),
      );
    r = new RegExp(`(?:^| )${palavras.join(" ")}(?= |$)`);
    cache.set(termo, r);
  }
  return r;
}

/** The first entry of the list found in the text (already normalised), or undefined. */
export function achar(normalizado: string, termos: readonly string[]): string | undefined {
  return termos.find((t) => padrao(t).test(normalizado));
}

export interface Achado {
  id: string;
  rotulo: string;
  sugestao: string;
  regra: string;
  /** The list entry that matched. */
  termo: string;
}

/** Every rule the caption breaks, in the table's order. */
export function conferirLegenda(legenda: string): Achado[] {
  const n = normalizarTexto(legenda);
  const achados: Achado[] = [];
  for (const r of REGRAS_LEGENDA) {
    const termo = achar(n, r.termos);
    if (termo !== undefined) achados.push({ id: r.id, rotulo: r.rotulo, sugestao: r.sugestao, regra: r.regra, termo });
  }
  return achados;
}

export const temDesconto = (legenda: string): boolean => achar(normalizarTexto(legenda), TERMOS_DESCONTO) !== undefined;
export const temForaDaOdontologia = (legenda: string): boolean => achar(normalizarTexto(legenda), TERMOS_FORA_ODONTO) !== undefined;

// Instagram counts a tag or a mention only where it starts a word.
const HASHTAG = /(?:^|[^\p{L}\p{N}_&])#[\p{L}\p{N}_]+/gu;
const MENCAO = /(?:^|[^\p{L}\p{N}_.])@[A-Za-z0-9._]+/gu;

export interface Contagem {
  caracteres: number;
  hashtags: number;
  mencoes: number;
}

export function contarLegenda(legenda: string): Contagem {
  return {
    caracteres: [...legenda].length,
    hashtags: legenda.match(HASHTAG)?.length ?? 0,
    mencoes: legenda.match(MENCAO)?.length ?? 0,
  };
}

/** The refusals of Instagram's limits, empty when the caption fits. */
export function limitesLegenda(legenda: string): string[] {
  const c = contarLegenda(legenda);
  const erros: string[] = [];
  if (c.caracteres > MAX_CARACTERES) erros.push(`A legenda tem ${c.caracteres} caracteres: o Instagram aceita até 2.200.`);
  if (c.hashtags > MAX_HASHTAGS) erros.push(`A legenda tem ${c.hashtags} hashtags: o Instagram aceita até 30.`);
  if (c.mencoes > MAX_MENCOES) erros.push(`A legenda tem ${c.mencoes} menções: o Instagram aceita até 20.`);
  return erros;
}

export interface DadosDoPaciente {
  nome?: string;
  cpf?: string;
  nasc?: string;
  tel?: string;
}

const digitos = (t: string) => t.replace(/\D/g, "");
// Given names this short or this common say nothing about who the patient is.
const NOMES_VAZIOS = new Set(["de", "da", "do", "das", "dos", "e"]);

/** True when the caption names the patient (a name of 3 or more letters), or shows the CPF, birth date or phone. */
export function legendaTemDadoDoPaciente(legenda: string, p: DadosDoPaciente): boolean {
  const n = ` ${normalizarTexto(legenda)} `;
  const nomes = normalizarTexto(p.nome ?? "").split(" ").filter((x) => x.length >= 3 && !NOMES_VAZIOS.has(x));
  if (nomes.some((x) => n.includes(` ${x} `))) return true;
  const d = digitos(legenda);
  const cpf = digitos(p.cpf ?? "");
  if (cpf.length === 11 && d.includes(cpf)) return true;
  const tel = digitos(p.tel ?? "");
  if (tel.length >= 8 && d.includes(tel.slice(-8))) return true;
  const nasc = /^(\d{4})-(\d\d)-(\d\d)$/.exec(p.nasc ?? "");
  if (nasc && (legenda.includes(`${nasc[3]}/${nasc[2]}/${nasc[1]}`) || legenda.includes(p.nasc!))) return true;
  return false;
}
