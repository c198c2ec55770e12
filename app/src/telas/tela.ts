// What a screen module gets from the page and what it gives back. Each screen keeps its own
// view state in its module; the clinic data and the saves go through the context, and so does
// the notice that offers to undo.

import type { TemplateResult } from "lit-html";

import type { Papel } from "../casca/navegacao";
import type { Memo } from "../casca/memo";
import type { DadosClinica, Colecao } from "../registros/colecoes";
import type { NovoEvento } from "../registros/acessos";
import type { Login } from "../registros/auditoria";
import type { Profissional } from "../registros/tipos-config";
import type { Cliente } from "../servidor/estado";
import type { OpcoesSalvar, Registro } from "../servidor/gravar";

export type Desenho = TemplateResult | typeof import("lit-html").nothing;

export interface AcaoAviso {
  rotulo: string;
  f: () => void;
}

/** What the page knows of its own saving, for the notices of the home screen. */
export interface SituacaoPagina {
  /** Why the last automatic backup failed; empty when it did not. */
  copiaErro: string;
  /** Milliseconds of the last automatic backup; 0 for none in this window. */
  copiaUltima: number;
  /** Why the last send of changes failed; empty outside a failure period. */
  envioErro: string;
  /** The page shows its browser copy: the program's data could not be read. */
  soCopia: boolean;
}

export interface Ctx {
  /** The clinic data set; undefined until it is loaded (and in the plain browser). */
  db(): DadosClinica | undefined;
  /**
   * Changes whenever a record of the collection is put or removed in place; with the collection
   * itself it makes the dependencies of a memo entry.
   */
  versao(k: Colecao): number;
  /** The ids of the records put or removed since that version of the collection; null when not known. */
  mudados(k: Colecao, desde: number): readonly string[] | null;
  /** Saves a record now (state, queue, browser copy, backup). */
  salvar(k: Colecao, rec: Registro): void;
  /** Saves after 600 ms of quiet on the record (while the user types). */
  salvarLogo(k: Colecao, rec: Registro): void;
  /** Saves several records of one collection at once (a repetition, a move of a series). */
  salvarVarios(k: Colecao, recs: Registro[], opcoes?: OpcoesSalvar): void;
  apagar(k: Colecao, id: string): void;
  /** Deletes several records of one collection at once (an import undone). */
  apagarVarios(k: Colecao, ids: readonly string[]): void;
  /** Redraws now; `pedirDesenho` waits while the user types or a sheet is open. */
  desenhar(): void;
  pedirDesenho(): void;
  avisar(texto: string, ms?: number, acao?: AcaoAviso): void;
  irPara(aba: string, secao?: string): void;
  /** Opens the one sheet with content drawn by `conteudo` (redrawn with the page). */
  abrirFolha(titulo: string, conteudo: () => Desenho, aoFechar?: () => void): void;
  fecharFolha(): void;
  memo: Memo;
  papel(): Papel;
  profissionais(): Profissional[];
  login(): Login;
  /** Milliseconds since 1970 (injectable in tests). */
  agora(): number;
  /** Loads a browser library on first use; null (and a toast) when it fails. */
  biblioteca(nome: string): Promise<unknown>;
  /** Notes an event in this device's access log (nothing while the data is a saved copy). */
  anotarAcesso(e: NovoEvento): void;
  situacao(): SituacaoPagina;
  /** The program behind the page (the desktop setting); undefined in the plain browser. */
  programa(): Cliente | undefined;
}

/** A notice of what was just done, with a button that undoes it; the page is drawn again after the undo. */
export function avisarDesfazer(ctx: Ctx, texto: string, desfazer: () => void): void {
  ctx.avisar(texto, 8000, {
    rotulo: "Desfazer",
    f: () => {
      desfazer();
      ctx.desenhar();
    },
  });
}

export type AcaoTela = (el: HTMLElement, ctx: Ctx, e: Event) => void;

/** The event handlers a screen gives the page; names must be unique across screens (prefix them). */
export interface Tratadores {
  /** Handlers of "data-act" clicks. */
  acoes?: Readonly<Record<string, AcaoTela>>;
  /** Handlers of submitted forms by their "data-form". */
  formularios?: Readonly<Record<string, AcaoTela>>;
  /** Handlers of "input" events by the field's "data-campo". */
  campos?: Readonly<Record<string, AcaoTela>>;
}

export interface Tela extends Tratadores {
  /** The navigation tab it draws. */
  aba: string;
  desenhar(ctx: Ctx): Desenho;
  /** Listeners of its own (drag and drop, keys), installed once at start. */
  instalar?(ctx: Ctx): void;
}

/** A section of the settings screen that a screen module draws. */
export interface SecaoConfig extends Tratadores {
  /** The id of its entry in the settings sections. */
  id: string;
  desenhar(ctx: Ctx): Desenho;
}

/** A screen that takes the place of the whole page, with no tab of its own (the account screens). */
export interface TelaAParte extends Tratadores {
  desenhar(ctx: Ctx): Desenho;
}

/** A tab of the patient chart. */
export interface AbaPaciente extends Tratadores {
  id: string;
  rotulo: string;
  /** Clinical: hidden from the reception. */
  clinica: boolean;
  /** Only says what it will hold: its screen has not come yet. */
  porVir?: boolean;
  desenhar(ctx: Ctx, pacienteId: string): Desenho;
  instalar?(ctx: Ctx): void;
}
