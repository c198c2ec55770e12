// The other polls and pushes of the desktop page: one table of timings and
// one runner. Each feature gives its work under its name; a work runs once
// at a time, and a tick that finds it still running is skipped.

import type { Ambiente, Temporizador } from "./ambiente";
import { esperar } from "./ambiente";
import { POST_JSON } from "./pedidos";

export interface Rotina {
  /** First run this long after start (else after `cada`). */
  primeiro?: number;
  cada: number;
  /** Also run when the window gains focus, when the last run is at least this old. */
  focoMin?: number;
  /** Runs closer than this to the last one are skipped unless forced. */
  minimoEntre?: number;
  /** Also run this long after the last change of the data. */
  aposMudanca?: number;
}

const S = 1000;
const MIN = 60 * S;

export const ROTINAS = {
  contaEstado: { cada: 5 * MIN, focoMin: MIN },
  atualizacao: { primeiro: 3 * S, cada: MIN },
  atualizacaoAviso: { cada: 10 * S },
  sincPedidos: { cada: 45 * S },
  notif: { primeiro: 12 * S, cada: MIN },
  envio: { primeiro: 4 * S, cada: 3 * MIN },
  formularios: { primeiro: 6 * S, cada: 30 * S },
  encaminhar: { primeiro: 7 * S, cada: MIN },
  agendar: { primeiro: 9 * S, cada: MIN, minimoEntre: 55 * S },
  areaColega: { primeiro: 15 * S, cada: 3 * MIN },
  waFila: { primeiro: 9 * S, cada: 20 * MIN, aposMudanca: 3 * S },
  waResumos: { cada: 20 * MIN, aposMudanca: 2.5 * S },
  waEstado: { primeiro: 5 * S, cada: 30 * MIN },
  imagens: { cada: MIN },
  imagensAntigas: { cada: 61 * S },
  govbrConferir: { cada: MIN },
} as const satisfies Record<string, Rotina>;

export type NomeRotina = keyof typeof ROTINAS;
export type Trabalho = () => unknown;

interface Vez {
  rotina: Rotina;
  trabalho?: Trabalho;
  timer?: Temporizador;
  timerMudanca?: Temporizador;
  rodando: boolean;
  ult?: number;
  /** The run in progress. */
  atual?: Promise<void>;
  /** A forced run asked for while one was in progress: it follows that one. */
  deNovo?: Promise<void>;
}

export class Rotinas {
  private readonly vezes = new Map<NomeRotina, Vez>();
  private iniciadas = false;

  constructor(
    private readonly amb: Ambiente,
    tabela: Readonly<Record<NomeRotina, Rotina>> = ROTINAS,
  ) {
    for (const [nome, rotina] of Object.entries(tabela)) this.vezes.set(nome as NomeRotina, { rotina, rodando: false });
  }

  /** Gives a routine its work; once started, it runs on its timings. */
  definir(nome: NomeRotina, trabalho: Trabalho): void {
    const vez = this.vezes.get(nome)!;
    vez.trabalho = trabalho;
    if (this.iniciadas && vez.timer === undefined) this.armar(nome, vez.rotina.primeiro ?? vez.rotina.cada);
  }

  iniciar(): void {
    if (this.iniciadas) return;
    this.iniciadas = true;
    for (const [nome, vez] of this.vezes) if (vez.trabalho) this.armar(nome, vez.rotina.primeiro ?? vez.rotina.cada);
  }

  parar(): void {
    this.iniciadas = false;
    for (const vez of this.vezes.values()) {
      this.amb.clearTimeout(vez.timer);
      this.amb.clearTimeout(vez.timerMudanca);
      vez.timer = vez.timerMudanca = undefined;
    }
  }

  /**
   * Runs a routine now, unless (not forced) it is running or ran too recently. Forced while it
   * runs, it runs once more right after: the run in progress may have read the data before the
   * change that asked for it.
   */
  agora(nome: NomeRotina, forcar = false): Promise<void> {
    const vez = this.vezes.get(nome)!;
    const t = this.amb.agora();
    if (!vez.trabalho) return Promise.resolve();
    if (vez.rodando) {
      if (!forcar) return Promise.resolve();
      vez.deNovo ??= vez.atual!.then(() => {
        vez.deNovo = undefined;
        return this.agora(nome, true);
      });
      return vez.deNovo;
    }
    const min = vez.rotina.minimoEntre;
    if (!forcar && min !== undefined && vez.ult !== undefined && t - vez.ult < min) return Promise.resolve();
    vez.rodando = true;
    vez.ult = t;
    const trabalho = vez.trabalho;
    vez.atual = (async () => {
      try {
        await trabalho();
      } catch {
        // a failed round changes nothing; the next one tries again
      } finally {
        vez.rodando = false;
      }
    })();
    return vez.atual;
  }

  aoFocar(): void {
    const t = this.amb.agora();
    for (const [nome, vez] of this.vezes) {
      const min = vez.rotina.focoMin;
      if (min !== undefined && (vez.ult === undefined || t - vez.ult >= min)) void this.agora(nome);
    }
  }

  /** A change of the data: the routines that follow changes run after their quiet time. */
  aposMudanca(): void {
    if (!this.iniciadas) return;
    for (const [nome, vez] of this.vezes) {
      const ms = vez.rotina.aposMudanca;
      if (ms === undefined || !vez.trabalho) continue;
      this.amb.clearTimeout(vez.timerMudanca);
      vez.timerMudanca = this.amb.setTimeout(() => void this.agora(nome), ms);
    }
  }

  private armar(nome: NomeRotina, ms: number): void {
    const vez = this.vezes.get(nome)!;
    vez.timer = this.amb.setTimeout(() => {
      this.armar(nome, vez.rotina.cada);
      void this.agora(nome);
    }, ms);
  }
}

/**
 * Runs `passo` every `cada` ms until it answers true or `ate` ms have gone
 * by; answers whether it did.
 */
export async function repetirPor(amb: Ambiente, cada: number, ate: number, passo: () => Promise<boolean> | boolean): Promise<boolean> {
  const fim = amb.agora() + ate;
  while (amb.agora() < fim) {
    await esperar(amb, cada);
    try {
      if (await passo()) return true;
    } catch {
      // the next step tries again
    }
  }
  return false;
}

/** A push that is sent only when it differs from the last one the program accepted. */
export function postSeMudou(amb: Ambiente, rota: string): (corpo: unknown) => Promise<boolean> {
  let aceito: string | undefined;
  return async (corpo) => {
    const texto = JSON.stringify(corpo);
    if (texto === aceito) return false;
    const r = await amb.fetch(rota, { ...POST_JSON, body: texto });
    if (r.ok) aceito = texto;
    return r.ok;
  };
}
