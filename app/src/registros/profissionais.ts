// The clinic's professionals as documents and screens name them.

import type { Perfil, Profissional } from "./tipos-config";
import { PALETA_EQUIPE } from "./tipos-config";
import { txt } from "./valores";

/** The team; without an "equipe" record the clinic has one professional "pr1" made from "perfil". */
export function profissionaisDe(config: Record<string, unknown> | undefined): Profissional[] {
  const lista = (config?.equipe as { lista?: Profissional[] } | undefined)?.lista;
  if (lista?.length) return lista;
  const p = (config?.perfil ?? {}) as Perfil;
  const trat = txt(p.trat);
  const pr1: Profissional = { id: "pr1", nome: txt(p.nome), titulo: txt(p.titulo), cro: txt(p.cro), cor: PALETA_EQUIPE[0] };
  if (trat === "Dr." || trat === "Dra." || trat === "nada") pr1.trat = trat;
  return [pr1];
}

/** The name with its form of address: "Dra. Júlia Prado". */
export function nomeComTratamento(p: Profissional | undefined): string {
  const nome = (p?.nome ?? "").trim();
  if (!nome || !p?.trat || p.trat === "nada" || /^dra?\.?\s/i.test(nome)) return nome;
  return `${p.trat} ${nome}`;
}

/** The registration as printed: "CRO-SP 12345"; a bare number gets "CRO " in front. */
export function registroCro(p: Profissional | undefined): string {
  const cro = (p?.cro ?? "").trim();
  if (!cro) return "";
  return /cro/i.test(cro) ? cro : `CRO ${cro}`;
}

/** The line under the name: the title typed, else the specialties, else the profession. */
export function funcaoProfissional(p: Profissional | undefined): string {
  if (p?.titulo?.trim()) return p.titulo.trim();
  const esps = (p?.esps ?? []).filter((e) => e !== "Clínico geral");
  if (esps.length) return esps.join(" · ");
  return p?.trat === "Dra." ? "Cirurgiã-dentista" : "Cirurgião-dentista";
}
