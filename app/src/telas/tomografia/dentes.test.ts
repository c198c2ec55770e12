import { describe, expect, it } from "vitest";

import { blocos, BLOCO, executorNativo, instalarCinco, localizarDentes, VALORES_BLOCO, type Executor, type Saida } from "./dentes";
import type { Volume } from "./volume";

// The test model of the native runner: p = x + w with a fixed block w, l = x > 0.
const w = (() => {
  const a = new Float32Array(VALORES_BLOCO);
  let s = 12345;
  for (let i = 0; i < a.length; i++) {
    s = (s * 1103515245 + 12345) >>> 0;
    a[i] = (s / 2 ** 32) * 4 - 2;
  }
  return a;
})();

function modelo(x: Float32Array): Saida {
  const p = new Float32Array(VALORES_BLOCO);
  const l = new Uint8Array(VALORES_BLOCO);
  for (let i = 0; i < x.length; i++) {
    p[i] = x[i]! + w[i]!;
    l[i] = x[i]! > 0 ? 1 : 0;
  }
  return { p, l };
}

/** A phantom a little larger than 1 block on every axis: a sphere of 300 in -1000 air, a cylinder of -1. */
function fantasma(x = 170, y = 165, z = 70): Volume {
  const v = new Float32Array(x * y * z);
  for (let k = 0; k < z; k++)
    for (let j = 0; j < y; j++)
      for (let i = 0; i < x; i++) {
        const esfera = (i - 80) ** 2 + (j - 80) ** 2 + (k - 35) ** 2 < 30 ** 2;
        const cilindro = (i - 150) ** 2 + (j - 150) ** 2 < 8 ** 2;
        v[(k * y + j) * x + i] = esfera ? 300 + (i % 7) : cilindro ? -1 : -1000 + k;
      }
  return { x, y, z, esp: [0.3, 0.3, 0.3], v };
}

/** Each voxel equals the model run on the block it lies in, wherever that block starts. */
function conferir(vol: Volume, r: { p: Float32Array; l: Uint8Array }): void {
  let erros = 0;
  for (let k = 0; k < vol.z; k++)
    for (let j = 0; j < vol.y; j++)
      for (let i = 0; i < vol.x; i++) {
        const idx = (k * vol.y + j) * vol.x + i;
        const local = ((k % BLOCO.z) * BLOCO.y + (j % BLOCO.y)) * BLOCO.x + (i % BLOCO.x);
        const x = vol.v[idx]!;
        if (r.p[idx] !== Math.fround(x + w[local]!) || r.l[idx] !== (x > 0 ? 1 : 0)) erros++;
      }
  expect(erros).toBe(0);
}

interface Servidor {
  buscar: (url: string, init?: RequestInit) => Promise<Response>;
  pedidos: string[];
}

/** The program's "/ia/nativa/" routes as they answer: a block fails with 500 after `falhar` blocks
 * (as "TAVIK_IA_FALHAR" makes them), with 409 when the session was closed. */
interface Caso {
  ok?: boolean;
  falhar?: number;
  fechaNo?: number[];
  abreDeNovo?: boolean;
}

function servidor(o: Caso = {}): Servidor {
  const pedidos: string[] = [];
  let aberta = false;
  let rodados = 0;
  let blocoN = 0;
  const buscar = async (url: string, init?: RequestInit) => {
    pedidos.push(url);
    if (url === "/ia/nativa/estado") return Response.json({ ok: o.ok ?? true });
    if (url === "/ia/nativa/abrir") {
      const c = JSON.parse(String(init?.body)) as { grafo: string; pesos: string[] };
      expect(c).toEqual({ grafo: "ia/modelo-cpu.onnx", pesos: ["ia/a.wasm", "ia/b.wasm"] });
      if (pedidos.filter((p) => p === url).length > 1 && o.abreDeNovo === false) return new Response("falhou", { status: 500 });
      aberta = true;
      rodados = 0;
      return Response.json({ ok: true });
    }
    if (url === "/ia/nativa/bloco") {
      blocoN++;
      if (o.fechaNo?.includes(blocoN)) aberta = false;
      if (!aberta) return new Response("modelo fechado", { status: 409 });
      if (o.falhar !== undefined && rodados >= o.falhar) return new Response("falha de teste", { status: 500 });
      rodados++;
      const x = new Float32Array(await new Response(init?.body as BodyInit).arrayBuffer());
      const s = modelo(x);
      const corpo = new Uint8Array(VALORES_BLOCO * 5);
      corpo.set(new Uint8Array(s.p.buffer));
      corpo.set(s.l, VALORES_BLOCO * 4);
      return new Response(corpo);
    }
    if (url === "/ia/nativa/fechar") {
      aberta = false;
      return new Response("ok");
    }
    return new Response("", { status: 404 });
  };
  return { buscar, pedidos };
}

const plano = { chave: "teste", partes: ["ia/a.wasm", "ia/b.wasm"], grafos: { cpu: "ia/modelo-cpu.onnx", gpu: "ia/modelo-gpu.onnx" } };

function navegador() {
  const n = { criados: 0, blocos: 0, fechados: 0 };
  const criar = async (): Promise<Executor> => {
    n.criados++;
    return { rodar: async (x) => (n.blocos++, modelo(x)), fechar: async () => void n.fechados++ };
  };
  return { n, criar };
}

describe("CT tooth location", () => {
  it.each([
    [{ x: 170, y: 165, z: 70 }, 8],
    [{ x: 160, y: 160, z: 64 }, 1],
    [{ x: 10, y: 20, z: 3 }, 1],
    [{ x: 320, y: 161, z: 128 }, 8],
  ])("covers %o with %i blocks", (d, n) => {
    const b = blocos(d);
    expect(b).toHaveLength(n);
    expect(new Set(b.map((c) => `${c.z},${c.y},${c.x}`)).size).toBe(n);
  });

  it.each<[string, Caso, string, number, number]>([
    ["the native runner", {}, "nativo", 8, 0],
    ["the browser after the third block fails", { falhar: 2 }, "navegador", 3, 6],
    ["the native runner reopened once on a closed session", { fechaNo: [4] }, "nativo", 9, 0],
    ["the browser when the reopening fails", { fechaNo: [4], abreDeNovo: false }, "navegador", 4, 5],
    ["the browser when the program has no runtime", { ok: false }, "navegador", 0, 8],
  ])("stitches the whole volume through %s", async (_n, o, motor, blocosNativos, blocosNavegador) => {
    const vol = fantasma();
    const s = servidor(o);
    const nav = navegador();
    const r = await localizarDentes(vol, await executorNativo(s.buscar, plano), nav.criar);
    conferir(vol, r);
    expect(r.motor).toBe(motor);
    expect(s.pedidos.filter((p) => p === "/ia/nativa/bloco")).toHaveLength(blocosNativos);
    expect(nav.n.blocos).toBe(blocosNavegador);
    expect(nav.n.criados).toBe(blocosNavegador ? 1 : 0);
    expect(nav.n.fechados).toBe(nav.n.criados);
    // a session the program opened is always closed
    if (o.ok !== false) expect(s.pedidos.at(-1)).toBe("/ia/nativa/fechar");
  });

  it("keeps voxels of a volume smaller than a block and drops the padding", async () => {
    const vol = fantasma(30, 20, 5);
    const r = await localizarDentes(vol, undefined, navegador().criar);
    expect(r.p).toHaveLength(30 * 20 * 5);
    conferir(vol, r);
  });

  it("reports the browser's failure instead of a partial result", async () => {
    const falho = async (): Promise<Executor> => ({ rodar: () => Promise.reject(new Error("sem memória")), fechar: async () => {} });
    await expect(localizarDentes(fantasma(30, 20, 5), undefined, falho)).rejects.toThrow("sem memória");
  });
});

describe("installing the five model files", () => {
  const arquivo = (name: string) => ({ name, arrayBuffer: async () => new TextEncoder().encode(name).buffer as ArrayBuffer });

  it("posts them in name order as pieces 1 to 5", async () => {
    const postados: [string, string][] = [];
    const buscar = async (url: string, init?: RequestInit) => {
      postados.push([url, new TextDecoder().decode(init?.body as ArrayBuffer)]);
      return new Response("ok");
    };
    await instalarCinco(buscar, ["modelo-3.wasm", "modelo-10.wasm", "modelo-1.wasm", "modelo-2.wasm", "modelo-4.wasm"].map(arquivo));
    expect(postados).toEqual([
      ["/instalar-modelo?n=1", "modelo-1.wasm"],
      ["/instalar-modelo?n=2", "modelo-2.wasm"],
      ["/instalar-modelo?n=3", "modelo-3.wasm"],
      ["/instalar-modelo?n=4", "modelo-4.wasm"],
      ["/instalar-modelo?n=5", "modelo-10.wasm"],
    ]);
  });

  it.each([
    ["four files", 4, 0, "cinco arquivos", 0],
    ["a refused piece", 5, 2, "modelo-2.wasm não foi instalado: grande demais", 2],
  ])("stops on %s", async (_n, quantos, recusa, erro, postados) => {
    let n = 0;
    const buscar = async () => (++n === recusa ? new Response("grande demais\n", { status: 413 }) : new Response("ok"));
    const lista = Array.from({ length: quantos }, (_, i) => arquivo(`modelo-${i + 1}.wasm`));
    await expect(instalarCinco(buscar, lista)).rejects.toThrow(erro);
    expect(n).toBe(postados);
  });
});
