// What "Trazer dados da nuvem" reads and decides, apart from drawing: the cloud's versions, the
// restore state the program answers while it works, the line that tells where it stands (with
// the countdown to the next automatic attempt), and the choice of how the version applies.

import { ehObjeto, type Obj } from "../../registros/json";
import { dataHora } from "./copia-nuvem";

const txt = (x: unknown): string => (typeof x === "string" ? x : "");
const textos = (x: unknown): string[] => (Array.isArray(x) ? x.filter((a): a is string => typeof a === "string") : []);
const num = (x: unknown): number => (typeof x === "number" && Number.isFinite(x) ? x : 0);

export interface Versao {
  id: string;
  criada: string;
  computador: string;
  arquivos: number;
}

/** The reply of "/sistema/nuvem/versoes": its versions, newest first, each with an id. */
export function lerVersoes(j: unknown): Versao[] {
  const o: Obj = ehObjeto(j) ? j : {};
  const lista = Array.isArray(o.lista) ? o.lista : [];
  return lista
    .filter(ehObjeto)
    .map((v) => ({ id: txt(v.id), criada: txt(v.criada), computador: txt(v.computador), arquivos: num(v.arquivos) }))
    .filter((v) => v.id !== "");
}

/** "15/12/2026 às 04:10, do computador Recepção, 1.234 arquivos". */
export function textoVersao(v: Versao): string {
  const partes = [dataHora(v.criada) || v.id];
  if (v.computador) partes.push(`do computador ${v.computador}`);
  if (v.arquivos > 0) partes.push(v.arquivos === 1 ? "1 arquivo" : `${v.arquivos.toLocaleString("pt-BR")} arquivos`);
  return partes.join(", ");
}

export interface EstadoRestauro {
  rodando: boolean;
  fase: string;
  feito: number;
  total: number;
  arquivos: number;
  prontos: number;
  erro: string;
  pronto: boolean;
  avisos: string[];
  versao: string;
  base: boolean;
  baseNome: string;
  proxima: string;
  /** Files the service lost or holds damaged, as root/path: they cannot come. */
  perdidos: string[];
}

/** The reply of GET "/sistema/nuvem/restaurar"; anything missing or of another type reads as empty. */
export function lerRestauro(j: unknown): EstadoRestauro {
  const o: Obj = ehObjeto(j) ? j : {};
  return {
    rodando: o.rodando === true,
    fase: txt(o.fase),
    feito: num(o.feito),
    total: num(o.total),
    arquivos: num(o.arquivos),
    prontos: num(o.prontos),
    erro: txt(o.erro),
    pronto: o.pronto === true,
    avisos: textos(o.avisos),
    versao: txt(o.versao),
    base: o.base === true,
    baseNome: txt(o.baseNome),
    proxima: txt(o.proxima),
    perdidos: textos(o.perdidos),
  };
}

/**
 * The sentence over the list of files that cannot come, or "" when none; the data folder's own
 * files are named by their place in it.
 */
export function textoPerdidos(perdidos: readonly string[]): { frase: string; nomes: string[] } {
  const nomes = perdidos.map((p) => (p.startsWith("tavik/") ? p.slice("tavik/".length) : p));
  if (!nomes.length) return { frase: "", nomes };
  const frase =
    nomes.length === 1
      ? "Este arquivo não veio, porque a cópia dele na nuvem se perdeu ou estragou:"
      : `Estes ${nomes.length} arquivos não vieram, porque a cópia deles na nuvem se perdeu ou estragou:`;
  return { frase, nomes };
}

/** Whole seconds until the next automatic attempt (0 once due); null when none waits. */
export function segundosAte(e: EstadoRestauro, agora: number): number | null {
  if (!e.proxima) return null;
  const t = Date.parse(e.proxima);
  if (Number.isNaN(t)) return null;
  return Math.max(0, Math.ceil((t - agora) / 1000));
}

/** Where the restore stands, in one line. */
export function linhaRestauro(e: EstadoRestauro, agora: number): string {
  if (e.pronto) return "Os dados da nuvem estão neste computador.";
  if (e.rodando) {
    const parte = e.total > 0 ? `: ${Math.min(100, Math.floor((e.feito * 100) / e.total))}%` : "";
    const arquivos = e.arquivos > 0 ? ` (${e.prontos} de ${e.arquivos} arquivos)` : "";
    return e.fase === "Colocando no lugar" ? "Colocando os arquivos no lugar…" : `Baixando da nuvem${parte}${arquivos}`;
  }
  if (!e.erro) return "";
  const s = segundosAte(e, agora);
  return s === null ? e.erro : `${e.erro} Próxima tentativa em ${s} s.`;
}

/** How the version applies, as the program's "sinc" reads it. */
export type Modo = "" | "desligar" | "todos";

/**
 * The request that starts the restore: with sync on a mode must be chosen, and "todos" sends the
 * number of patients that would vanish that the user saw and confirmed.
 */
export function pedidoRestaurar(segredo: string, versao: string, modo: Modo, soAqui: number): Obj {
  return { segredo, versao, sinc: modo, somem: modo === "todos" ? soAqui : 0 };
}

/** "2 pacientes existem só neste computador e sairiam…" for the mode, or "" when none would. */
export function textoSoAqui(soAqui: number, modo: Modo): string {
  if (soAqui <= 0) return "";
  const quem = soAqui === 1 ? "1 paciente existe só neste computador" : `${soAqui} pacientes existem só neste computador`;
  return modo === "todos"
    ? `${quem} e ${soAqui === 1 ? "sairia" : "sairiam"} de todos os computadores da conta.`
    : `${quem} e ${soAqui === 1 ? "fica guardado" : "ficam guardados"} na cópia dos dados de antes.`;
}
