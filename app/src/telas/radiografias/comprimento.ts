// Working length from a radiograph with a file in the canal: the file's known length gives the
// scale, the tip-to-apex distance gives the correction, and the apex-locator length, when there
// is one, decides with the user which length becomes "ct".

import type { Canal, Dente } from "../../registros/tipos-paciente";
import { canaisUsuais } from "../materiais/estoque";

export interface Ponto {
  x: number;
  y: number;
}

export interface Marcas {
  ref: Ponto;
  ponta: Ponto;
  apice: Ponto;
  /** The file's length in mm. */
  lima: number;
  /** Set-back in mm. */
  recuo: number;
}

export interface Medida {
  /** mm per pixel. */
  escala: number;
  /** Tip-to-apex distance in mm. */
  dist: number;
  /** The file's tip lies beyond the apex. */
  alem: boolean;
  sugestao: number;
  /** The suggestion minus the set-back. */
  trabalho: number;
}

export type Escolha = "rad" | "loc" | "ambos";

/** Under this many pixels between reference and tip the scale means nothing. */
export const MIN_PIXELS = 4;
/** "ambos" only when the two lengths differ by at most this. */
export const TOLERANCIA_AMBOS = 0.5;

const distancia = (a: Ponto, b: Ponto): number => Math.hypot(b.x - a.x, b.y - a.y);

export function medir(m: Marcas): Medida | { erro: string } {
  if (!(m.lima > 0)) return { erro: "Informe o comprimento da lima em mm." };
  if (!(m.recuo >= 0)) return { erro: "O recuo não pode ser negativo." };
  const px = distancia(m.ref, m.ponta);
  if (!(px >= MIN_PIXELS)) return { erro: "Marque a referência e a ponta da lima mais afastadas." };
  const escala = m.lima / px;
  const dist = distancia(m.ponta, m.apice) * escala;
  // Project the tip-to-apex vector on the reference-to-tip direction: behind the tip is beyond.
  const proj = (m.apice.x - m.ponta.x) * (m.ponta.x - m.ref.x) + (m.apice.y - m.ponta.y) * (m.ponta.y - m.ref.y);
  const alem = proj < 0;
  const sugestao = alem ? m.lima - dist : m.lima + dist;
  return { escala, dist, alem, sugestao, trabalho: sugestao - m.recuo };
}

/** One decimal with a decimal comma, as the chart keeps lengths. */
export function mmTexto(n: number): string {
  return (Math.round(n * 10) / 10).toFixed(1).replace(".", ",");
}

const perto = (a: number, b: number): boolean => Math.abs(Math.round(a * 10) - Math.round(b * 10)) <= TOLERANCIA_AMBOS * 10;

/**
 * Which length becomes "ct". Lengths are compared as kept (one decimal), so the 0.5 mm boundary
 * does not depend on floating-point noise.
 */
export function escolher(
  rad: number,
  loc: number | undefined,
  pedida: Escolha | undefined,
): { esc: Escolha; ct: number } | { erro: string } {
  if (pedida === "rad") return { esc: "rad", ct: rad };
  if (pedida === "loc" || pedida === "ambos") {
    if (loc === undefined) return { erro: "Informe o comprimento do localizador apical." };
    if (pedida === "ambos" && !perto(rad, loc))
      return { erro: "As duas medidas diferem mais de 0,5 mm: escolha a radiografia ou o localizador." };
    return { esc: pedida, ct: loc };
  }
  if (loc === undefined) return { esc: "rad", ct: rad };
  if (perto(rad, loc)) return { esc: "ambos", ct: loc };
  return { erro: "As duas medidas diferem mais de 0,5 mm: escolha a radiografia ou o localizador." };
}

/** Canal names of a tooth with its usual count of canals. */
export function nomesUsuais(dente: string | number): string[] {
  const n = Number(dente);
  const superior = [1, 2, 5, 6].includes(Math.floor(n / 10));
  switch (canaisUsuais(n)) {
    case 4:
      return ["MV", "MV2", "DV", "P"];
    case 3:
      return superior ? ["MV", "DV", "P"] : ["MV", "ML", "D"];
    case 2:
      return superior ? ["V", "P"] : ["M", "D"];
    default:
      return ["Único"];
  }
}

export interface Gravacao {
  dente: string;
  /** Canal name in the session. */
  canal: string;
  rxId: string;
  marcas: Marcas;
  medida: Medida;
  loc?: number;
  escolha: { esc: Escolha; ct: number };
  /** Local date-time YYYY-MM-DDTHH:MM. */
  quando: string;
  novoId: () => string;
}

/**
 * The tooth with the measurement recorded in its matching session: today's session when the
 * tooth has one, otherwise a new "Acesso e preparo" carrying the canal names of the tooth's last
 * session, or its usual canals when it has none.
 */
export function gravarMedida(d: Dente | undefined, g: Gravacao): Dente {
  const sessoes = [...(d?.sessoes ?? [])];
  const ultima = sessoes[sessoes.length - 1];
  const deHoje = ultima !== undefined && (ultima.data ?? "").slice(0, 10) === g.quando.slice(0, 10);
  let canais: Canal[];
  if (deHoje) {
    canais = (ultima.canais ?? []).map((c) => ({ ...c }));
  } else {
    const nomes = ultima?.canais?.map((c) => c.c ?? "").filter((c) => c) ?? [];
    canais = (nomes.length ? nomes : nomesUsuais(g.dente)).map((c) => ({ c }));
  }
  let alvo = canais.find((c) => c.c === g.canal);
  if (!alvo) canais.push((alvo = { c: g.canal }));
  alvo.rad = mmTexto(g.medida.trabalho);
  if (g.loc !== undefined) alvo.loc = mmTexto(g.loc);
  alvo.esc = g.escolha.esc;
  alvo.ct = mmTexto(g.escolha.ct);
  alvo.rxm = {
    rx: g.rxId,
    ref: g.marcas.ref,
    ponta: g.marcas.ponta,
    apice: g.marcas.apice,
    lima: g.marcas.lima,
    recuo: g.marcas.recuo,
    dist: Math.round(g.medida.dist * 100) / 100,
    alem: g.medida.alem,
    data: g.quando,
  };
  if (deHoje) {
    sessoes[sessoes.length - 1] = { ...ultima, canais };
  } else {
    sessoes.push({ id: g.novoId(), data: g.quando, proc: "Acesso e preparo", canais });
  }
  return { ...(d ?? {}), sessoes };
}
