import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import {
  agrupar, DENTE_INVALIDO, dentesDaSessao, mesmoPaciente, RelogioSessao, type ImagemNova,
} from "./sessao-sensor";

describe("teeth of a session", () => {
  it.each([
    ["36", ["36"]],
    ["11, 21;48", ["11", "21", "48"]],
    ["55 85", ["55", "85"]],
    ["36 36", ["36"]],
  ])("accepts %j", (t, dentes) => {
    expect(dentesDaSessao(t)).toEqual({ dentes });
  });

  it.each(["19", "09", "56", "91", "3", "136", "ab", "36,10"])("refuses %j", (t) => {
    expect(dentesDaSessao(t)).toEqual({ erro: DENTE_INVALIDO });
  });

  it("refuses a fourth tooth", () => {
    expect(dentesDaSessao("11 12 13 14")).toEqual({ erro: "Escolha no máximo 3 dentes." });
  });
});

describe("patient matching", () => {
  const pac = { nome: "Maria José da Silva", nasc: "1980-05-02", cpf: "529.982.247-25" };
  it.each([
    ["same CPF, other name", { nome: "M. Silva", cpf: "52998224725" }, true],
    ["other CPF rules out same name and date", { nome: "Maria José da Silva", nasc: "02/05/1980", cpf: "11144477735" }, false],
    ["name without accents and other case, date as DD/MM/YYYY", { nome: "MARIA JOSE DA  SILVA", nasc: "02/05/1980" }, true],
    ["date as YYYYMMDD", { nome: "Maria José da Silva", nasc: "19800502" }, true],
    ["same name, other date", { nome: "Maria José da Silva", nasc: "1980-05-03" }, false],
    ["same name, no date", { nome: "Maria José da Silva" }, false],
    ["other name, same date", { nome: "Maria Silva", nasc: "1980-05-02" }, false],
    ["surname given apart", { nome: "Maria José", sobrenome: "da Silva", nasc: "1980-05-02" }, true],
  ])("%s", (_n, f, sim) => {
    expect(mesmoPaciente(f, pac)).toBe(sim);
  });
});

describe("grouping new images", () => {
  const img = (chave: string, fonte: string, pac?: string): ImagemNova => ({ chave, fonte, ...(pac ? { pac } : {}) });
  const ctx = {
    numero: "7",
    fonteAberta: "nanopix",
    vinc: (f: string) => (f === "sopro" ? { p1: "42" } : undefined),
    pacId: "p1",
    pacientes: { "9": { nome: "Ana Souza", nasc: "1990-01-01" }, "5": { nome: "Outro", nasc: "1990-01-01" } },
    paciente: { nome: "Ana Souza", nasc: "1990-01-01" },
  };

  it("groups by source and program patient and marks the expected ones", () => {
    const g = agrupar(
      [img("a", "nanopix", "7"), { chave: "n", fonte: "nanopix", pac: 7 }, img("b", "sopro", "42"), img("c", "nanopix", "7"), img("d", "nanopix", "9"), img("e", "nanopix", "5"), img("f", "sopro", "7"), img("g", "pasta")],
      new Set(["c"]),
      ctx,
    );
    expect(g.map((x) => [x.fonte, x.pac, x.imagens.map((i) => i.chave), x.esperado])).toEqual([
      ["nanopix", "7", ["a", "n"], true],
      ["sopro", "42", ["b"], true],
      ["nanopix", "9", ["d"], true],
      ["nanopix", "5", ["e"], false],
      ["sopro", "7", ["f"], false],
      ["pasta", "", ["g"], false],
    ]);
  });
});

describe("session clock", () => {
  beforeEach(() => vi.useFakeTimers({ now: 0 }));
  afterEach(() => vi.useRealTimers());

  const montar = (respostas: (t: number) => number) => {
    const pedidos: number[] = [];
    const fim = vi.fn();
    const r = new RelogioSessao(async () => {
      pedidos.push(Date.now());
      return respostas(Date.now());
    }, fim);
    return { r, pedidos, fim };
  };

  it("asks at 2 s and then every 2.5 s", async () => {
    const { r, pedidos } = montar(() => 0);
    await vi.advanceTimersByTimeAsync(1999);
    expect(pedidos).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(pedidos).toEqual([2000, 4500, 7000]);
    r.parar();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(pedidos).toHaveLength(3);
  });

  it("ends 15 minutes after opening when no image came", async () => {
    const { pedidos, fim } = montar(() => 0);
    await vi.advanceTimersByTimeAsync(15 * 60_000 - 1);
    expect(fim).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(2500);
    expect(fim).toHaveBeenCalledTimes(1);
    expect(pedidos.at(-1)).toBeGreaterThanOrEqual(15 * 60_000);
    const n = pedidos.length;
    await vi.advanceTimersByTimeAsync(60_000);
    expect(pedidos).toHaveLength(n);
  });

  it("ends 3 minutes after the last new image", async () => {
    // Images at 2 s and 9.5 s; then nothing.
    const { fim, pedidos } = montar((t) => (t === 2000 || t === 9500 ? 1 : 0));
    await vi.advanceTimersByTimeAsync(9500 + 3 * 60_000 - 1);
    expect(fim).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(2500);
    expect(fim).toHaveBeenCalledTimes(1);
    expect(pedidos.at(-1)! - 9500).toBe(3 * 60_000);
  });

  it("a failing ask does not stop the clock", async () => {
    const fim = vi.fn();
    let n = 0;
    new RelogioSessao(async () => {
      n++;
      throw new Error("rede");
    }, fim);
    await vi.advanceTimersByTimeAsync(7000);
    expect(n).toBe(3);
    expect(fim).not.toHaveBeenCalled();
  });
});
