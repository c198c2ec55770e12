// A sensor session seen from the page: which teeth, when to ask the bridge for new images, which
// images may enter the chart at once and when the session is over.

import { semAcentos, soDigitos } from "../../algoritmos/documentos-br";

export const DENTE_INVALIDO = "Dente inválido: use a numeração FDI (ex.: 36).";
export const MAX_DENTES = 3;

/** First ask 2 s after opening, then every 2.5 s. */
export const PRIMEIRA_MS = 2000;
export const INTERVALO_MS = 2500;
/** Quiet time that ends the session: after some images arrived, or when none did. */
export const FIM_COM_IMAGENS_MS = 3 * 60_000;
export const FIM_SEM_IMAGENS_MS = 15 * 60_000;

const FDI = /^(?:[1-4][1-8]|[5-8][1-5])$/;

/** The teeth typed for the session (separated by spaces, commas or semicolons). */
export function dentesDaSessao(texto: string): { dentes: string[] } | { erro: string } {
  const partes = texto.split(/[\s,;]+/).filter((p) => p);
  if (partes.length > MAX_DENTES) return { erro: `Escolha no máximo ${MAX_DENTES} dentes.` };
  if (partes.some((p) => !FDI.test(p))) return { erro: DENTE_INVALIDO };
  return { dentes: [...new Set(partes)] };
}

export interface ImagemNova {
  chave: string;
  fonte: string;
  /** The imaging program's patient id (a number in SOPRO Imaging). */
  pac?: string | number;
  [campo: string]: unknown;
}

export interface PacienteFonte {
  nome?: string;
  /** SOPRO Imaging gives the surname apart. */
  sobrenome?: string;
  nasc?: string;
  cpf?: string;
}

/** The program's patient id as text: SOPRO Imaging numbers its patients. */
export const idDoPac = (v: unknown): string => (typeof v === "string" || typeof v === "number" ? String(v) : "");

export interface PacienteChart {
  nome?: string;
  nasc?: string;
  cpf?: string;
}

const nomeChave = (s: string | undefined): string =>
  semAcentos((s ?? "").toLowerCase()).replace(/[^a-z0-9 ]/g, " ").replace(/\s+/g, " ").trim();

/** A date in YYYY-MM-DD from "YYYY-MM-DD…", "YYYYMMDD" or "DD/MM/YYYY"; empty when unknown. */
function dataChave(s: string | undefined): string {
  const t = (s ?? "").trim();
  let m = /^(\d{4})-?(\d{2})-?(\d{2})/.exec(t);
  if (m) return `${m[1]}-${m[2]}-${m[3]}`;
  m = /^(\d{2})\/(\d{2})\/(\d{4})$/.exec(t);
  return m ? `${m[3]}-${m[2]}-${m[1]}` : "";
}

/**
 * The imaging program's patient is this chart's patient: the same CPF when both have one (a
 * differing CPF rules it out), otherwise the same name and the same birth date.
 */
export function mesmoPaciente(f: PacienteFonte, p: PacienteChart): boolean {
  const cf = soDigitos(f.cpf ?? "");
  const cp = soDigitos(p.cpf ?? "");
  if (cf.length === 11 && cp.length === 11) return cf === cp;
  const nf = nomeChave([f.nome, f.sobrenome].filter((x) => x).join(" "));
  const df = dataChave(f.nasc);
  return nf !== "" && df !== "" && nf === nomeChave(p.nome) && df === dataChave(p.nasc);
}

export interface Grupo {
  fonte: string;
  pac: string;
  imagens: ImagemNova[];
  /** Enters the chart at once; otherwise the user confirms first. */
  esperado: boolean;
}

/**
 * New images grouped by source and the program's patient, without those already seen. Expected:
 * the number the session was opened with, the link map "vinc" of the source, or a match with
 * this chart's patient.
 */
export function agrupar(
  imagens: readonly ImagemNova[],
  vistas: ReadonlySet<string>,
  ctx: {
    numero?: string;
    fonteAberta?: string;
    vinc: (fonte: string) => Record<string, string> | undefined;
    pacId: string;
    pacientes: Record<string, PacienteFonte>;
    paciente: PacienteChart;
  },
): Grupo[] {
  const grupos = new Map<string, Grupo>();
  for (const i of imagens) {
    if (vistas.has(i.chave)) continue;
    const pac = idDoPac(i.pac);
    const k = `${i.fonte}\u0000${pac}`;
    let g = grupos.get(k);
    if (!g) {
      const porNumero = !!ctx.numero && pac === ctx.numero && (!ctx.fonteAberta || ctx.fonteAberta === i.fonte);
      const porVinc = pac !== "" && ctx.vinc(i.fonte)?.[ctx.pacId] === pac;
      const fp = ctx.pacientes[pac];
      const porDados = fp !== undefined && mesmoPaciente(fp, ctx.paciente);
      g = { fonte: i.fonte, pac, imagens: [], esperado: porNumero || porVinc || porDados };
      grupos.set(k, g);
    }
    g.imagens.push(i);
  }
  return [...grupos.values()];
}

/**
 * The session's clock: asks for new images at 2 s and then every 2.5 s, and ends the session
 * after 3 minutes without new images once some arrived, or 15 minutes when none did. `pedir`
 * answers how many new images the ask brought.
 */
export class RelogioSessao {
  private timer: ReturnType<typeof setTimeout> | undefined;
  private ultimaNova: number | undefined;
  private readonly inicio: number;
  private acabou = false;

  constructor(
    private readonly pedir: () => Promise<number>,
    private readonly encerrar: () => void,
    private readonly agora: () => number = Date.now,
  ) {
    this.inicio = this.agora();
    this.timer = setTimeout(() => void this.rodar(), PRIMEIRA_MS);
  }

  parar(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
    this.acabou = true;
  }

  private async rodar(): Promise<void> {
    if (this.acabou) return;
    let novas = 0;
    try {
      novas = await this.pedir();
    } catch {
      // A failed ask counts as an empty one; the session's clock goes on.
    }
    if (this.acabou) return;
    const t = this.agora();
    if (novas > 0) this.ultimaNova = t;
    const fim =
      this.ultimaNova !== undefined ? this.ultimaNova + FIM_COM_IMAGENS_MS : this.inicio + FIM_SEM_IMAGENS_MS;
    if (t >= fim) {
      this.parar();
      this.encerrar();
      return;
    }
    this.timer = setTimeout(() => void this.rodar(), INTERVALO_MS);
  }
}
