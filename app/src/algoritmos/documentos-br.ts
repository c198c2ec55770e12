// Brazilian taxpayer numbers and the plain-ASCII text that government files accept.

/** Lower-case-agnostic: removes accents (é → e, ç → c) and keeps everything else. */
export function semAcentos(s: string): string {
  return s.normalize("NFD").replace(/[\u0300-\u036f]/g, "");
}

export const soDigitos = (s: string): string => s.replace(/\D/g, "");

function dvMod11(valores: number[], pesos: number[]): number {
  const soma = valores.reduce((t, v, i) => t + v * pesos[i]!, 0);
  const r = soma % 11;
  return r < 2 ? 0 : 11 - r;
}

/** CPF: 11 digits with both check digits right and not all the same digit. */
export function cpfValido(texto: string): boolean {
  // checked for every row of an imported file: digits read in place, nothing allocated
  const d: number[] = [];
  for (let i = 0; i < texto.length; i++) {
    const c = texto.charCodeAt(i) - 48;
    if (c < 0 || c > 9) continue;
    if (d.length === 11) return false;
    d.push(c);
  }
  if (d.length !== 11 || d.every((x) => x === d[0])) return false;
  let s1 = 0;
  let s2 = 0;
  for (let i = 0; i < 9; i++) {
    s1 += d[i]! * (10 - i);
    s2 += d[i]! * (11 - i);
  }
  const dv = (soma: number) => (soma % 11 < 2 ? 0 : 11 - (soma % 11));
  const dv1 = dv(s1);
  return d[9] === dv1 && d[10] === dv(s2 + dv1 * 2);
}

const PESOS_CNPJ1 = [5, 4, 3, 2, 9, 8, 7, 6, 5, 4, 3, 2];
const PESOS_CNPJ2 = [6, ...PESOS_CNPJ1];

/**
 * CNPJ, numeric or the letters-and-digits form: 12 characters (0-9, A-Z) and 2 check
 * digits; each character counts as its code minus 48, so digits keep their value.
 */
export function cnpjValido(texto: string): boolean {
  const c = texto.toUpperCase();
  if (!/^[0-9A-Z]{12}\d{2}$/.test(c) || /^(\d)\1{13}$/.test(c)) return false;
  const v = [...c].map((ch) => ch.charCodeAt(0) - 48);
  const dv1 = dvMod11(v.slice(0, 12), PESOS_CNPJ1);
  const dv2 = dvMod11([...v.slice(0, 12), dv1], PESOS_CNPJ2);
  return v[12] === dv1 && v[13] === dv2;
}

/** "123.456.789-09" for 11 digits; anything else as typed. */
export function formatarCpf(texto: string): string {
  const d = soDigitos(texto);
  return d.length === 11 ? `${d.slice(0, 3)}.${d.slice(3, 6)}.${d.slice(6, 9)}-${d.slice(9)}` : texto.trim();
}
