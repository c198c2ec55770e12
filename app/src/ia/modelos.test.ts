import { describe, expect, it } from "vitest";

import { type CacheModelos, MODELOS_RX, ModeloAusente, obterModelo, planoTomografia, TC_LEGADO, TC_PADRAO } from "./modelos";

// The embedded tree as a map from path to bytes; every request is noted.
function arvore(arquivos: Record<string, string>) {
  const pedidos: string[] = [];
  const buscar = async (url: string, init?: RequestInit) => {
    pedidos.push(`${init?.method ?? "GET"} ${url}`);
    const corpo = arquivos[url];
    return corpo === undefined ? new Response("404 page not found\n", { status: 404 }) : new Response(init?.method === "HEAD" ? null : corpo);
  };
  return { buscar, pedidos };
}

function cacheEmMemoria(inicial: Record<string, string> = {}) {
  const m = new Map(Object.entries(inicial).map(([k, v]) => [k, new TextEncoder().encode(v).buffer as ArrayBuffer]));
  const cache: CacheModelos = {
    ler: async (k) => m.get(k),
    gravar: async (k, d) => void m.set(k, d),
    chaves: async () => [...m.keys()],
    apagar: async (k) => void m.delete(k),
  };
  return { cache, m };
}

const texto = (b: ArrayBuffer) => new TextDecoder().decode(b);

describe("planoTomografia", () => {
  it("takes the description of ia/modelo.json", async () => {
    const { buscar } = arvore({
      "ia/modelo.json": JSON.stringify({ chave: "teeth-c16-v4", partes: ["ia/a.wasm", "ia/b.wasm"], grafos: { cpu: "ia/c.onnx", gpu: "ia/g.onnx" }, bytes: 10 }),
    });
    expect(await planoTomografia(buscar)).toEqual({
      chave: "teeth-c16-v4", partes: ["ia/a.wasm", "ia/b.wasm"], grafos: { cpu: "ia/c.onnx", gpu: "ia/g.onnx" }, bytes: 10,
    });
  });
  it.each([
    ["no description and the standard files", { "ia/modelo-pesos-1.wasm": "x" }, TC_PADRAO],
    ["no first standard part", { "ia/modelo-1.wasm": "x" }, TC_LEGADO],
    ["a description with paths outside ia/", { "ia/modelo.json": '{"chave":"k","partes":["../segredo"]}', "ia/modelo-pesos-1.wasm": "x" }, TC_PADRAO],
    ["a description that is not JSON", { "ia/modelo.json": "<html>", "ia/modelo-pesos-1.wasm": "x" }, TC_PADRAO],
  ])("falls back with %s", async (_, arquivos, plano) => {
    expect(await planoTomografia(arvore(arquivos).buscar)).toEqual(plano);
  });
});

describe("obterModelo", () => {
  it("joins the parts in order, caches them and drops older versions of the same model", async () => {
    const { buscar, pedidos } = arvore({ "ia/pano-venda-1.wasm": "ab", "ia/pano-venda-2.wasm": "cd" });
    const { cache, m } = cacheEmMemoria({ "pano-v4-venda": "velho", "peri-v1-venda": "outro" });
    expect(texto(await obterModelo(MODELOS_RX.pano, buscar, cache))).toBe("abcd");
    expect([...m.keys()].sort()).toEqual(["pano-v5-venda", "peri-v1-venda"]);
    // the second time nothing is fetched
    pedidos.length = 0;
    expect(texto(await obterModelo(MODELOS_RX.pano, buscar, cache))).toBe("abcd");
    expect(pedidos).toEqual([]);
  });
  it("fails with the missing part when a file is not there", async () => {
    const { buscar } = arvore({ "ia/peri-venda-1.wasm": "ab" });
    await expect(obterModelo(MODELOS_RX.peri, buscar, cacheEmMemoria().cache)).rejects.toEqual(new ModeloAusente("ia/peri-venda-2.wasm"));
  });
  it("still gives the model when the browser refuses to cache it", async () => {
    const { buscar } = arvore({ "ia/peri-venda-1.wasm": "a", "ia/peri-venda-2.wasm": "b" });
    const { cache } = cacheEmMemoria();
    cache.gravar = async () => {
      throw new Error("QuotaExceededError");
    };
    expect(texto(await obterModelo(MODELOS_RX.peri, buscar, cache))).toBe("ab");
  });
});
