// Consent terms: the models the clinic can use (its own, then the built-in ones) and the
// filling of a model's placeholders for a patient.

import { formatarCpf } from "../../algoritmos/documentos-br";
import { ehObjeto } from "../../registros/json";
import { dataBr } from "../../registros/relogio";
import type { Perfil, Profissional } from "../../registros/tipos-config";
import type { Paciente } from "../../registros/tipos-paciente";
import { nomeComTratamento, registroCro } from "../clinica";
import { aparado } from "../formato";
import { MODELOS_TERMO, type ModeloTermo } from "./termos-modelos";

/** A blank the user fills in before the term is signed. */
export const BRANCO = "______";
const SEM_RESPONSAVEL = "não se aplica";

/** The clinic's own models ("termos"."lista") come first; one with a built-in id replaces it. */
export function modelosTermo(cfgTermos: unknown): ModeloTermo[] {
  const lista = ehObjeto(cfgTermos) ? cfgTermos.lista : undefined;
  const proprios: ModeloTermo[] = [];
  for (const o of Array.isArray(lista) ? lista : []) {
    if (!ehObjeto(o)) continue;
    if (typeof o.id !== "string" || typeof o.texto !== "string" || !o.texto.trim()) continue;
    proprios.push({
      id: o.id,
      titulo: typeof o.titulo === "string" && o.titulo.trim() ? o.titulo : "Termo de consentimento",
      especialidade: typeof o.especialidade === "string" ? o.especialidade : "",
      texto: o.texto,
      procedimento: typeof o.procedimento === "string" ? o.procedimento : "",
    });
  }
  const ids = new Set(proprios.map((m) => m.id));
  return [...proprios, ...MODELOS_TERMO.filter((m) => !ids.has(m.id))];
}

export interface CamposTermo {
  paciente: string;
  cpf: string;
  nascimento: string;
  responsavel: string;
  profissional: string;
  cro: string;
  clinica: string;
  procedimento: string;
  dente: string;
}

export function camposTermo(
  p: Paciente,
  prof: Profissional | undefined,
  perfil: Perfil | undefined,
  procedimento: string,
  dente: string,
): CamposTermo {
  const resp = aparado(p.respNome);
  const parentesco = aparado(p.respParent);
  const respCpf = aparado(p.respCpf);
  return {
    paciente: p.nome,
    cpf: aparado(p.cpf) ? formatarCpf(aparado(p.cpf)) : "",
    nascimento: p.nasc ? dataBr(p.nasc) : "",
    responsavel: resp
      ? resp + (parentesco ? ` (${parentesco})` : "") + (respCpf ? `, CPF ${formatarCpf(respCpf)}` : "")
      : SEM_RESPONSAVEL,
    profissional: nomeComTratamento(prof),
    cro: registroCro(prof),
    clinica: aparado(perfil?.clinica) || "consultório odontológico",
    procedimento: procedimento.trim(),
    dente: dente.trim(),
  };
}

/** The model's text with its placeholders filled; an unknown value leaves a blank. */
export function preencherTermo(texto: string, campos: CamposTermo): string {
  return texto.replace(/\{(\w+)\}/g, (todo, nome: string) =>
    Object.hasOwn(campos, nome) ? campos[nome as keyof CamposTermo] || BRANCO : todo,
  );
}

/** How the built-in models open: the patient declares, the guardian named in brackets. */
const DECLARA_O_PACIENTE =
  "Eu, {paciente}, CPF {cpf}, nascido(a) em {nascimento} (responsável legal, no caso de menor de idade ou incapaz: {responsavel}), declaro";
/** For a minor the guardian declares and signs, for the patient. */
const DECLARA_O_RESPONSAVEL = "Eu, {responsavel}, responsável legal por {paciente}, CPF {cpf}, nascido(a) em {nascimento}, declaro";

/** The term of a patient filled in; a minor's is declared by the guardian (a blank when none is registered). */
export function textoDoTermo(modelo: string, campos: CamposTermo, menor: boolean): string {
  if (!menor) return preencherTermo(modelo, campos);
  const responsavel = campos.responsavel === SEM_RESPONSAVEL ? "" : campos.responsavel;
  return preencherTermo(modelo.replace(DECLARA_O_PACIENTE, DECLARA_O_RESPONSAVEL), { ...campos, responsavel });
}
