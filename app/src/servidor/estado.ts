// The state of the desktop page's talk with the program, in one object that
// every module of this folder takes: the folder binding, the network and
// change state, the data state, the backup schedule, and the page's data
// set with the merge bases of its records. What the page must show goes
// out through `Pagina`; everything from the browser comes in through
// `Ambiente`.

import type { CtxNorm } from "../registros/campos";
import type { Login } from "../registros/auditoria";
import { COLECOES, dadosVazios, type Colecao, type DadosClinica } from "../registros/colecoes";
import type { Obj } from "../registros/json";
import { dataLocal } from "../registros/relogio";
import type { Ambiente, Temporizador } from "./ambiente";
import { BasesDoPrograma, type EstadoFila } from "./fila";
import { Rotinas } from "./rotinas";
import { cabecalhosDaSessao } from "./sessao";
import { ContadorUso, type EstadoUso } from "./uso";

export type Papel = "" | "base" | "estacao";

/** The folder binding: nothing is written while "id" is "-" or "trocando" is set. */
export interface EstadoPasta {
  /** The account folder id the page was opened for: "-" with no account open, empty while unknown. */
  id: string;
  /** The open account owns the data from before accounts. */
  legado: boolean;
  /** An account switch is in progress. */
  trocando: boolean;
  /** The switch asked this window to close and it stayed: a plain browser's tab. */
  ficou?: boolean;
}

export interface EstadoRede extends EstadoFila {
  papel: Papel;
  nome: string;
  base: string;
  sinc: boolean;
  tolvi: boolean;
  wa: boolean;
  /** A send is running. */
  env: boolean;
  /** Text of the last failed send; empty outside a failure period. */
  erro: string;
  /** The base answers (for a station). */
  online: boolean;
  /** A poll is running. */
  puxando: boolean;
}

export interface EstadoDados {
  ok: boolean;
  /** The page shows its browser copy because the program's data could not be read. */
  copia: boolean;
  /** Work held until the data is loaded and is not a copy. */
  depois: Array<() => void>;
}

export interface EstadoBackup {
  sujo: boolean;
  desde: number;
  ult: number;
  timer: Temporizador | undefined;
  readonly MIN: number;
  /** One run at a time. */
  rodando: boolean;
  /** The status text of the backup screen: empty, or why the last backup failed. */
  estado: string;
}

export interface Sobreposicao {
  tipo: "fechado" | "sessao";
  titulo: string;
  textos: string[];
  botao?: string;
}

export type Tela = "recepcao-sem-base" | "conta";

/** What the page does with what happens here. */
export interface Pagina {
  /** Redraw the screen (data loaded, overlay, online state). */
  desenhar(): void;
  /** Records changed from outside: redraw unless the user is typing, tell the WhatsApp screen. */
  dadosMudaram(): void;
  /** A short notice; `ms` is how long it stays. */
  avisar(texto: string, ms?: number): void;
  tela(nome: Tela): void;
  /** A fresh reply of GET "/conta/estado". */
  contaEstado(r: Obj): void;
  fecharJanela(): void;
  recarregar(): void;
  /** Replace the whole page by this text. */
  substituir(texto: string): void;
  /** Who is working, for the audit trail. */
  login(): Login;
  /** The screen open now, for error reports. */
  area(): string;
  /** The features set up now, for the usage counts. */
  estadosUso(): EstadoUso[];
}

export interface Cliente {
  amb: Ambiente;
  pagina: Pagina;
  segredo: string;
  /** The header set of the page. */
  EXK: Record<string, string>;
  PASTA: EstadoPasta;
  RD: EstadoRede;
  DADOS: EstadoDados;
  BKP: EstadoBackup;
  db: DadosClinica;
  /** Bumped on every change made inside a collection, so that derived lists know to recompute. */
  versoes: Record<Colecao, number>;
  /** The ids put or removed per collection, one per version from "desde" on (bounded). */
  mudancas: Record<Colecao, { desde: number; ids: string[] }>;
  bases: BasesDoPrograma;
  /** The browser copy and the saved queue are written (off after a refusal, or for a folder they do not belong to). */
  guardaCopia: boolean;
  guardaFila: boolean;
  sobreposicao: Sobreposicao | null;
  /** The last reply of GET "/conta/estado": who is signed in and what the folder waits for. */
  conta: Obj | undefined;
  rotinas: Rotinas;
  uso: ContadorUso;
  /** Timers and flags of the modules, one slot each. */
  t: {
    envio?: Temporizador;
    /** The browser copy: each new write takes a new turn ("vez"), and one under way stops when it is no longer the last. */
    copia: { vez: number; timer?: Temporizador; salvo?: number; fatiando?: boolean; abertura?: boolean };
    poll?: Temporizador;
    ping?: Temporizador;
    pingFalhas: number;
    pingRodando: boolean;
    /** The program answered again after the closed overlay: the page is reloading. */
    pingVoltou: boolean;
    gravar: { pendente: boolean; rodando: boolean; falhou: boolean };
    /** The saves waiting for the quiet of typing, by record. */
    logo: Map<string, { t: Temporizador; gravar: () => void }>;
  };
}

export function criarCliente(amb: Ambiente, pagina: Pagina, segredo: string): Cliente {
  const c: Cliente = {
    amb,
    pagina,
    segredo,
    EXK: cabecalhosDaSessao(segredo),
    PASTA: { id: "", legado: false, trocando: false },
    RD: {
      papel: "",
      nome: "",
      base: "",
      sinc: false,
      tolvi: false,
      wa: false,
      rev: 0,
      fila: {},
      voo: null,
      env: false,
      erro: "",
      online: true,
      puxando: false,
    },
    DADOS: { ok: false, copia: false, depois: [] },
    BKP: { sujo: false, desde: 0, ult: 0, timer: undefined, MIN: 300_000, rodando: false, estado: "" },
    db: dadosVazios(),
    versoes: { patients: 0, appts: 0, config: 0, fin: 0, wa: 0, mat: 0, acessos: 0 },
    mudancas: Object.fromEntries(COLECOES.map((k) => [k, { desde: 0, ids: [] }])) as unknown as Cliente["mudancas"],
    bases: new BasesDoPrograma(),
    guardaCopia: true,
    guardaFila: true,
    sobreposicao: null,
    conta: undefined,
    rotinas: new Rotinas(amb),
    uso: new ContadorUso(
      amb,
      () => c.PASTA.id,
      () => pagina.estadosUso(),
    ),
    t: { copia: { vez: 0 }, pingFalhas: 0, pingRodando: false, pingVoltou: false, gravar: { pendente: false, rodando: false, falhou: false }, logo: new Map() },
  };
  return c;
}

/** The headers the fetch wrapper adds: the header set, and the folder id once known. */
export function cabecalhosDe(c: Cliente): Record<string, string> {
  return c.PASTA.id ? { ...c.EXK, "X-Tavik-Pasta": c.PASTA.id } : { ...c.EXK };
}

/**
 * Nothing goes to the program while no account is open or the account is switching, nor from a
 * window whose session the program refused (another window has the data now).
 */
export const podeGravar = (c: Cliente): boolean => c.PASTA.id !== "-" && !c.PASTA.trocando && c.sobreposicao?.tipo !== "sessao";
/** A background round that belongs to an account: skipped while the window waits for a sign-in. */
export const daConta =
  (c: Cliente, rodada: () => Promise<unknown>) =>
  async (): Promise<void> => {
    if (podeGravar(c)) await rodada();
  };

export const ehEstacao = (c: Cliente): boolean => c.RD.papel === "estacao";

const MAX_MUDANCAS = 4096;

/** A record of the collection was put, replaced or removed in place. */
export function marcarMudanca(c: Cliente, k: Colecao, id: string): void {
  c.versoes[k]++;
  const m = c.mudancas[k];
  m.ids.push(id);
  if (m.ids.length > MAX_MUDANCAS) {
    m.ids.splice(0, MAX_MUDANCAS / 2);
    m.desde += MAX_MUDANCAS / 2;
  }
}

/** The ids changed in the collection since that version; null when the log no longer reaches back. */
export function idsMudados(c: Cliente, k: Colecao, desde: number): readonly string[] | null {
  const m = c.mudancas[k];
  return desde < m.desde || desde > c.versoes[k] ? null : m.ids.slice(desde - m.desde);
}

export const ctxNorm = (c: Cliente): CtxNorm => ({ hoje: dataLocal(c.amb.agora()) });

/** Runs work that needs the data set now, or once it is loaded and not a copy. */
export function dadosEsperar(c: Cliente, f: () => void): void {
  if (c.DADOS.ok && !c.DADOS.copia) f();
  else c.DADOS.depois.push(f);
}

export function dadosProntos(c: Cliente): void {
  if (!c.DADOS.ok || c.DADOS.copia) return;
  for (const f of c.DADOS.depois.splice(0)) f();
}
