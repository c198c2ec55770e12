import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { abrirSessao, imagensRecebidas, SO_ABRIU, type MeiosSensor } from "./sensor-controle";
import type { Grupo } from "./sessao-sensor";

type Obj = Record<string, unknown>;

function meios(respostasAbrir: { status: number; corpo: Obj }[], novas: (n: number) => Obj, perguntas: ("fechou" | "assim" | "desistir")[] = []) {
  const posts: [string, Obj, number][] = [];
  const gets: string[] = [];
  const avisos: string[] = [];
  const toasts: string[] = [];
  const recebidos: Grupo[][] = [];
  let falharReceber = false;
  const m: MeiosSensor = {
    post: async (rota, corpo) => {
      posts.push([rota, corpo, Date.now()]);
      return rota === "/sensor/abrir" ? respostasAbrir.shift()! : { status: 200, corpo: { ok: true } };
    },
    get: async (rota) => {
      gets.push(rota);
      return novas(gets.length);
    },
    perguntarAberto: async () => perguntas.shift()!,
    avisar: (t) => avisos.push(t),
    toast: (t) => toasts.push(t),
    receber: async (g) => {
      if (falharReceber) throw new Error("gravar");
      recebidos.push(g);
      return g.filter((x) => x.esperado).reduce((s, x) => s + x.imagens.length, 0);
    },
  };
  return { m, posts, gets, avisos, toasts, recebidos, falhar: (f: boolean) => (falharReceber = f) };
}

const pedido = {
  pac: { id: "p1", nome: "Ana Souza", nasc: "1990-01-01", sexo: "F" },
  numero: "7",
  vinc: () => undefined,
  paciente: { nome: "Ana Souza", nasc: "1990-01-01" },
};
const aberta = { status: 200, corpo: { id: "a".repeat(24), inicio: 1700000000000, fonte: "pasta", numero: "7" } };

describe("sensor session with the bridge", () => {
  beforeEach(() => vi.useFakeTimers({ now: 0 }));
  afterEach(() => vi.useRealTimers());

  it("the 409 'aberto' question leads to a second open with assim true", async () => {
    const f = meios([{ status: 409, corpo: { aberto: true, erro: "O X já está aberto" } }, aberta], () => ({ imagens: [] }), ["assim"]);
    const s = await abrirSessao(pedido, f.m);
    expect(f.posts.map(([r, c]) => [r, c["assim"]])).toEqual([["/sensor/abrir", false], ["/sensor/abrir", true]]);
    s!.parar();
  });

  it.each([
    ["closed: tries again as before", "fechou" as const, [false, false], true],
    ["gives up", "desistir" as const, [false], false],
  ])("409 answered %s", async (_n, resp, assins, abriu) => {
    const f = meios([{ status: 409, corpo: { aberto: true } }, aberta], () => ({ imagens: [] }), [resp]);
    const s = await abrirSessao(pedido, f.m);
    expect(f.posts.map(([, c]) => c["assim"])).toEqual(assins);
    expect(s !== undefined).toBe(abriu);
    s?.parar();
  });

  it("without an id tells the user to import by hand and asks nothing", async () => {
    const f = meios([{ status: 200, corpo: { programa: "X" } }], () => ({}));
    expect(await abrirSessao(pedido, f.m)).toBeUndefined();
    expect(f.avisos).toEqual([SO_ABRIU]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(f.gets).toEqual([]);
  });

  it("a refusal shows the bridge's sentence", async () => {
    const f = meios([{ status: 409, corpo: { erro: "não achei o X aberto" } }], () => ({}));
    expect(await abrirSessao(pedido, f.m)).toBeUndefined();
    expect(f.avisos).toEqual(["não achei o X aberto"]);
  });

  it("an image of the expected patient enters, brings Tavik to the front, counts, and the session stops 3 minutes later", async () => {
    const img = { chave: "ps:" + "1".repeat(20), fonte: "pasta", pac: "7" };
    const f = meios([aberta], (n) => ({ imagens: n >= 2 ? [img] : [], pacientes: {} }));
    await abrirSessao(pedido, f.m);
    await vi.advanceTimersByTimeAsync(2000);
    expect(f.gets).toEqual([`/sensor/novas?id=${"a".repeat(24)}&desde=1700000000000`]);
    await vi.advanceTimersByTimeAsync(2500);
    expect(f.recebidos).toHaveLength(1);
    expect(f.recebidos[0]!.map((g) => [g.pac, g.esperado])).toEqual([["7", true]]);
    expect(f.toasts).toEqual([imagensRecebidas(1)]);
    const frente = f.posts.find(([r]) => r === "/sensor/tavik-frente");
    expect(frente?.[2]).toBe(4500);
    // The same key again is not handed over twice.
    await vi.advanceTimersByTimeAsync(2500 * 10);
    expect(f.recebidos).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(3 * 60_000);
    const parar = f.posts.filter(([r]) => r === "/sensor/parar");
    expect(parar).toEqual([["/sensor/parar", { id: "a".repeat(24) }, 4500 + 3 * 60_000]]);
  });

  it("a failed hand-over is retried on the next ask", async () => {
    const img = { chave: "ps:" + "2".repeat(20), fonte: "pasta", pac: "7" };
    const f = meios([aberta], () => ({ imagens: [img] }));
    f.falhar(true);
    const s = await abrirSessao(pedido, f.m);
    await vi.advanceTimersByTimeAsync(2000);
    expect(f.recebidos).toHaveLength(0);
    f.falhar(false);
    await vi.advanceTimersByTimeAsync(2500);
    expect(f.recebidos).toHaveLength(1);
    expect(f.toasts).toEqual([imagensRecebidas(1)]);
    s!.parar();
  });

  it.each([[1, "1 radiografia recebida."], [3, "3 radiografias recebidas."]])("toast for %i", (n, t) => {
    expect(imagensRecebidas(n)).toBe(t);
  });
});
