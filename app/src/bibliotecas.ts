// The loader of the browser libraries: each is brought in on first use, from the program's
// embedded tree on the desktop, from the service's copy on the phone or from the public CDN in a
// plain browser (both with their integrity hash), and is ready when its global name exists.
import type { Configuracao } from "./ambiente";
import type { BibliotecaPagina } from "./bibliotecas-tipos";

export const naoCarregou = (nome: string) => "O leitor (" + nome + ") não carregou.";
export const SEM_DOWNLOAD = "Não foi possível baixar o leitor de tomografia. Verifique a internet e tente de novo.";

// What the loader needs from the browser; tests give their own.
export interface Meios {
  global: Record<string, unknown>;
  absoluto(url: string): string;
  // a script element with that source; resolves on load, rejects when it cannot be loaded
  script(url: string, integridade: string | null): Promise<void>;
  importar(url: string): Promise<Record<string, unknown>>;
  baixar(url: string, integridade: string | null): Promise<ArrayBuffer>;
}

export function lerGlobal(raiz: Record<string, unknown>, caminho: string): unknown {
  let v: unknown = raiz;
  for (const parte of caminho.split(".")) {
    if (v === null || (typeof v !== "object" && typeof v !== "function")) return undefined;
    v = (v as Record<string, unknown>)[parte];
  }
  return v;
}

// The RAR extractor as the page uses it: its glue with the WebAssembly already fetched.
export interface Unrar {
  extrator(dados: ArrayBuffer, senha?: string): Promise<unknown>;
}

interface ColaUnrar {
  createExtractorFromData(o: { data: ArrayBuffer; wasmBinary: ArrayBuffer; password?: string }): Promise<unknown>;
}

export interface Carregador {
  nomes: string[];
  carregar(nome: string): Promise<unknown>;
  /** Where a library's main file and its companions lie, for a worker that loads it itself. */
  endereco(nome: string): { script: string; pasta: string } | undefined;
}

export function criarCarregador(tabela: readonly BibliotecaPagina[], config: Configuracao, meios: Meios): Carregador {
  const doCdn = config === "navegador";
  // only the desktop's own program serves the page and its libraries from this computer; the
  // phone takes them from the vendor's service and checks them as it would the CDN's
  const comHash = config !== "desktop";
  const porNome = new Map(tabela.map((b) => [b.nome, b]));
  const emCurso = new Map<string, Promise<unknown>>();

  const falhaDe = (b: BibliotecaPagina, baixando: boolean) => new Error(baixando && doCdn ? SEM_DOWNLOAD : naoCarregou(b.nome));

  // Settings a library needs before its first use: where its worker and WebAssembly lie.
  async function preparar(b: BibliotecaPagina, valor: unknown, pasta: string): Promise<unknown> {
    switch (b.nome) {
      case "pdfjs":
        (valor as { GlobalWorkerOptions: { workerSrc: string } }).GlobalWorkerOptions.workerSrc = pasta + "pdf.worker.min.mjs";
        return valor;
      case "tfjs-wasm":
        (valor as { setWasmPaths(p: string): void }).setWasmPaths(pasta);
        return valor;
      case "onnxruntime":
        (valor as { env: { wasm: { wasmPaths: string } } }).env.wasm.wasmPaths = pasta;
        return valor;
      case "unrar": {
        let wasm: ArrayBuffer;
        try {
          wasm = await meios.baixar(pasta + "unrar.wasm", comHash ? (b.ia["unrar.wasm"] ?? null) : null);
        } catch {
          throw falhaDe(b, true);
        }
        const cola = valor as ColaUnrar;
        const unrar: Unrar = {
          extrator: (dados, senha) => cola.createExtractorFromData({ data: dados, wasmBinary: wasm.slice(0), password: senha ?? "" }),
        };
        return unrar;
      }
      default:
        return valor;
    }
  }

  async function carregarUma(b: BibliotecaPagina): Promise<unknown> {
    for (const d of b.depende) await carregar(d);
    if (lerGlobal(meios.global, b.global) === undefined && b.tipo !== "cola") {
      const url = doCdn ? b.cdn : meios.absoluto(b.local);
      try {
        if (b.tipo === "classico") {
          await meios.script(url, comHash ? b.integridade : null);
        } else {
          const ns = await meios.importar(url);
          if (lerGlobal(meios.global, b.global) === undefined) meios.global[b.global] = ns;
        }
      } catch {
        throw falhaDe(b, true);
      }
    }
    const valor = lerGlobal(meios.global, b.global);
    if (valor === undefined) throw falhaDe(b, false);
    try {
      return await preparar(b, valor, doCdn ? b.pastaCdn : meios.absoluto(b.pastaLocal));
    } catch (e) {
      throw e instanceof Error && (e.message === SEM_DOWNLOAD || e.message === naoCarregou(b.nome)) ? e : falhaDe(b, false);
    }
  }

  function carregar(nome: string): Promise<unknown> {
    const b = porNome.get(nome);
    if (!b) return Promise.reject(new Error(naoCarregou(nome)));
    let p = emCurso.get(nome);
    if (!p) {
      p = carregarUma(b);
      emCurso.set(nome, p);
      // a failed load may be tried again (the user can retry after fixing the network)
      p.catch(() => emCurso.delete(nome));
    }
    return p;
  }

  function endereco(nome: string): { script: string; pasta: string } | undefined {
    const b = porNome.get(nome);
    if (!b) return undefined;
    return doCdn ? { script: b.cdn, pasta: b.pastaCdn } : { script: meios.absoluto(b.local), pasta: meios.absoluto(b.pastaLocal) };
  }

  return { nomes: tabela.map((b) => b.nome), carregar, endereco };
}

// The browser's own means.
export function meiosDoNavegador(doc: Document, raiz: Record<string, unknown>): Meios {
  return {
    global: raiz,
    absoluto: (url) => new URL(url, doc.baseURI).href,
    script: (url, integridade) =>
      new Promise<void>((pronto, falhou) => {
        const s = doc.createElement("script");
        s.src = url;
        if (integridade) {
          s.integrity = integridade;
          s.crossOrigin = "anonymous";
        }
        s.onload = () => pronto();
        s.onerror = () => falhou(new Error(url));
        doc.head.append(s);
      }),
    importar: (url) => import(/* @vite-ignore */ url) as Promise<Record<string, unknown>>,
    baixar: async (url, integridade) => {
      const r = await fetch(url, integridade ? { integrity: integridade } : {});
      if (!r.ok) throw new Error(`${url}: ${r.status}`);
      return r.arrayBuffer();
    },
  };
}
