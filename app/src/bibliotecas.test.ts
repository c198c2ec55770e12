import { describe, expect, it } from "vitest";

import type { Configuracao } from "./ambiente";
import { SEM_DOWNLOAD, criarCarregador, naoCarregou, type Meios, type Unrar } from "./bibliotecas";
import type { BibliotecaPagina } from "./bibliotecas-tipos";

function lib(b: Partial<BibliotecaPagina> & Pick<BibliotecaPagina, "nome" | "global">): BibliotecaPagina {
  return {
    versao: "1.0.0",
    tipo: "classico",
    local: `bibliotecas/${b.nome}-1.0.0/${b.nome}.js`,
    cdn: `https://cdn.exemplo/npm/${b.nome}@1.0.0/dist/${b.nome}.js`,
    integridade: `sha384-${b.nome}`,
    depende: [],
    pastaLocal: `bibliotecas/${b.nome}-1.0.0/`,
    pastaCdn: `https://cdn.exemplo/npm/${b.nome}@1.0.0/dist/`,
    ia: {},
    ...b,
  };
}

const tabela = [
  lib({ nome: "tfjs", global: "tf" }),
  lib({ nome: "tfjs-wasm", global: "tf.wasm", depende: ["tfjs"] }),
  lib({ nome: "onnxruntime", global: "ort", pastaLocal: "ia/" }),
  lib({ nome: "pdfjs", global: "pdfjsLib", tipo: "modulo" }),
  lib({ nome: "dicom-parser", global: "dicomParser" }),
  lib({ nome: "unrar", global: "tavikUnrar", tipo: "cola", local: "", cdn: "", pastaLocal: "ia/", ia: { "unrar.wasm": "sha384-u" } }),
];

// A browser whose scripts set the globals they are told to, and whose failures are chosen.
function navegador(falhas: Set<string> = new Set(), semGlobal: Set<string> = new Set()) {
  const pedidos: { tipo: string; url: string; integridade: string | null }[] = [];
  const global: Record<string, unknown> = {};
  const globais: Record<string, () => void> = {
    tf: () => (global.tf = { versao: 1 }),
    "tf.wasm": () => ((global.tf as Record<string, unknown>).wasm = { setWasmPaths: (p: string) => (global.caminhoTf = p) }),
    ort: () => (global.ort = { env: { wasm: { wasmPaths: "" } } }),
    dicomParser: () => (global.dicomParser = {}),
  };
  const meios: Meios = {
    global,
    absoluto: (url) => new URL(url, "http://127.0.0.1:47631/").href,
    script: async (url, integridade) => {
      pedidos.push({ tipo: "script", url, integridade });
      if ([...falhas].some((f) => url.includes(f))) throw new Error("404");
      const nome = tabela.find((b) => url.endsWith(b.nome + ".js"))?.global;
      if (nome && !semGlobal.has(nome)) globais[nome]?.();
    },
    importar: async (url) => {
      pedidos.push({ tipo: "importar", url, integridade: null });
      if ([...falhas].some((f) => url.includes(f))) throw new Error("rede");
      return { GlobalWorkerOptions: { workerSrc: "" } };
    },
    baixar: async (url, integridade) => {
      pedidos.push({ tipo: "baixar", url, integridade });
      if ([...falhas].some((f) => url.includes(f))) throw new Error("rede");
      return new ArrayBuffer(4);
    },
  };
  return { meios, pedidos, global };
}

const config = (c: Configuracao) => c;

describe("carregador de bibliotecas", () => {
  it("no computador busca no próprio programa, sem hash, e prepara os caminhos", async () => {
    const n = navegador();
    const c = criarCarregador(tabela, config("desktop"), n.meios);
    const ort = (await c.carregar("onnxruntime")) as { env: { wasm: { wasmPaths: string } } };
    expect(n.pedidos).toEqual([
      { tipo: "script", url: "http://127.0.0.1:47631/bibliotecas/onnxruntime-1.0.0/onnxruntime.js", integridade: null },
    ]);
    expect(ort.env.wasm.wasmPaths).toBe("http://127.0.0.1:47631/ia/");
    // a worker loading the runtime itself takes the same addresses
    expect(c.endereco("onnxruntime")).toEqual({ script: "http://127.0.0.1:47631/bibliotecas/onnxruntime-1.0.0/onnxruntime.js", pasta: "http://127.0.0.1:47631/ia/" });
    expect(c.endereco("nenhuma")).toBeUndefined();
  });

  it("no celular busca a cópia do serviço com o hash de integridade", async () => {
    const n = navegador();
    await criarCarregador(tabela, config("celular"), n.meios).carregar("dicom-parser");
    expect(n.pedidos).toEqual([
      { tipo: "script", url: "http://127.0.0.1:47631/bibliotecas/dicom-parser-1.0.0/dicom-parser.js", integridade: "sha384-dicom-parser" },
    ]);
  });

  it("no navegador comum busca na CDN com o hash de integridade", async () => {
    const n = navegador();
    const c = criarCarregador(tabela, config("navegador"), n.meios);
    await c.carregar("dicom-parser");
    expect(n.pedidos).toEqual([
      { tipo: "script", url: "https://cdn.exemplo/npm/dicom-parser@1.0.0/dist/dicom-parser.js", integridade: "sha384-dicom-parser" },
    ]);
  });

  it("carrega antes aquilo de que a biblioteca depende, uma vez só", async () => {
    const n = navegador();
    const c = criarCarregador(tabela, config("desktop"), n.meios);
    await Promise.all([c.carregar("tfjs-wasm"), c.carregar("tfjs-wasm"), c.carregar("tfjs")]);
    expect(n.pedidos.map((p) => p.url.split("/").pop())).toEqual(["tfjs.js", "tfjs-wasm.js"]);
    expect(n.global.caminhoTf).toBe("http://127.0.0.1:47631/bibliotecas/tfjs-wasm-1.0.0/");
  });

  it("um módulo é importado e fica no seu nome global", async () => {
    const n = navegador();
    const c = criarCarregador(tabela, config("desktop"), n.meios);
    const pdf = (await c.carregar("pdfjs")) as { GlobalWorkerOptions: { workerSrc: string } };
    expect(n.global.pdfjsLib).toBe(pdf);
    expect(pdf.GlobalWorkerOptions.workerSrc).toBe("http://127.0.0.1:47631/bibliotecas/pdfjs-1.0.0/pdf.worker.min.mjs");
  });

  it.each([
    ["desktop", naoCarregou("dicom-parser")],
    ["celular", naoCarregou("dicom-parser")],
    ["navegador", SEM_DOWNLOAD],
  ] as const)("um arquivo que não vem: %s", async (c, mensagem) => {
    const n = navegador(new Set(["dicom-parser"]));
    await expect(criarCarregador(tabela, c, n.meios).carregar("dicom-parser")).rejects.toThrow(mensagem);
  });

  it.each(["desktop", "navegador"] as const)("um arquivo sem o nome global não carregou (%s)", async (c) => {
    const n = navegador(new Set(), new Set(["dicomParser"]));
    await expect(criarCarregador(tabela, c, n.meios).carregar("dicom-parser")).rejects.toThrow(naoCarregou("dicom-parser"));
  });

  it("depois de uma falha tenta de novo", async () => {
    const falhas = new Set(["dicom-parser"]);
    const n = navegador(falhas);
    const c = criarCarregador(tabela, config("desktop"), n.meios);
    await expect(c.carregar("dicom-parser")).rejects.toThrow();
    falhas.clear();
    await expect(c.carregar("dicom-parser")).resolves.toEqual({});
  });

  it("uma biblioteca desconhecida não carregou", async () => {
    await expect(criarCarregador(tabela, "desktop", navegador().meios).carregar("rar")).rejects.toThrow(naoCarregou("rar"));
  });

  it("o extrator de RAR usa a cola da página e baixa o seu WebAssembly com hash", async () => {
    const n = navegador();
    let recebido: unknown;
    n.global.tavikUnrar = { createExtractorFromData: async (o: unknown) => (recebido = o) };
    const unrar = (await criarCarregador(tabela, "navegador", n.meios).carregar("unrar")) as Unrar;
    expect(n.pedidos).toEqual([{ tipo: "baixar", url: "https://cdn.exemplo/npm/unrar@1.0.0/dist/unrar.wasm", integridade: "sha384-u" }]);
    await unrar.extrator(new ArrayBuffer(2));
    expect(recebido).toMatchObject({ password: "" });
  });

  it.each([
    ["desktop", naoCarregou("unrar")],
    ["navegador", SEM_DOWNLOAD],
  ] as const)("o WebAssembly do RAR que não vem: %s", async (c, mensagem) => {
    const n = navegador(new Set(["unrar.wasm"]));
    n.global.tavikUnrar = { createExtractorFromData: async () => ({}) };
    await expect(criarCarregador(tabela, c, n.meios).carregar("unrar")).rejects.toThrow(mensagem);
  });
});
