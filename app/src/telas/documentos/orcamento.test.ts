import { describe, expect, it } from "vitest";

import { itensDoOrcamentoNovo, MODELO_PADRAO, modeloOrcamento, totaisOrcamento, type Desconto, type ItemOrcamento } from "./orcamento";

const itens = (...valores: number[]): ItemOrcamento[] => valores.map((valor, i) => ({ proc: `P${i}`, valor }));

describe("totais do orçamento em centavos", () => {
  const casos: { nome: string; itens: ItemOrcamento[]; desconto?: Desconto; subtotal: number; desconto_: number; total: number; linhas?: number }[] = [
    { nome: "0,10 + 0,20", itens: itens(0.1, 0.2), subtotal: 30, desconto_: 0, total: 30 },
    { nome: "0,10 + 0,20 + 0,30", itens: itens(0.1, 0.2, 0.3), subtotal: 60, desconto_: 0, total: 60 },
    { nome: "mil itens de 0,01", itens: itens(...Array<number>(1000).fill(0.01)), subtotal: 1000, desconto_: 0, total: 1000 },
    { nome: "cem itens de 0,07", itens: itens(...Array<number>(100).fill(0.07)), subtotal: 700, desconto_: 0, total: 700 },
    { nome: "valores grandes", itens: itens(1234567.89, 9876543.21), subtotal: 1111111110, desconto_: 0, total: 1111111110 },
    { nome: "três de 99.999.999,99", itens: itens(99999999.99, 99999999.99, 99999999.99), subtotal: 29999999997, desconto_: 0, total: 29999999997 },
    { nome: "10% de 385,05 (meio centavo sobe)", itens: itens(385.05), desconto: { tipo: "pct", v: 10 }, subtotal: 38505, desconto_: 3851, total: 34654 },
    { nome: "7,5% de 1.999,99", itens: itens(1999.99), desconto: { tipo: "pct", v: 7.5 }, subtotal: 199999, desconto_: 15000, total: 184999 },
    { nome: "desconto em reais", itens: itens(150, 80.3), desconto: { tipo: "valor", v: 30.3 }, subtotal: 23030, desconto_: 3030, total: 20000 },
    { nome: "desconto maior que o orçamento", itens: itens(40), desconto: { tipo: "valor", v: 100 }, subtotal: 4000, desconto_: 4000, total: 0 },
    { nome: "desconto de 150% vale 100%", itens: itens(40), desconto: { tipo: "pct", v: 150 }, subtotal: 4000, desconto_: 4000, total: 0 },
    { nome: "sem itens", itens: [], desconto: { tipo: "pct", v: 10 }, subtotal: 0, desconto_: 0, total: 0 },
  ];
  it.each(casos)("$nome", (c) => {
    const t = totaisOrcamento(c.itens, { ...MODELO_PADRAO, agrupar: false }, c.desconto);
    expect([t.subtotal, t.desconto, t.total]).toEqual([c.subtotal, c.desconto_, c.total]);
    expect(t.linhas.reduce((s, l) => s + l.total, 0)).toBe(c.subtotal);
  });

  it("agrupa o mesmo procedimento ao mesmo preço numa linha com a quantidade e os dentes", () => {
    const t = totaisOrcamento(
      [
        { proc: "Restauração", dente: "11", valor: 180 },
        { proc: "Canal", dente: "36", valor: 900 },
        { proc: "Restauração", dente: "12", valor: 180 },
        { proc: "Restauração", dente: "21", valor: 180.1 },
        { proc: "Restauração", valor: 180 },
      ],
      MODELO_PADRAO,
    );
    expect(t.linhas).toEqual([
      { proc: "Restauração", dentes: ["11", "12"], qtd: 3, unitario: 18000, total: 54000 },
      { proc: "Canal", dentes: ["36"], qtd: 1, unitario: 90000, total: 90000 },
      { proc: "Restauração", dentes: ["21"], qtd: 1, unitario: 18010, total: 18010 },
    ]);
    expect(t.total).toBe(162010);
  });

  it("preço à vista e parcelas somam exatamente o total", () => {
    const t = totaisOrcamento(itens(333.33, 666.67), { ...MODELO_PADRAO, vista: 5, parcelas: 3 });
    expect(t.total).toBe(100000);
    expect(t.vista).toBe(95000);
    expect(t.parcelas).toEqual([33333, 33333, 33334]);
    const sete = totaisOrcamento(itens(0.1, 0.2, 1000), { ...MODELO_PADRAO, parcelas: 7 });
    expect(sete.parcelas!.reduce((a, b) => a + b, 0)).toBe(sete.total);
  });

  it("o modelo do orçamento tem padrões para o que falta ou não vale", () => {
    expect(modeloOrcamento(undefined)).toEqual(MODELO_PADRAO);
    expect(modeloOrcamento({ validade: "15", vista: 120, parcelas: -2, agrupar: false, obs: 3 })).toEqual({
      validade: 15, vista: 0, parcelas: 0, agrupar: false, obs: "",
    });
  });
});

describe("os itens marcados num orçamento novo", () => {
  const item = (id: string, status: string) => ({ id, status });
  it.each([
    ["the proposed ones, when there are", [item("a", "proposto"), item("b", "aprovado"), item("c", "concluido")], ["a"]],
    ["the approved ones, when none is proposed", [item("a", "aprovado"), item("b", "aprovado"), item("c", "concluido")], ["a", "b"]],
    ["none, when all is done", [item("a", "concluido")], []],
  ])("%s", (_, plano, ids) => expect(itensDoOrcamentoNovo(plano).map((i) => i.id)).toEqual(ids));
});
