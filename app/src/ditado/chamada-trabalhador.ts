// The worker that runs the wake phrase's three models with the browser's ONNX runtime (its
// WebAssembly on one thread), off the page's thread; the page streams through it.

import type { Executar } from "./chamada";

// Plain script, started from a blob (the page's policy allows blob: workers); the runtime's
// script and WebAssembly come from the program's tree.
// (its own names must not clash with the runtime's global "ort")
const CODIGO = `let rt, sessoes;
onmessage = async (e) => {
  const m = e.data;
  try {
    if (m.tipo === "abrir") {
      importScripts(m.script);
      rt = self.ort;
      rt.env.wasm.wasmPaths = m.pasta;
      rt.env.wasm.numThreads = 1;
      sessoes = [];
      for (const b of m.modelos) sessoes.push(await rt.InferenceSession.create(b, { executionProviders: ["wasm"] }));
      postMessage({ id: m.id });
    } else {
      const s = sessoes[m.modelo];
      const r = await s.run({ [s.inputNames[0]]: new rt.Tensor("float32", m.dados, m.forma) });
      postMessage({ id: m.id, dados: r[s.outputNames[0]].data });
    }
  } catch (err) {
    postMessage({ id: m.id, erro: String((err && err.message) || err) });
  }
};`;

interface Resposta {
  id: number;
  dados?: Float32Array;
  erro?: string;
}

export class TrabalhadorChamada {
  private n = 0;
  private readonly espera = new Map<number, { pronto(r: Resposta): void; falhou(e: Error): void }>();

  private constructor(private readonly w: Worker) {
    w.onmessage = (e: MessageEvent<Resposta>) => {
      const p = this.espera.get(e.data.id);
      this.espera.delete(e.data.id);
      if (e.data.erro !== undefined) p?.falhou(new Error(e.data.erro));
      else p?.pronto(e.data);
    };
    w.onerror = (e) => {
      e.preventDefault();
      for (const p of this.espera.values()) p.falhou(new Error(e.message || "o trabalhador da chamada parou"));
      this.espera.clear();
    };
  }

  private pedir(m: Record<string, unknown>, levar: Transferable[] = []): Promise<Resposta> {
    const id = ++this.n;
    return new Promise((pronto, falhou) => {
      this.espera.set(id, { pronto, falhou });
      this.w.postMessage({ ...m, id }, levar);
    });
  }

  /** Starts the worker with the runtime at those addresses and the three models' bytes. */
  static async abrir(ort: { script: string; pasta: string }, modelos: Uint8Array[]): Promise<TrabalhadorChamada> {
    const url = URL.createObjectURL(new Blob([CODIGO], { type: "text/javascript" }));
    const t = new TrabalhadorChamada(new Worker(url));
    try {
      await t.pedir({ tipo: "abrir", script: ort.script, pasta: ort.pasta, modelos }, modelos.map((m) => m.buffer));
    } catch (e) {
      t.fechar();
      throw e;
    } finally {
      URL.revokeObjectURL(url);
    }
    return t;
  }

  readonly executar: Executar = async (modelo, dados, forma) => {
    const r = await this.pedir({ tipo: "rodar", modelo, dados, forma });
    if (!(r.dados instanceof Float32Array)) throw new Error("o modelo da chamada não deu números");
    return r.dados;
  };

  fechar(): void {
    this.w.terminate();
  }
}
