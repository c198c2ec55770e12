// The imaging programs' poll seen as data: from one "imagens" answer of "/sopro/", "/nanopix/"
// or "/alliage/", which images go into which chart and which of the program's patients are
// still to be offered for linking.

import { idDoPac, mesmoPaciente, type ImagemNova, type PacienteChart, type PacienteFonte } from "./sessao-sensor";

export const FONTES = ["sopro", "nanopix", "alliage"] as const;
export type Fonte = (typeof FONTES)[number];

export interface RespostaImagens {
  pacientes: Record<string, PacienteFonte>;
  imagens: ImagemNova[];
}

export interface Copia {
  /** The chart's patient id. */
  pacId: string;
  imagem: ImagemNova;
}

export interface Oferta {
  /** The program's patient id. */
  pac: string;
  dados: PacienteFonte;
  /** Chart patients that match it by CPF, or by name and birth date. */
  candidatos: string[];
}

/** The programs switched on in their configuration record ("on"). */
export function fontesLigadas(cfg: Partial<Record<Fonte, { on?: unknown } | undefined>>): Fonte[] {
  return FONTES.filter((f) => cfg[f]?.on === true);
}

/**
 * What to do with one answer: images of linked patients whose key no chart holds yet are copied
 * (a key taken once is never taken again); patients nobody linked are offered once each.
 */
export function planejar(
  r: RespostaImagens,
  vinc: Record<string, string>,
  jaTem: ReadonlySet<string>,
  pacientes: Record<string, PacienteChart>,
): { copiar: Copia[]; oferecer: Oferta[] } {
  const porNumero = new Map(Object.entries(vinc).map(([pacId, num]) => [num, pacId]));
  const copiar: Copia[] = [];
  const oferecer = new Map<string, Oferta>();
  const vistas = new Set<string>();
  for (const i of r.imagens) {
    if (jaTem.has(i.chave) || vistas.has(i.chave)) continue;
    vistas.add(i.chave);
    const pac = idDoPac(i.pac);
    const pacId = porNumero.get(pac);
    if (pacId !== undefined) {
      copiar.push({ pacId, imagem: i });
    } else if (pac !== "" && !oferecer.has(pac)) {
      const dados = r.pacientes[pac] ?? {};
      const candidatos = Object.entries(pacientes)
        .filter(([, p]) => mesmoPaciente(dados, p))
        .map(([id]) => id);
      oferecer.set(pac, { pac, dados, candidatos });
    }
  }
  return { copiar, oferecer: [...oferecer.values()] };
}
