// The clinic data set: seven collections, each a map from record id to record.

import type { Agendamento } from "./tipos-agenda";
import type { RegistroAcesso } from "./tipos-acessos";
import type { Financeiro } from "./tipos-fin";
import type { Material } from "./tipos-mat";
import type { Paciente } from "./tipos-paciente";
import type { MensagemWa } from "./tipos-wa";

export const COLECOES = ["patients", "appts", "config", "fin", "wa", "mat", "acessos"] as const;
export type Colecao = (typeof COLECOES)[number];

export const ehColecao = (k: unknown): k is Colecao => (COLECOES as readonly unknown[]).includes(k);

export interface Registros {
  patients: Paciente;
  appts: Agendamento;
  config: Record<string, unknown>;
  fin: Financeiro;
  wa: MensagemWa;
  mat: Material;
  acessos: RegistroAcesso;
}

export type DadosClinica = { [C in Colecao]: Record<string, Registros[C]> };

export function dadosVazios(): DadosClinica {
  return { patients: {}, appts: {}, config: {}, fin: {}, wa: {}, mat: {}, acessos: {} };
}
