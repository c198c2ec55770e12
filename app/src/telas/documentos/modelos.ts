// Ready texts for the documents: prescription items, exam requests, certificates and the
// draft of a report. The user edits the text before saving.

import { formatarCpf } from "../../algoritmos/documentos-br";
import { dataBr } from "../../registros/relogio";
import { dataExtenso } from "../formato";
import type { Paciente } from "../../registros/tipos-paciente";
import { BRANCO } from "./termos";

export type ViaReceita = "USO ORAL" | "USO BUCAL";

export interface ItemReceita {
  id: string;
  nome: string;
  via: ViaReceita;
  qtd: string;
  posologia: string;
  /** An antimicrobial: the pharmacy keeps one copy of the prescription. */
  antimicrobiano?: boolean;
}

export const ITENS_RECEITA: readonly ItemReceita[] = [
  { id: "dipirona", nome: "Dipirona sódica 500 mg", via: "USO ORAL", qtd: "1 caixa", posologia: "Tomar 1 comprimido de 6 em 6 horas, em caso de dor, por até 3 dias." },
  { id: "paracetamol", nome: "Paracetamol 750 mg", via: "USO ORAL", qtd: "1 caixa", posologia: "Tomar 1 comprimido de 6 em 6 horas, em caso de dor, por até 3 dias. Não passar de 4 comprimidos por dia." },
  { id: "ibuprofeno", nome: "Ibuprofeno 600 mg", via: "USO ORAL", qtd: "9 comprimidos", posologia: "Tomar 1 comprimido de 8 em 8 horas, após as refeições, por 3 dias." },
  { id: "nimesulida", nome: "Nimesulida 100 mg", via: "USO ORAL", qtd: "6 comprimidos", posologia: "Tomar 1 comprimido de 12 em 12 horas, após as refeições, por 3 dias." },
  { id: "dexametasona", nome: "Dexametasona 4 mg", via: "USO ORAL", qtd: "2 comprimidos", posologia: "Tomar 2 comprimidos juntos 1 hora antes do procedimento." },
  { id: "amoxicilina", nome: "Amoxicilina 500 mg", via: "USO ORAL", qtd: "21 cápsulas", posologia: "Tomar 1 cápsula de 8 em 8 horas, por 7 dias.", antimicrobiano: true },
  { id: "amoxicilina-clav", nome: "Amoxicilina 875 mg + clavulanato de potássio 125 mg", via: "USO ORAL", qtd: "14 comprimidos", posologia: "Tomar 1 comprimido de 12 em 12 horas, por 7 dias.", antimicrobiano: true },
  { id: "azitromicina", nome: "Azitromicina 500 mg", via: "USO ORAL", qtd: "3 comprimidos", posologia: "Tomar 1 comprimido por dia, sempre no mesmo horário, por 3 dias.", antimicrobiano: true },
  { id: "clindamicina", nome: "Clindamicina 300 mg", via: "USO ORAL", qtd: "28 cápsulas", posologia: "Tomar 1 cápsula de 6 em 6 horas, por 7 dias.", antimicrobiano: true },
  { id: "clorexidina", nome: "Digluconato de clorexidina 0,12% (solução para bochecho)", via: "USO BUCAL", qtd: "1 frasco", posologia: "Bochechar 15 mL, sem diluir, por 1 minuto, de 12 em 12 horas, 30 minutos depois da escovação, por 7 dias. Não engolir." },
];

/** The prescription text of the chosen items, numbered within each way of use. */
export function textoReceita(ids: readonly string[]): string {
  const itens = ITENS_RECEITA.filter((i) => ids.includes(i.id));
  const partes: string[] = [];
  for (const via of ["USO ORAL", "USO BUCAL"] as const) {
    const daVia = itens.filter((i) => i.via === via);
    if (!daVia.length) continue;
    partes.push(via, "", ...daVia.flatMap((i, n) => [`${n + 1}. ${i.nome} - ${i.qtd}`, i.posologia, ""]));
  }
  return partes.join("\n").trim();
}

export const temAntimicrobiano = (ids: readonly string[]): boolean =>
  ITENS_RECEITA.some((i) => i.antimicrobiano && ids.includes(i.id));

export const EXAMES: readonly string[] = [
  "Radiografia panorâmica",
  "Radiografia periapical",
  "Radiografia interproximal (bite-wing)",
  "Radiografia oclusal",
  "Tomografia computadorizada de feixe cônico",
  "Telerradiografia lateral com traçado cefalométrico",
  "Documentação ortodôntica completa",
  "Escaneamento intraoral",
  "Hemograma completo",
  "Coagulograma (TP/INR e TTPa)",
  "Glicemia de jejum",
  "Hemoglobina glicada (HbA1c)",
];

/** The exam request text; the region goes with the images that need one. */
export function textoExames(exames: readonly string[], regiao: string, indicacao: string): string {
  const comRegiao = (e: string) =>
    /periapical|oclusal|tomografia|interproximal/i.test(e) ? `${e} - região: ${regiao.trim() || BRANCO}` : e;
  return [
    "Solicito a realização do(s) seguinte(s) exame(s):",
    "",
    ...(exames.length ? exames.map((e) => `- ${comRegiao(e)}`) : [`- ${BRANCO}`]),
    "",
    `Indicação clínica: ${indicacao.trim() || BRANCO}`,
  ].join("\n");
}

const POR_EXTENSO = [
  "", "um", "dois", "três", "quatro", "cinco", "seis", "sete", "oito", "nove", "dez",
  "onze", "doze", "treze", "quatorze", "quinze", "dezesseis", "dezessete", "dezoito", "dezenove", "vinte",
];

const dias = (n: number): string => {
  const extenso = POR_EXTENSO[n];
  return `${n}${extenso ? ` (${extenso})` : ""} ${n === 1 ? "dia" : "dias"}`;
};

export interface PedidoAtestado {
  tipo: "comparecimento" | "afastamento";
  data: string;
  inicio: string;
  fim: string;
  dias: number;
  cid: string;
}

export function textoAtestado(p: Paciente, a: PedidoAtestado): string {
  const cpf = typeof p.cpf === "string" && p.cpf.trim() ? `, CPF ${formatarCpf(p.cpf)},` : "";
  const quem = `${p.nome}${cpf}`;
  const linhas =
    a.tipo === "comparecimento"
      ? [`Atesto, para os devidos fins, que ${quem} esteve sob atendimento odontológico neste consultório em ${dataExtenso(a.data)}, das ${a.inicio || BRANCO} às ${a.fim || BRANCO}.`]
      : [`Atesto, para os devidos fins, que ${quem} esteve sob atendimento odontológico em ${dataExtenso(a.data)} e necessita de ${dias(Math.max(1, Math.floor(a.dias)))} de afastamento de suas atividades a partir dessa data, para recuperação do tratamento realizado.`];
  if (a.cid.trim()) linhas.push("", `CID-10: ${a.cid.trim()} (informado a pedido do(a) paciente).`);
  return linhas.join("\n");
}

/** A report's draft: since when the patient is seen and what was done, from the chart. */
export function textoRelatorio(p: Paciente, desde: string): string {
  const feitos = (p.plano?.itens ?? [])
    .filter((i) => i.status === "concluido")
    .sort((a, b) => (a.feito ?? "").localeCompare(b.feito ?? ""))
    .map((i) => `- ${i.feito ? `${dataBr(i.feito)}: ` : ""}${i.proc}${i.dente ? ` (dente ${i.dente})` : ""}`);
  return [
    `Declaro que ${p.nome} está em tratamento odontológico sob meus cuidados${desde ? ` desde ${dataBr(desde)}` : ""}.`,
    "",
    "PROCEDIMENTOS REALIZADOS",
    ...(feitos.length ? feitos : [BRANCO]),
    "",
    "SITUAÇÃO ATUAL E CONDUTA",
    BRANCO,
  ].join("\n");
}
