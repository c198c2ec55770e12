import { describe, expect, it } from "vitest";

import { dividirEmParcelas, porcento } from "./financeiro";

describe("contas em centavos", () => {
  it.each([
    [38505, 10, 3851],
    [199999, 7.5, 15000],
    [50, 5, 3],
    [-50, 5, -3],
    [100000, 4.99, 4990],
    [45055, 2, 901],
  ])("%d centavos a %d%% dão %d", (c, pct, r) => expect(porcento(c, pct)).toBe(r));

  it("parcelas: o resto fica na última", () => {
    expect(dividirEmParcelas(100000, 3)).toEqual([33333, 33333, 33334]);
    expect(dividirEmParcelas(10, 4)).toEqual([2, 2, 2, 4]);
  });
});
