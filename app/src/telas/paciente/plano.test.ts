import { describe, expect, it } from "vitest";

import type { Plano, PlanoItem } from "../../registros/tipos-paciente";
import { centavos, centavosDeTexto, moeda, reais } from "../formato";
import { comStatus, totaisDoPlano } from "./plano-contas";

const item = (valor: number, status: PlanoItem["status"], extra: Partial<PlanoItem> = {}): PlanoItem => ({ proc: "X", valor, status, ...extra });

describe("plan totals in cents", () => {
  it("add up without floating-point drift", () => {
    const plano: Plano = { itens: [item(0.1, "proposto"), item(0.2, "aprovado"), item(0.3, "concluido")] };
    expect(0.1 + 0.2 + 0.3).not.toBe(0.6);
    expect(totaisDoPlano(plano)).toEqual({ total: 60, proposto: 10, aprovado: 50, concluido: 30, pago: 0, acrescimo: 0, saldo: 50 });
    const muitos: Plano = { itens: Array.from({ length: 1000 }, () => item(19.99, "aprovado")) };
    expect(totaisDoPlano(muitos).total).toBe(1999000);
    expect(moeda(totaisDoPlano(muitos).total)).toBe("R$\u00a019.990,00");
  });

  it("leave lost budget items out and subtract what was paid, below zero when paid ahead", () => {
    const plano: Plano = {
      itens: [item(1200, "aprovado"), item(350.5, "concluido"), item(800, "proposto", { perdido: { id: "pd1" } })],
      pagamentos: [{ forma: "Pix", valor: 500.25 }, { forma: "Dinheiro", valor: 100 }],
    };
    expect(totaisDoPlano(plano)).toEqual({ total: 155050, proposto: 0, aprovado: 155050, concluido: 35050, pago: 60025, acrescimo: 0, saldo: 95025 });
    expect(totaisDoPlano({ itens: [item(100, "aprovado")], pagamentos: [{ forma: "Pix", valor: 150 }] }).saldo).toBe(-5000);
    expect(totaisDoPlano(undefined).total).toBe(0);
  });
});

describe("typed amounts", () => {
  it.each([
    ["1.234,56", 123456],
    ["R$ 80", 8000],
    ["80,5", 8050],
    ["0,07", 7],
    ["1234.5", 123450],
    ["1.500", 150000],
    ["-20,00", -2000],
    ["12,345", NaN],
    ["abc", NaN],
    ["", NaN],
    [",", NaN],
  ])("%j → %d cents", (texto, c) => expect(centavosDeTexto(texto)).toBe(c));

  it("go back to reais as the records keep them and read the same", () => {
    for (const t of ["0,10", "19,99", "1.234,56", "0,29", "1,15"]) expect(centavos(reais(centavosDeTexto(t)))).toBe(centavosDeTexto(t));
    expect(moeda(-123456)).toBe("−R$\u00a01.234,56");
    expect(moeda(5)).toBe("R$\u00a00,05");
  });
});

describe("item status dates", () => {
  it("approval is dated once, done items are dated, and going back clears the dates", () => {
    const a = comStatus(item(10, "proposto"), "aprovado", "2026-03-02");
    expect(a).toMatchObject({ status: "aprovado", aprovEm: "2026-03-02" });
    const c = comStatus({ ...a, pros: { n: 6, u: "m" } }, "concluido", "2026-03-10");
    expect(c).toMatchObject({ aprovEm: "2026-03-02", feito: "2026-03-10", pros: { n: 6, u: "m" } });
    const volta = comStatus(c, "proposto", "2026-03-11");
    expect(volta.aprovEm).toBeUndefined();
    expect(volta.feito).toBeUndefined();
    expect(volta.pros).toBeUndefined();
  });
});
