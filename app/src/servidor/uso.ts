// Usage counts: which features were used, per ISO week, in small batches to
// the program (which keeps them only with the user's consent). Only event
// names and counts, never clinic data.

import type { Ambiente, Temporizador } from "./ambiente";

export const EVENTOS_USO = [
  "tela.agenda",
  "tela.fin",
  "tela.orcamentos",
  "tela.lab",
  "tela.conversas",
  "tela.painel",
  "pront.perio",
  "pront.tomo",
  "pront.rx",
  "consulta.marcar",
  "pag.registrar",
  "pix.cobrar",
  "nfse.emitir",
  "perio.novo",
  "post.montar",
  "post.publicar",
  "lab.salvar",
  "doc.salvar",
  "ditado.abrir",
  "colega.relatorio",
] as const;
export type EventoUso = (typeof EVENTOS_USO)[number];
export type EstadoUso = "estado.gagenda" | "estado.pix" | "estado.nfse";

const ESPERA = 60_000;
const DIA = 86_400_000;

/** The ISO week of the local date: year, "-W" and the two-digit week number. */
export function semanaISO(ms: number): string {
  const d = new Date(ms);
  // the local calendar day, counted in UTC so that no time zone shift moves it
  const t = Date.UTC(d.getFullYear(), d.getMonth(), d.getDate());
  const quinta = new Date(t + (3 - ((new Date(t).getUTCDay() + 6) % 7)) * DIA);
  const ano = quinta.getUTCFullYear();
  const semana = 1 + Math.floor((quinta.getTime() - Date.UTC(ano, 0, 1)) / (7 * DIA));
  return `${ano}-W${String(semana).padStart(2, "0")}`;
}

interface Lote {
  s: string;
  pasta: string;
  e: Record<string, number>;
}

export class ContadorUso {
  /** Usage counting is on for the account. */
  ligado = false;
  private lote: Lote | undefined;
  private timer: Temporizador | undefined;

  constructor(
    private readonly amb: Ambiente,
    /** The folder id the counts belong to. */
    private readonly pasta: () => string,
    /** The features that are set up now. */
    private readonly estados: () => EstadoUso[],
  ) {}

  /** Counts one use; a batch of another week or account goes at once, a batch goes 60 s after its first count. */
  contar(evento: EventoUso): void {
    if (!this.ligado) return;
    const s = semanaISO(this.amb.agora());
    const pasta = this.pasta();
    if (this.lote && (this.lote.s !== s || this.lote.pasta !== pasta)) this.enviar();
    if (!this.lote) {
      this.lote = { s, pasta, e: {} };
      this.timer = this.amb.setTimeout(() => this.enviar(), ESPERA);
    }
    this.lote.e[evento] = (this.lote.e[evento] ?? 0) + 1;
  }

  /** Sends the batch now (also as the page closes: the request outlives it). */
  enviar(): void {
    this.amb.clearTimeout(this.timer);
    this.timer = undefined;
    const l = this.lote;
    this.lote = undefined;
    if (!l) return;
    const e: Record<string, number> = { ...l.e };
    for (const estado of this.estados()) e[estado] = 1;
    const headers: Record<string, string> = { "content-type": "application/json" };
    // the batch counts for the account it was made under
    if (l.pasta) headers["X-Tavik-Pasta"] = l.pasta;
    this.amb
      .fetch("/uso/contar", { method: "POST", keepalive: true, headers, body: JSON.stringify({ s: l.s, e }) })
      .catch(() => undefined);
  }
}
