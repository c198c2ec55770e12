// The screens of the navigation tabs and the tabs of the patient chart. A tab without a
// screen here shows what it will hold.

import type { AbaPaciente, AcaoTela, Tela } from "./tela";

export const TELAS: readonly Tela[] = [];

/** In the order the chart shows them. */
export const ABAS_PACIENTE: readonly AbaPaciente[] = [];

export const telaDaAba = (aba: string): Tela | undefined => TELAS.find((t) => t.aba === aba);

type Tabela = "acoes" | "formularios" | "campos";

/** Every screen's handlers of one kind in one table; a name used twice stops the page's start. */
export function juntarTratadores(qual: Tabela): Record<string, AcaoTela> {
  const r: Record<string, AcaoTela> = {};
  for (const t of [...TELAS, ...ABAS_PACIENTE])
    for (const [nome, f] of Object.entries(t[qual] ?? {})) {
      if (nome in r) throw new Error(`tratador repetido: ${nome}`);
      r[nome] = f;
    }
  return r;
}
