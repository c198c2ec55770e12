// The procedures of the agenda, by group, with their default lengths in minutes.

import { semAcentos } from "../../algoritmos/documentos-br";
import type { Perfil } from "../../registros/tipos-config";
import { num } from "../../registros/valores";

export const GRUPOS_PROCEDIMENTOS: readonly { grupo: string; itens: readonly [string, number][] }[] = [
  { grupo: "Clínica geral", itens: [["Avaliação", 30], ["Urgência", 45], ["Retorno", 30], ["Outro", 60]] },
  {
    grupo: "Endodontia",
    itens: [["Tratamento endodôntico", 90], ["Retratamento", 120], ["Troca de medicação", 30], ["Obturação", 60], ["Proservação", 30]],
  },
  { grupo: "Dentística", itens: [["Restauração", 60], ["Clareamento", 60], ["Faceta", 90], ["Selante", 30]] },
  { grupo: "Periodontia", itens: [["Raspagem/profilaxia", 45], ["Tratamento periodontal", 60], ["Manutenção periodontal", 45]] },
  { grupo: "Cirurgia", itens: [["Exodontia", 60], ["Exodontia de siso", 90], ["Cirurgia oral", 90]] },
  { grupo: "Prótese", itens: [["Prótese fixa", 60], ["Prótese removível", 60], ["Moldagem", 45], ["Cimentação", 45]] },
  { grupo: "Implantodontia", itens: [["Implante", 120], ["Reabertura do implante", 45], ["Prótese sobre implante", 60]] },
  { grupo: "Ortodontia", itens: [["Manutenção do aparelho", 30], ["Instalação do aparelho", 60], ["Remoção do aparelho", 60]] },
  {
    grupo: "Odontopediatria",
    itens: [
      ["Consulta odontopediátrica", 30], ["Aplicação de flúor", 30], ["Restauração em dente decíduo", 45], ["Pulpotomia", 60],
      ["Pulpectomia em decíduo", 60], ["Exodontia de decíduo", 30], ["Mantenedor de espaço", 45], ["Adequação do meio bucal", 45],
    ],
  },
];

const DURACOES: readonly number[] = [15, 20, 30, 45, 60, 75, 90, 120, 150, 180, 240];

/** The lengths a form offers, in order, with the one it holds now among them. */
export const duracoesCom = (atual: number): readonly number[] =>
  DURACOES.includes(atual) ? DURACOES : [...DURACOES, atual].sort((a, b) => a - b);

const PADRAO = new Map(GRUPOS_PROCEDIMENTOS.flatMap((g) => g.itens));
const PROFILAXIA = "Raspagem/profilaxia";

/** "Profilaxia", "Raspagem", "Limpeza" and "Raspagem e profilaxia" are one procedure. */
export function nomeCanonico(proc: string): string {
  const t = semAcentos(proc).toLowerCase().trim().replace(/\s+/g, " ");
  return /^(profilaxia|raspagem|limpeza|raspagem ?(\/|e) ?profilaxia|profilaxia ?(\/|e) ?raspagem)$/.test(t) ? PROFILAXIA : proc.trim();
}

/** The names a procedure's price or length is looked up under, in order. */
function nomesParaBuscar(proc: string): string[] {
  const c = nomeCanonico(proc);
  return c === PROFILAXIA ? [PROFILAXIA, "Profilaxia", "Raspagem"] : [c];
}

/** The clinic's length for the procedure, else the default one, else 60 minutes. */
export function duracaoDe(proc: string, perfil: Perfil): number {
  for (const nome of nomesParaBuscar(proc)) {
    const n = num(perfil.dur?.[nome]);
    if (n > 0) return n;
  }
  return PADRAO.get(nomeCanonico(proc)) ?? 60;
}

/** The clinic's price of the procedure in reais, or 0. */
export function precoDe(proc: string, perfil: Perfil): number {
  for (const nome of nomesParaBuscar(proc)) {
    const n = num(perfil.precos?.[nome]);
    if (n > 0) return n;
  }
  return 0;
}

export const procedimentoConhecido = (proc: string): boolean => PADRAO.has(proc);
