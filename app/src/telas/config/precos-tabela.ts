// The price table as the profile keeps it ("precos": procedure name to a positive price in
// reais): the procedures it lists and a change of one price typed by the user.

import type { Perfil } from "../../registros/tipos-config";
import { num } from "../../registros/valores";
import { GRUPOS_PROCEDIMENTOS, nomeCanonico } from "../agenda/procedimentos";
import { centavosDeTexto, reais } from "../formato";

export const PRECO_INVALIDO = "O preço não está certo. Escreva assim: 1.250,00";

/** The agenda's procedures by group, then the clinic's own names under "Outros procedimentos". */
export function linhasDaTabela(perfil: Perfil): { grupo: string; procs: string[] }[] {
  const padrao = GRUPOS_PROCEDIMENTOS.map((g) => ({ grupo: g.grupo, procs: g.itens.map(([p]) => p).filter((p) => p !== "Outro") }));
  const conhecidos = new Set(padrao.flatMap((g) => g.procs));
  const proprios = Object.keys(perfil.precos ?? {}).filter((p) => !conhecidos.has(p) && num(perfil.precos?.[p]) > 0);
  return proprios.length ? [...padrao, { grupo: "Outros procedimentos", procs: proprios.sort((a, b) => a.localeCompare(b, "pt-BR")) }] : padrao;
}

/**
 * The table with the procedure's price as typed: empty or zero takes the price out (only positive
 * prices stay), an amount that cannot be read is an error and changes nothing.
 */
export function precosCom(precos: Readonly<Record<string, number>> | undefined, proc: string, texto: string): { precos: Record<string, number> } | { erro: string } {
  const nome = nomeCanonico(proc);
  if (!nome) return { erro: "Escreva o nome do procedimento." };
  const r = { ...(precos ?? {}) };
  const t = texto.trim();
  const c = t ? centavosDeTexto(t) : 0;
  if (!(c >= 0)) return { erro: PRECO_INVALIDO };
  if (c === 0) delete r[nome];
  else r[nome] = reais(c);
  return { precos: r };
}
