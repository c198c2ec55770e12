// The one check of each field that more than one screen edits, with the message that names the
// field. Every screen that edits one of these asks here, so a value refused on one screen is
// refused on all of them. An empty field is never wrong here: whether it is required is the form's
// business.

import { cpfValido, soDigitos } from "../algoritmos/documentos-br";

type Regra = (valor: string, hoje: string) => boolean;

const DATA = /^\d{4}-\d\d-\d\d$/;

/** A real calendar date YYYY-MM-DD. */
function dataReal(v: string): boolean {
  if (!DATA.test(v)) return false;
  const [a, m, d] = v.split("-").map(Number) as [number, number, number];
  const t = new Date(Date.UTC(a, m - 1, d));
  return t.getUTCFullYear() === a && t.getUTCMonth() === m - 1 && t.getUTCDate() === d;
}

const REGRAS = {
  cpf: (v: string) => cpfValido(v),
  // a Brazilian number with its area code, with or without the country code; only the signs
  // people type around the digits are allowed
  tel: (v: string) => /^[\d\s()+.-]+$/.test(v) && soDigitos(v).length >= 10 && soDigitos(v).length <= 13,
  dente: (v: string) => /^[1-4][1-8]$/.test(v),
  nascimento: (v: string, hoje: string) => dataReal(v) && v >= "1900-01-01" && v <= hoje,
  porcento: (v: string) => /^\d{1,3}([.,]\d{1,2})?$/.test(v) && Number(v.replace(",", ".")) <= 100,
} satisfies Record<string, Regra>;

export type TipoCampo = keyof typeof REGRAS;

export const NASC_INVALIDA = "Esta data de nascimento não existe no calendário. Confira o dia e o mês.";
export const NASC_ANTIGA = "A data de nascimento não pode ser antes de 1900. Confira o ano.";

/** Each field by the name the records and forms give it: its kind and its own message. */
export const CAMPOS_VALIDADOS: Readonly<Record<string, { tipo: TipoCampo; mensagem: string }>> = {
  cpf: { tipo: "cpf", mensagem: "Este CPF não confere. Confira os números ou deixe em branco." },
  respCpf: { tipo: "cpf", mensagem: "O CPF do responsável não confere. Confira os números ou deixe em branco." },
  tel: { tipo: "tel", mensagem: "O telefone não parece certo. Escreva com o DDD, assim: (11) 98765-4321." },
  respTel: { tipo: "tel", mensagem: "O WhatsApp do responsável não parece certo. Escreva com o DDD, assim: (11) 98765-4321." },
  emgTel: { tipo: "tel", mensagem: "O telefone de emergência não parece certo. Escreva com o DDD, assim: (11) 98765-4321." },
  encTel: { tipo: "tel", mensagem: "O telefone de quem encaminhou não parece certo. Escreva com o DDD, assim: (11) 98765-4321." },
  nasc: { tipo: "nascimento", mensagem: "A data de nascimento não pode ser depois de hoje." },
  dente: { tipo: "dente", mensagem: "O dente é o número de dois algarismos, de 11 a 48 (ex.: 16 ou 46)." },
  descPct: { tipo: "porcento", mensagem: "O desconto em porcentagem vai de 0 a 100%." },
};

/** What is wrong with the value of a field, or "" when it is right, empty or a field not checked here. */
export function erroDoCampo(campo: string, valor: string, hoje: string): string {
  const c = CAMPOS_VALIDADOS[campo];
  const v = valor.trim();
  if (!c || !v) return "";
  if (REGRAS[c.tipo](v, hoje)) return "";
  // a birth date is wrong in one of three ways, and the message says which
  if (c.tipo === "nascimento" && !dataReal(v)) return NASC_INVALIDA;
  if (c.tipo === "nascimento" && v < "1900-01-01") return NASC_ANTIGA;
  return c.mensagem;
}

/** The first wrong field of a form's values, with its message; undefined when all are right. */
export function primeiroErro(valores: Readonly<Record<string, string>>, hoje: string): string | undefined {
  for (const [k, v] of Object.entries(valores)) {
    const e = erroDoCampo(k, v, hoje);
    if (e) return e;
  }
  return undefined;
}
