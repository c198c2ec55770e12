// What the automatic messages and the digest share: local date-times as text, the recipient's
// phone, the clinic's names and places.

import { soDigitos } from "../algoritmos/documentos-br";
import { ehObjeto } from "../registros/json";
import { msDeRegAgora, regAgora, somarDias } from "../registros/relogio";
import { txt } from "../registros/valores";
import { perfilDe, type Config } from "../telas/clinica";

export const SEMANA = ["domingo", "segunda-feira", "terça-feira", "quarta-feira", "quinta-feira", "sexta-feira", "sábado"];

/** Phone digits with the country code: 55 goes in front of a number of at most 11 digits. */
export function telCompleto(tel: unknown): string {
  const d = soDigitos(txt(tel));
  return d && d.length <= 11 ? `55${d}` : d;
}

export const telValido = (tel: string): boolean => tel.length >= 12;

/** The records of a collection: a for-in walk, several times faster than Object.values on 100,000 of them. */
export function registros<T>(colecao: Record<string, T>): T[] {
  const r: T[] = [];
  for (const k in colecao) r.push(colecao[k]!);
  return r;
}

export const primeiroNome = (nome: unknown): string => txt(nome).trim().split(/\s+/)[0] ?? "";

/** A local date-time text moved by some minutes. */
export const maisMinutos = (t: string, min: number): string => regAgora(msDeRegAgora(t) + min * 60_000);

/**
 * The earliest sending time as the program may use it: a time in the past becomes now, one
 * before 08:00 becomes 08:00, one at or after 20:00 becomes 08:00 of the next day.
 */
export function ajustarQuando(quando: string, agora: string): string {
  let q = quando < agora ? agora : quando;
  const hora = q.slice(11, 16);
  if (hora < "08:00") q = `${q.slice(0, 10)}T08:00`;
  else if (hora >= "20:00") q = `${somarDias(q.slice(0, 10), 1)}T08:00`;
  return q;
}

export const nomeClinica = (config: Config): string => txt(perfilDe(config).clinica).trim();

export interface Local {
  nome: string;
  end: string;
}

export function locais(config: Config): Local[] {
  const l = config.locais;
  if (!ehObjeto(l) || !Array.isArray(l.lista)) return [];
  return l.lista.filter(ehObjeto).map((x) => ({ nome: txt(x.nome).trim(), end: txt(x.end).trim() }));
}

/** The address of a place of the clinic, by its name; empty when it has none. */
export const enderecoDoLocal = (config: Config, local: string): string =>
  local ? (locais(config).find((l) => l.nome === local)?.end ?? "") : "";
