import { describe, expect, it } from "vitest";

import { centavos, dividirEmParcelas, formatarReais } from "./dinheiro";

describe("dinheiro", () => {
  it.each([
    [0, "R$ 0,00"],
    [5, "R$ 0,05"],
    [100000, "R$ 1.000,00"],
    [123456789, "R$ 1.234.567,89"],
    [-5, "-R$ 0,05"],
    [-1234500, "-R$ 12.345,00"],
  ])("%d centavos são %s", (c, t) => expect(formatarReais(c)).toBe(t));

  it.each([
    [0.1, 10],
    [1.005, 101],
    [-1.005, -101],
    [2.675, 268],
    ["12,5", 1250],
    ["abc", 0],
    [Number.NaN, 0],
  ])("%s reais são %d centavos", (v, c) => expect(centavos(v)).toBe(c));

  it("parcelas: o resto fica na última", () => {
    expect(dividirEmParcelas(100000, 3)).toEqual([33333, 33333, 33334]);
    expect(dividirEmParcelas(10, 4)).toEqual([2, 2, 2, 4]);
  });
});
