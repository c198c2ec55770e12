// One exported row as patient fields: names re-capitalised, dates, CPF, phones and postal codes
// written the way the chart writes them.

import { soDigitos } from "../algoritmos/documentos-br";
import { normCab } from "./campos";

export type CamposImp = Record<string, string>;

const VAZIOS = new Set(["null", "undefined", "-", "0"]);
const MINUSCULAS = new Set(["de", "da", "do", "das", "dos", "e"]);

export function capitalizar(nome: string): string {
  const n = nome.replace(/\s+/g, " ").trim();
  if (n !== n.toUpperCase() && n !== n.toLowerCase()) return n;
  return n
    .toLowerCase()
    .split(" ")
    .map((w, i) => (i > 0 && MINUSCULAS.has(w) ? w : w.charAt(0).toUpperCase() + w.slice(1)))
    .join(" ");
}

const d2 = (n: number): string => String(n).padStart(2, "0");

/** A birth date as YYYY-MM-DD; "" when it is not one, before 1900 or after today. */
export function lerData(v: string, hoje: string, serial: boolean): string {
  let a: number, m: number, d: number;
  const iso = /^(\d{4})-(\d{1,2})-(\d{1,2})/.exec(v);
  const br = /^(\d{1,2})[/.-](\d{1,2})[/.-](\d{2}|\d{4})(?:\D|$)/.exec(v);
  if (iso) [a, m, d] = [+iso[1]!, +iso[2]!, +iso[3]!];
  else if (br) {
    [d, m, a] = [+br[1]!, +br[2]!, +br[3]!];
    if (br[3]!.length === 2) a += a <= +hoje.slice(2, 4) ? 2000 : 1900;
  } else if (serial && /^\d+(\.\d+)?$/.test(v) && +v >= 1000 && +v <= 80000) {
    const dt = new Date(Date.UTC(1899, 11, 30) + Math.floor(+v) * 86400000);
    [a, m, d] = [dt.getUTCFullYear(), dt.getUTCMonth() + 1, dt.getUTCDate()];
  } else return "";
  const dt = new Date(Date.UTC(a, m - 1, d));
  if (dt.getUTCFullYear() !== a || dt.getUTCMonth() !== m - 1 || dt.getUTCDate() !== d || a < 1900) return "";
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

/** The patient fields of a row, or null when it has no name with a letter. */
export function impLinha(cab: readonly string[], mapa: readonly string[], linha: readonly string[], o: OpcoesLinha): CamposImp | null {
  const bruto: Record<string, string> = {};
  const resto: string[] = [];
  cab.forEach((h, i) => {
    const v = (linha[i] ?? "").trim();
    if (!v || VAZIOS.has(v.toLowerCase())) return;
    const k = mapa[i];
    if (k) bruto[k] = v;
    else if (o.guardarResto && h.trim() && v.length < 300) resto.push(`${h.trim()}: ${v}`);
  });
  const nome = capitalizar([bruto.nome, bruto.nome2].filter(Boolean).join(" "));
  if (!/\p{L}/u.test(nome)) return null;
  const r: CamposImp = { nome };
  const nascCab = cab[mapa.indexOf("nasc")] ?? "";
  const conv: Record<string, (v: string) => string> = {
    nasc: (v) => lerData(v, o.hoje, SERIAL_CAB.test(normCab(nascCab))),
    sexo: lerSexo,
    tel: lerTel,
    respTel: lerTel,
    cpf: lerCpf,
    respCpf: lerCpf,
    cep: lerCep,
  };
  for (const k of ["nasc", "sexo", "tel", "cpf", "email", "convenio", "carteirinha", "prontuario", "cep", "bairro", "respNome", "respCpf", "respTel", "indicacao", "obs"]) {
    const v = bruto[k];
    const f = !v ? "" : (conv[k]?.(v) ?? (k === "obs" ? v.replace(/\r\n?/g, "\n") : v.replace(/\s+/g, " ").trim()));
    if (f) r[k] = f;
  }
  const endereco = [bruto.endereco, bruto.numero, bruto.complemento].filter(Boolean).join(", ");
  if (endereco) r.endereco = endereco;
  const cidade = [bruto.cidadeP, bruto.uf].filter(Boolean).join(" - ");
  if (cidade) r.cidadeP = cidade;
  if (resto.length) r.obs = [r.obs, "Do sistema antigo: " + resto.join("; ")].filter(Boolean).join("\n");
  return r;
}
