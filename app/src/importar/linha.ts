// One exported row as patient fields: names re-capitalised, dates, CPF, phones and postal codes
// written the way the chart writes them.

import { soDigitos } from "../algoritmos/documentos-br";
import { normCab } from "./campos";

export type CamposImp = Record<string, string>;

const VAZIOS = new Set(["null", "undefined", "-", "0"]);
const MINUSCULAS = new Set(["de", "da", "do", "das", "dos", "e"]);

/** Whether the text has a lower-case and an upper-case letter (read in place for Latin-1 text, the usual). */
function caixaMista(n: string): boolean {
  let baixa = false;
  let alta = false;
  for (let i = 0; i < n.length; i++) {
    const c = n.charCodeAt(i);
    if (c > 255) return n !== n.toUpperCase() && n !== n.toLowerCase();
    baixa ||= (c >= 97 && c <= 122) || c === 0xb5 || (c >= 0xdf && c !== 0xf7);
    alta ||= (c >= 65 && c <= 90) || (c >= 0xc0 && c <= 0xde && c !== 0xd7);
  }
  return baixa && alta;
}

/** Whether the blanks of a text are single spaces between words already (nothing to collapse or trim). */
function espacosLimpos(n: string): boolean {
  for (let i = 0; i < n.length; i++) {
    const c = n.charCodeAt(i);
    if (c === 32 ? i === 0 || i === n.length - 1 || n.charCodeAt(i - 1) === 32 : c <= 32 || c === 0xa0 || (c > 255 && /\s/.test(n[i]!))) return false;
  }
  return true;
}

export function capitalizar(nome: string): string {
  // called for every row of a large export: a name already written well is given back as it is
  const n = espacosLimpos(nome) ? nome : nome.replace(/\s+/g, " ").trim();
  if (caixaMista(n)) return n;
  return n
    .toLowerCase()
    .split(" ")
    .map((w, i) => (i > 0 && MINUSCULAS.has(w) ? w : w.charAt(0).toUpperCase() + w.slice(1)))
    .join(" ");
}

const d2 = (n: number): string => String(n).padStart(2, "0");

const DIAS_MES = [31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
const bissexto = (a: number): boolean => (a % 4 === 0 && a % 100 !== 0) || a % 400 === 0;

/** A birth date as YYYY-MM-DD; "" when it is not one, before 1900 or after today. */
export function lerData(v: string, hoje: string, serial: boolean): string {
  let a: number, m: number, d: number;
  const iso = /^(\d{4})-(\d{1,2})-(\d{1,2})/.exec(v);
  const br = iso ? null : /^(\d{1,2})[/.-](\d{1,2})[/.-](\d{2}|\d{4})(?:\D|$)/.exec(v);
  if (iso) [a, m, d] = [+iso[1]!, +iso[2]!, +iso[3]!];
  else if (br) {
    [d, m, a] = [+br[1]!, +br[2]!, +br[3]!];
    if (br[3]!.length === 2) a += a <= +hoje.slice(2, 4) ? 2000 : 1900;
  } else if (serial && /^\d+(\.\d+)?$/.test(v) && +v >= 1000 && +v <= 80000) {
    const dt = new Date(Date.UTC(1899, 11, 30) + Math.floor(+v) * 86400000);
    [a, m, d] = [dt.getUTCFullYear(), dt.getUTCMonth() + 1, dt.getUTCDate()];
  } else return "";
  if (a < 1900 || m < 1 || m > 12 || d < 1 || d > DIAS_MES[m - 1]! || (m === 2 && d === 29 && !bissexto(a))) return "";
  const r = `${a}-${d2(m)}-${d2(d)}`;
  return r > hoje ? "" : r;
}

export function lerSexo(v: string): string {
  const s = normCab(v);
  if (["f", "fem", "feminino", "female", "mulher"].includes(s)) return "Feminino";
  if (["m", "masc", "masculino", "male", "homem"].includes(s)) return "Masculino";
  return "";
}

export function lerCpf(v: string): string {
  let d = soDigitos(v.replace(/\.0$/, ""));
  if (d.length === 9 || d.length === 10) d = d.padStart(11, "0");
  return d.length === 11 ? `${d.slice(0, 3)}.${d.slice(3, 6)}.${d.slice(6, 9)}-${d.slice(9)}` : "";
}

export function lerTel(v: string): string {
  let d = soDigitos(v.replace(/\.0$/, ""));
  if (d.length >= 12 && d.startsWith("55")) d = d.slice(2);
  if (d.length === 11) return `(${d.slice(0, 2)}) ${d.slice(2, 7)}-${d.slice(7)}`;
  if (d.length === 10) return `(${d.slice(0, 2)}) ${d.slice(2, 6)}-${d.slice(6)}`;
  return d;
}

export function lerCep(v: string): string {
  const d = soDigitos(v).padStart(8, "0");
  return d.length === 8 && /[1-9]/.test(d) ? `${d.slice(0, 5)}-${d.slice(5)}` : "";
}

export interface OpcoesLinha {
  /** Local date YYYY-MM-DD: later birth dates are dropped. */
  hoje: string;
  /** The unmapped columns go to "obs". */
  guardarResto: boolean;
}

const SERIAL_CAB = /nasc|data|birth|dob|date|aniver/;
const SIMPLES = ["email", "convenio", "carteirinha", "prontuario", "bairro", "respNome", "indicacao"] as const;
const vazio = (v: string): boolean => !v || (v.length <= 9 && VAZIOS.has(v.toLowerCase()));
const limpo = (v: string): string => v.replace(/\s+/g, " ").trim();

/**
 * The reader of a table's rows: the columns of each field are found once, then each row gives its
 * patient fields, or null when it has no name with a letter.
 */
export function impLinha(cab: readonly string[], mapa: readonly string[], o: OpcoesLinha): (linha: readonly string[]) => CamposImp | null {
  const col = (k: string) => mapa.indexOf(k);
  const serial = SERIAL_CAB.test(normCab(cab[col("nasc")] ?? ""));
  const conv: [string, number, (v: string) => string][] = [
    ["nasc", col("nasc"), (v) => lerData(v, o.hoje, serial)],
    ["sexo", col("sexo"), lerSexo],
    ["tel", col("tel"), lerTel],
    ["cpf", col("cpf"), lerCpf],
    ...SIMPLES.map((k): [string, number, (v: string) => string] => [k, col(k), limpo]),
    ["cep", col("cep"), lerCep],
    ["respCpf", col("respCpf"), lerCpf],
    ["respTel", col("respTel"), lerTel],
    ["obs", col("obs"), (v) => v.replace(/\r\n?/g, "\n")],
  ];
  const usados = conv.filter(([, i]) => i >= 0);
  const [cNome, cNome2] = [col("nome"), col("nome2")];
  const endereco = ["endereco", "numero", "complemento"].map(col).filter((i) => i >= 0);
  const cidade = ["cidadeP", "uf"].map(col).filter((i) => i >= 0);
  const resto = o.guardarResto ? cab.map((h, i) => [h.trim(), i] as const).filter(([h, i]) => h && !mapa[i]) : [];
  const valor = (l: readonly string[], i: number): string => {
    const v = i < 0 ? "" : (l[i] ?? "").trim();
    return vazio(v) ? "" : v;
  };
  const juntar = (l: readonly string[], cols: readonly number[], sep: string): string => {
    let r = "";
    for (const i of cols) {
      const v = valor(l, i);
      if (v) r = r ? r + sep + v : v;
    }
    return r;
  };
  const nomes = [cNome, cNome2];
  return (l) => {
    const nome = capitalizar(juntar(l, nomes, " "));
    if (!/\p{L}/u.test(nome)) return null;
    const r: CamposImp = { nome };
    for (const [k, i, f] of usados) {
      const v = valor(l, i);
      const x = v ? f(v) : "";
      if (x) r[k] = x;
    }
    const end = juntar(l, endereco, ", ");
    if (end) r.endereco = end;
    const cid = juntar(l, cidade, " - ");
    if (cid) r.cidadeP = cid;
    if (resto.length) {
      const extra = resto.map(([h, i]) => [h, valor(l, i)] as const).filter(([, v]) => v && v.length < 300);
      if (extra.length) r.obs = [r.obs, "Do sistema antigo: " + extra.map(([h, v]) => `${h}: ${v}`).join("; ")].filter(Boolean).join("\n");
    }
    return r;
  };
}
