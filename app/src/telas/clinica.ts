// The clinic's professionals and profile as the screens read them.

import { ehObjeto } from "../registros/json";
import type { Perfil, Profissional } from "../registros/tipos-config";
import { PALETA_EQUIPE } from "../registros/tipos-config";
import { txt } from "../registros/valores";

export type Config = Record<string, unknown>;

export const perfilDe = (config: Config): Perfil => (ehObjeto(config.perfil) ? (config.perfil as Perfil) : {});

/** The team as the "equipe" record keeps it; empty without one. */
export const equipeGravada = (config: Config): Profissional[] =>
  ehObjeto(config.equipe) && Array.isArray(config.equipe.lista) ? (config.equipe.lista as Profissional[]) : [];

/** The team; without an "equipe" record, one professional "pr1" made from the profile. */
export function profsDaClinica(config: Config): Profissional[] {
  const lista = equipeGravada(config);
  if (lista.length) return lista;
  const perfil = perfilDe(config);
  const pr1: Profissional = { id: "pr1", nome: txt(perfil.nome), cor: PALETA_EQUIPE[0] };
  for (const k of ["cro", "titulo"] as const) if (txt(perfil[k])) pr1[k] = txt(perfil[k]);
  const trat = txt(perfil.trat);
  if (trat === "Dr." || trat === "Dra." || trat === "nada") pr1.trat = trat;
  return [pr1];
}

/** "Dra. Júlia Prado" from the title and the first and last names. */
export function nomeCurto(p: Profissional | undefined): string {
  if (!p) return "";
  const palavras = txt(p.nome).trim().split(/\s+/).filter(Boolean);
  const semTitulo = /^(dra?|dr)\.?$/i.test(palavras[0] ?? "") ? palavras.slice(1) : palavras;
  const nome = semTitulo.length > 2 ? `${semTitulo[0]} ${semTitulo.at(-1)}` : semTitulo.join(" ");
  const trat = p.trat && p.trat !== "nada" ? `${p.trat} ` : "";
  return nome ? trat + nome : "Profissional";
}

export const profPorId = (config: Config, id: string | undefined): Profissional | undefined =>
  profsDaClinica(config).find((p) => p.id === id);

/** The whole name with its form of address, as documents print it: "Dra. Júlia Prado". */
export function nomeComTratamento(p: Profissional | undefined): string {
  const nome = txt(p?.nome).trim();
  if (!nome || !p?.trat || p.trat === "nada" || /^dra?\.?\s/i.test(nome)) return nome;
  return `${p.trat} ${nome}`;
}

/** The registration as printed: "CRO-SP 12345"; a bare number gets "CRO " in front. */
export function registroCro(p: Profissional | undefined): string {
  const cro = txt(p?.cro).trim();
  if (!cro) return "";
  return /cro/i.test(cro) ? cro : `CRO ${cro}`;
}

/** The line under the name: the title typed, else the specialties, else the profession. */
export function funcaoProfissional(p: Profissional | undefined): string {
  if (txt(p?.titulo).trim()) return txt(p?.titulo).trim();
  const esps = (p?.esps ?? []).filter((e) => e !== "Clínico geral");
  if (esps.length) return esps.join(" · ");
  return p?.trat === "Dra." ? "Cirurgiã-dentista" : "Cirurgião-dentista";
}

/** The professional working in this window: the one chosen at the lock screen, else the only one. */
export function profDoLogin(config: Config, profAtual: string | undefined): string | undefined {
  const profs = profsDaClinica(config);
  return (profAtual && profs.find((p) => p.nome === profAtual)?.id) || (profs.length === 1 ? profs[0]!.id : undefined);
}
