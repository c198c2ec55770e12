// The page's requests to the program's "/nfse/" routes: their errors, the batches of invoices
// with the lookup that settles a batch cut on the way, the readiness report kept between
// screens, and the notice shown while a token certificate waits for its PIN.

import { ehObjeto, type Obj } from "../../registros/json";
import type { Ambiente, Temporizador } from "../../servidor/ambiente";
import { txt } from "../../registros/valores";
import { emLotes, resultadosDe, type NotaPedido, type Resultado } from "./notas";

export const SEM_PROGRAMA = "server_unavailable";

export class ErroNFSe extends Error {
  override name = "ErroNFSe";
  constructor(
    mensagem: string,
    /** The program or the national service could not be reached: whether it did the work is unknown. */
    readonly semAlcance: boolean,
  ) {
    super(mensagem);
  }
}

export type PedirNFSe = (rota: string, corpo?: unknown) => Promise<Obj>;

/** GET without a body, POST of JSON with one; a non-2xx answer fails with its "erro", its first 300 characters or "erro " + status. */
export function pedidorNFSe(busca: typeof fetch): PedirNFSe {
  return async (rota, corpo) => {
    let r: Response;
    try {
      r = await busca(
        rota,
        corpo === undefined ? { cache: "no-store" } : { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(corpo) },
      );
    } catch {
      throw new ErroNFSe(SEM_PROGRAMA, true);
    }
    let texto = "";
    try {
      texto = await r.text();
    } catch {
      // an unreadable body counts as empty
    }
    let j: unknown = undefined;
    try {
      j = JSON.parse(texto);
    } catch {
      // not JSON
    }
    if (!r.ok) {
      const erro = ehObjeto(j) && typeof j.erro === "string" && j.erro ? j.erro : texto.trim().slice(0, 300) || `erro ${r.status}`;
      // 502 and above: the national service or the way to it failed
      throw new ErroNFSe(erro, r.status >= 502);
    }
    return ehObjeto(j) ? j : {};
  };
}

export interface Progresso {
  total: number;
  feitas: number;
  emitidas: number;
  problemas: number;
  /** The run stopped early: the program or the national service could not be reached. */
  parou: string;
}

/**
 * Sends the invoices in batches of 25 and hands each answer to `aplicar`. A batch that cannot
 * reach the program or the service stops the run: the lookup tells which of its invoices were
 * issued, and the rest are "incerta".
 */
export async function emitirEmLotes(
  pedir: PedirNFSe,
  notas: readonly NotaPedido[],
  aplicar: (r: Resultado, ambiente: string) => void,
  avisar: (p: Progresso) => void = () => undefined,
): Promise<Progresso> {
  const p: Progresso = { total: notas.length, feitas: 0, emitidas: 0, problemas: 0, parou: "" };
  const contar = (r: Resultado, ambiente: string) => {
    aplicar(r, ambiente);
    p.feitas++;
    if (r.status === "emitida") p.emitidas++;
    else p.problemas++;
  };
  for (const lote of emLotes(notas)) {
    let j: Obj;
    try {
      j = await pedir("/nfse/emitir", { notas: lote });
    } catch (e) {
      if (!(e instanceof ErroNFSe) || !e.semAlcance) {
        const msg = e instanceof Error ? e.message : String(e);
        for (const n of lote) contar({ ref: n.ref, status: "erro", mensagem: msg, erros: [] }, "");
        continue;
      }
      p.parou = e.message;
      const achadas = new Map<string, Resultado>();
      let ambiente = "";
      try {
        const c = await pedir("/nfse/consultar", { refs: lote.map((n) => n.ref) });
        ambiente = txt(c.ambiente);
        for (const r of resultadosDe(c.emissoes)) if (r.status === "emitida") achadas.set(r.ref, r);
      } catch {
        // nothing learnt: all of the batch stays in doubt
      }
      for (const n of lote)
        contar(achadas.get(n.ref) ?? { ref: n.ref, status: "incerta", mensagem: e.message, erros: [] }, ambiente);
      avisar(p);
      return p;
    }
    const ambiente = txt(j.ambiente);
    for (const r of resultadosDe(j.resultados)) contar(r, ambiente);
    avisar(p);
  }
  return p;
}

const ESPERA_FALHA = 20_000;

/** The readiness report, kept until a screen asks for a new one; after a failure, asked again no sooner than 20 s. */
export class StatusNFSe {
  valor: Obj | undefined;
  private falhouEm = -Infinity;
  private andando: Promise<Obj> | undefined;

  constructor(
    private readonly pedir: PedirNFSe,
    private readonly agora: () => number,
  ) {}

  obter(forcar = false): Promise<Obj> {
    if (this.andando) return this.andando;
    const falhou = this.valor?.pronto === false && this.falhouEm > -Infinity;
    if (this.valor && !forcar && !falhou) return Promise.resolve(this.valor);
    if (this.valor && falhou && this.agora() - this.falhouEm < ESPERA_FALHA) return Promise.resolve(this.valor);
    this.andando = this.pedir("/nfse/status").then(
      (j) => {
        this.valor = j;
        this.falhouEm = -Infinity;
        return j;
      },
      (e: unknown) => {
        this.valor = { pronto: false, mensagem: e instanceof Error ? e.message : String(e) };
        this.falhouEm = this.agora();
        return this.valor;
      },
    );
    return this.andando.finally(() => (this.andando = undefined));
  }

  /** Ready with a certificate of the token (the PIN may be asked). */
  get doToken(): boolean {
    const c = this.valor?.certificado;
    return this.valor?.pronto === true && ehObjeto(c) && c.origem === "windows";
  }
}

export const AVISO_PIN =
  "O certificado está esperando o PIN (ou a aprovação no aplicativo da certificadora no celular). Isso pode levar até 2 minutos.";

/**
 * Runs a request; when a token certificate is in use and it is still running after 1.2 s, the
 * PIN notice shows until it ends, for 125 s at most.
 */
export async function comAvisoDePin<T>(amb: Pick<Ambiente, "setTimeout" | "clearTimeout">, usaToken: boolean, mostrar: (sim: boolean) => void, f: () => Promise<T>): Promise<T> {
  if (!usaToken) return f();
  let fim: Temporizador | undefined;
  const inicio = amb.setTimeout(() => {
    mostrar(true);
    fim = amb.setTimeout(() => mostrar(false), 125_000);
  }, 1200);
  try {
    return await f();
  } finally {
    amb.clearTimeout(inicio);
    amb.clearTimeout(fim);
    mostrar(false);
  }
}
