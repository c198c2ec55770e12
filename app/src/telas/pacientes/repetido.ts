// The new patient that would only repeat one already registered: the same matching that the
// import uses, so that a chart typed by hand and one brought from a file find the same person.

import { cpfValido, soDigitos } from "../../algoritmos/documentos-br";
import { impAcha, impIndice } from "../../importar/plano";
import type { Paciente } from "../../registros/tipos-paciente";

export interface Repetido {
  id: string;
  texto: string;
  /** Found by its CPF: a second chart with the same CPF is never made. */
  porCpf: boolean;
}

/** The patient already registered that the new one would repeat; undefined when there is none. */
export function cadastroRepetido(pacientes: readonly Paciente[], nome: string, tel: string, cpf: string, nasc = ""): Repetido | undefined {
  const outro = impAcha(impIndice(pacientes), { nome, tel, cpf, nasc });
  if (!outro) return undefined;
  const porCpf = cpfValido(cpf) && typeof outro.cpf === "string" && soDigitos(outro.cpf) === soDigitos(cpf);
  const mesmoTel = soDigitos(tel).length >= 8 && typeof outro.tel === "string" && soDigitos(outro.tel).slice(-8) === soDigitos(tel).slice(-8);
  const texto = porCpf
    ? `Já existe um cadastro com este CPF: ${outro.nome}. Procure o nome na lista.`
    : mesmoTel ? `Já existe um cadastro de ${outro.nome} com este telefone. Procure o nome na lista.`
    : nasc && outro.nasc === nasc ? `Já existe um cadastro de ${outro.nome} com esta data de nascimento.`
    : `Já existe um cadastro de ${outro.nome}, sem telefone, nascimento ou CPF para comparar.`;
  return { id: outro.id, texto, porCpf };
}

/**
 * The repetition that stops a new chart, from any form that makes one; none when the user chose
 * to go on past this very patient (never past the same CPF).
 */
export function repetidoQueImpede(
  pacientes: readonly Paciente[],
  novo: { nome: string; tel: string; cpf?: string; nasc?: string },
  aceito: string,
): Repetido | undefined {
  const rep = cadastroRepetido(pacientes, novo.nome, novo.tel, novo.cpf ?? "", novo.nasc ?? "");
  return rep && !(rep.id === aceito && !rep.porCpf) ? rep : undefined;
}
