// Recognising the columns of an exported table: the fields a patient row can fill, the header
// phrases (Portuguese and English) that name each, and the choice of header row and table.

import { semAcentos } from "../algoritmos/documentos-br";
import type { Tabela } from "./ler";

export interface CampoImp {
  campo: string;
  rotulo: string;
  /** Header phrases, normalised; earlier ones are surer. */
  frases: readonly string[];
  /** Words that make a header not this field. */
  fora: readonly string[];
}

const c = (campo: string, rotulo: string, frases: string, fora: readonly string[] = []): CampoImp => ({
  campo,
  rotulo,
  frases: frases.split("|"),
  fora,
});

const NOME_FORA = ["responsavel", "mae", "pai", "dentista", "profissional", "convenio", "indicacao", "emergencia", "social", "usuario", "clinica", "plano", "fantasia", "contato"];

export const IMP_CAMPOS: readonly CampoImp[] = [
  c("nome", "Nome", "nome|nome completo|paciente|nome do paciente|nome paciente|cliente|nome do cliente|name|patient|patient name|full name|first name", NOME_FORA),
  c("nome2", "Sobrenome", "sobrenome|ultimo nome|last name|surname|family name"),
  c("nasc", "Nascimento", "data de nascimento|nascimento|data nascimento|dt nascimento|dt nasc|data nasc|nasc|aniversario|birth date|date of birth|birthdate|dob|birthday"),
  c("sexo", "Sexo", "sexo|genero|sex|gender"),
  c("tel", "Celular / telefone", "celular|whatsapp|telefone celular|tel celular|fone celular|telefone|telefone 1|fone|tel|contato|mobile|cell phone|cellphone|phone|telephone|mobile phone"),
  c("cpf", "CPF", "cpf|cpf do paciente|numero do cpf|n cpf|documento|tax id"),
  c("email", "E-mail", "e mail|email|correio eletronico|endereco eletronico|mail|email address"),
  c("convenio", "Convênio", "convenio|plano de saude|plano odontologico|operadora|plano|insurance|health plan", ["numero", "carteir"]),
  c("carteirinha", "Carteirinha", "carteirinha|numero da carteirinha|carteira|n carteira|matricula do convenio|numero do convenio|insurance number|member id"),
  c("prontuario", "Prontuário", "prontuario|n prontuario|numero do prontuario|ficha|n ficha|codigo|cod|codigo do paciente|id|record|chart number|patient id"),
  c("cep", "CEP", "cep|codigo postal|zip|zip code|postal code"),
  c("endereco", "Endereço", "endereco|logradouro|rua|endereco completo|address|street|address line 1", ["eletronico", "mail"]),
  c("numero", "Número (endereço)", "numero|n|nro|num|number|house number", ["cpf", "carteir", "prontuario", "ficha", "convenio", "tel", "fone", "celular", "documento"]),
  c("complemento", "Complemento", "complemento|compl|apto|apartamento|address line 2|complement"),
  c("bairro", "Bairro", "bairro|distrito|neighborhood|district"),
  c("cidadeP", "Cidade", "cidade|municipio|localidade|city|town"),
  c("uf", "Estado (UF)", "uf|estado|sigla uf|state|province"),
  c("respNome", "Responsável", "responsavel|nome do responsavel|nome responsavel|mae|nome da mae|pai|guardian|parent|guardian name"),
  c("respCpf", "CPF do responsável", "cpf do responsavel|cpf responsavel|cpf da mae|guardian tax id"),
  c("respTel", "WhatsApp do responsável", "telefone do responsavel|celular do responsavel|whatsapp do responsavel|fone responsavel|telefone responsavel|guardian phone"),
  c("indicacao", "Como chegou", "indicacao|como chegou|como conheceu|origem|indicado por|canal|referral|how did you hear|source"),
  c("obs", "Observações", "observacoes|observacao|obs|anotacoes|notas|comentarios|notes|remarks|comments"),
];

const normUnicode = (s: string): string => semAcentos(s.toLowerCase()).replace(/[^a-z0-9]+/g, " ").trim();

/** For each Latin-1 character, what it leaves in a normalised text: its letter or digit, else 0 (a blank). */
const LATIN1 = Uint8Array.from({ length: 256 }, (_, c) => {
  const x = normUnicode(String.fromCharCode(c));
  return x.length === 1 ? x.charCodeAt(0) : 0;
});

/** Lower case, no accents, every run of other characters one blank. */
export function normCab(s: string): string {
  // every name of an import goes through here: Latin-1 text (nearly all) by a table, the rest by
  // the Unicode decomposition; the result is gathered in one buffer and made a string once (a
  // string grown a character at a time leaves a piece per character for the collector)
  if (s.length > normBuf.length) normBuf = new Uint16Array(s.length);
  let n = 0;
  let branco = false;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c > 255) return normUnicode(s);
    const x = LATIN1[c]!;
    if (!x) branco = n > 0;
    else {
      if (branco) normBuf[n++] = 32;
      branco = false;
      normBuf[n++] = x;
    }
  }
  return texto16(normBuf, n);
}

let normBuf = new Uint16Array(256);

/** The first n code units of a buffer as a string, in pieces small enough for one call's arguments. */
function texto16(buf: Uint16Array, n: number): string {
  const PEDACO = 8192;
  let r = "";
  for (let i = 0; i < n; i += PEDACO) r += String.fromCharCode.apply(null, buf.subarray(i, Math.min(n, i + PEDACO)) as unknown as number[]);
  return r;
}

const TEL_FORA = ["responsavel", "emergencia", "comercial", "trabalho", "dentista"];
const NOME_RECUSA = ["cpf", "data", "nasc", "tel", "fone", "mail", "cod"];

/** How well a header names a field: 0 for not at all. */
export function impPontua(cabecalho: string, campo: CampoImp): number {
  const h = normCab(cabecalho);
  if (!h) return 0;
  const contem = (w: string) => h.includes(w);
  if (campo.fora.some(contem)) return 0;
  if (campo.campo === "tel" && TEL_FORA.some(contem)) return 0;
  if ((campo.campo === "nome" || campo.campo === "nome2") && NOME_RECUSA.some(contem)) return 0;
  if (campo.campo === "cpf" && contem("respons")) return 0;
  if (campo.campo === "prontuario" && ["convenio", "carteir", "cep", "cpf"].some(contem)) return 0;
  const n = campo.frases.length;
  let melhor = 0;
  campo.frases.forEach((f, i) => {
    const resto = n - i;
    if (h === f) melhor = Math.max(melhor, 100 + resto);
    else if (f.length > 3 && (h.startsWith(f + " ") || h.endsWith(" " + f) || h.includes(` ${f} `))) melhor = Math.max(melhor, 40 + resto);
  });
  if (melhor && campo.campo === "tel" && ["cel", "whats", "mobile"].some(contem)) melhor += 20;
  return melhor;
}

/** Each column's field ("" for none): pairs by falling score, each field and column used once. */
export function impMapear(cabecalhos: readonly string[]): string[] {
  const pares: [number, number, number][] = [];
  cabecalhos.forEach((h, col) =>
    IMP_CAMPOS.forEach((campo, k) => {
      const p = impPontua(h, campo);
      if (p > 0) pares.push([p, k, col]);
    }),
  );
  pares.sort((a, b) => b[0] - a[0] || a[2] - b[2] || a[1] - b[1]);
  const mapa = cabecalhos.map(() => "");
  const usados = new Set<number>();
  for (const [, k, col] of pares) {
    if (usados.has(k) || mapa[col]) continue;
    mapa[col] = IMP_CAMPOS[k]!.campo;
    usados.add(k);
  }
  return mapa;
}

export interface Preparada {
  tabela: Tabela;
  /** Index of the header row in the table's rows. */
  linhaCab: number;
  cab: string[];
  mapa: string[];
  /** The rows after the header. */
  dados: string[][];
  pontos: number;
  /** The history the table holds, when it is one (read by historico.ts). */
  historico: TipoHistorico | "";
}

export type TipoHistorico = "agenda" | "parcelas" | "evol";

/** Header patterns of the history tables, over normalised headers. */
export const CAB_HIST = {
  data: /^(data|dia|date)( (da|de|do) (consulta|agendamento|atendimento|evolucao|sessao))?$/,
  hora: /^(hora|horario|hora inicio|inicio|time)$/,
  paciente: /paciente|cliente|patient|^nome$/,
  venc: /^(vencimento|venc|data de vencimento|data vencimento|dt vencimento|due date|due)$/,
  valor: /^(valor|valor da parcela|valor parcela|vlr|value|amount)( r)?$/,
  texto: /^(evolucao|evolucao clinica|anotacao|anotacoes|descricao|historico|texto|procedimento realizado|procedimentos realizados|notes|note|clinical notes)$/,
} as const;

const contaCampos = (mapa: readonly string[]): number => mapa.filter(Boolean).length + (mapa.includes("nome") ? 3 : 0);

/**
 * The history a table holds, by its header: an agenda has a date, a time and a patient; an
 * instalment table a due date, a value and a patient; progress notes a date, a text and a patient.
 */
export function tipoHistorico(cab: readonly string[]): TipoHistorico | "" {
  const h = cab.map(normCab);
  const tem = (re: RegExp) => h.some((x) => re.test(x));
  if (!tem(CAB_HIST.paciente)) return "";
  if (tem(CAB_HIST.data) && tem(CAB_HIST.hora)) return "agenda";
  if (tem(CAB_HIST.venc) && tem(CAB_HIST.valor)) return "parcelas";
  if (tem(CAB_HIST.data) && tem(CAB_HIST.texto)) return "evol";
  return "";
}

const PACIENTES = /patient|paciente|cliente/;
const OUTROS = /anamn|agend|consult|tratament|financ|dentist|evolu|parcel|pagament|procediment|appointment/;

/** The header row (among the first 12 rows, the one that maps most fields) and the table's score. */
export function impPreparar(t: Tabela): Preparada {
  let linhaCab = 0;
  let max = -1;
  t.linhas.slice(0, 12).forEach((l, i) => {
    const n = contaCampos(impMapear(l));
    if (n > max) [linhaCab, max] = [i, n];
  });
  const cab = t.linhas[linhaCab] ?? [];
  const mapa = impMapear(cab);
  const dados = t.linhas.slice(linhaCab + 1);
  const nome = normCab(t.nome);
  const historico = tipoHistorico(cab);
  const pacienteForte = mapa.includes("nome") && ["cpf", "nasc", "tel", "email", "endereco"].filter((k) => mapa.includes(k)).length >= 2;
  const pontos =
    (mapa.includes("nome") ? 10 : 0) +
    mapa.filter(Boolean).length +
    (PACIENTES.test(nome) && !OUTROS.test(nome) ? 8 : 0) +
    Math.min(5, dados.length / 50) -
    (historico && !pacienteForte ? 25 : 0);
  return { tabela: t, linhaCab, cab, mapa, dados, pontos, historico };
}
