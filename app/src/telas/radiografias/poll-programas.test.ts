import { describe, expect, it } from "vitest";

import type { Paciente } from "../../registros/tipos-paciente";
import { ofertas, rodadaImagens, type MeiosPoll } from "./poll-programas";

/** A program with NanoPix's routes and an exam store, answering from memory. */
function montar(vinc: Record<string, string>, on = true) {
  const guardados = new Map<string, Uint8Array>();
  const pedidos: string[] = [];
  let falharArquivo = "";
  const pacientes: Record<string, Paciente> = {
    pA: { id: "pA", nome: "Ana Souza", nasc: "1990-01-01" },
    pB: { id: "pB", nome: "Bruno Reis", nasc: "1985-03-04" },
  };
  const imagens = [
    { chave: "np:" + "a".repeat(20), pac: "1", quando: "2026-03-09T10:00:00", arquivo: "C:\\NP\\1\\a.iosb" },
    { chave: "np:" + "b".repeat(20), pac: "1", quando: "2026-03-10T10:00:00", dente: "36" },
    { chave: "np:" + "c".repeat(20), pac: "2", quando: "2026-03-10T11:00:00" },
  ];
  const m: MeiosPoll = {
    agora: () => new Date(2026, 2, 10, 12).getTime(),
    config: (f) => (f === "nanopix" ? { on, vinc } : undefined),
    pacientes: () => pacientes,
    salvar: (p) => (pacientes[p.id] = p),
    buscar: async (rota, init) => {
      pedidos.push(`${init?.method ?? "GET"} ${rota}`);
      const u = new URL(rota, "http://x");
      if (u.pathname === "/nanopix/imagens")
        return Response.json({ pacientes: { "1": { nome: "Ana Souza" }, "2": { nome: "Bruno Reis", nasc: "04/03/1985" } }, imagens });
      if (u.pathname === "/nanopix/arquivo") {
        const k = u.searchParams.get("chave")!;
        return k === falharArquivo ? new Response("sumiu", { status: 404 }) : new Response(new TextEncoder().encode("bytes de " + k));
      }
      if (u.pathname === "/tomografias/arquivo" && init?.method === "POST") {
        guardados.set(u.searchParams.get("ex")!, new Uint8Array(init.body as ArrayBuffer));
        return new Response("ok");
      }
      return new Response("", { status: 404 });
    },
  };
  return { m, pacientes, guardados, pedidos, falhar: (k: string) => (falharArquivo = k) };
}

describe("imaging programs poll", () => {
  it("copies a linked patient's images into the chart once, with the bytes as given", async () => {
    const t = montar({ pA: "1" });
    t.falhar("np:" + "a".repeat(20));
    expect(await rodadaImagens(t.m, true)).toBe(1);
    const rx = t.pacientes.pA!.rx!;
    expect(rx.map((r) => [r.chave, r.dente, r.data, r.onde])).toEqual([["np:" + "b".repeat(20), "36", "2026-03-10", "nanopix"]]);
    expect(new TextDecoder().decode(t.guardados.get(String(rx[0]!.ex)))).toBe("bytes de np:" + "b".repeat(20));
    // the failed one comes on the next round; the one taken does not come again
    t.falhar("");
    expect(await rodadaImagens(t.m, true)).toBe(1);
    expect(await rodadaImagens(t.m, true)).toBe(0);
    expect(t.pacientes.pA!.rx!.map((r) => r.chave).sort()).toEqual(["np:" + "a".repeat(20), "np:" + "b".repeat(20)]);
    expect(t.pacientes.pB!.rx).toBeUndefined();
  });

  it("the quick round asks only the last days; unlinked patients become offers", async () => {
    const t = montar({});
    await rodadaImagens(t.m, false);
    expect(t.pedidos[0]).toBe("GET /nanopix/imagens?desde=2026-03-08");
    expect(ofertas.nanopix!.map((o) => [o.pac, o.candidatos])).toEqual([["1", []], ["2", ["pB"]]]);
  });

  it("a removed radiograph's key is never taken again", async () => {
    const t = montar({ pA: "1" });
    t.pacientes.pA = { ...t.pacientes.pA!, rxFora: ["np:" + "a".repeat(20), "np:" + "b".repeat(20)] };
    expect(await rodadaImagens(t.m, true)).toBe(0);
  });

  it("a program switched off is not asked", async () => {
    const t = montar({ pA: "1" }, false);
    await rodadaImagens(t.m, true);
    expect(t.pedidos).toEqual([]);
  });

  it("two rounds at once (the 60 s and the 61 s one) copy each image once", async () => {
    const t = montar({ pA: "1" });
    const [a, b] = await Promise.all([rodadaImagens(t.m, false), rodadaImagens(t.m, true)]);
    expect(a + b).toBe(2);
    expect(t.pacientes.pA!.rx!.map((r) => r.chave).sort()).toEqual(["np:" + "a".repeat(20), "np:" + "b".repeat(20)]);
    expect(t.guardados.size).toBe(2);
  });
});
