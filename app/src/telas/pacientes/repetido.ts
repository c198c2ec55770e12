// The new patient that would only repeat one already registered.

import { soDigitos } from "../../algoritmos/documentos-br";
import type { Paciente } from "../../registros/tipos-paciente";
import { normalizarBusca } from "./busca";

/**
 * The patient already registered that the new one would repeat: the same CPF, or the same name
 * with the same phone; undefined when there is none.
 */
export function cadastroRepetido(pacientes: readonly Paciente[], nome: string, tel: string, cpf: string): string | undefined {
  const chave = normalizarBusca(nome);
  const fone = soDigitos(tel);
  const doc = soDigitos(cpf);
  const outro = pacientes.find(
    (p) =>
      (doc && typeof p.cpf === "string" && soDigitos(p.cpf) === doc) ||
      (fone && typeof p.tel === "string" && soDigitos(p.tel) === fone && normalizarBusca(p.nome) === chave),
  );
  if (!outro) return undefined;
  return doc && typeof outro.cpf === "string" && soDigitos(outro.cpf) === doc
    ? `Já existe um cadastro com este CPF: ${outro.nome}. Procure o nome na lista.`
    : `Já existe um cadastro de ${outro.nome} com este telefone. Procure o nome na lista.`;
}
