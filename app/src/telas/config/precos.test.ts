import { describe, expect, it } from "vitest";

import { precoDe } from "../agenda/procedimentos";
import { linhasDaTabela, PRECO_INVALIDO, precosCom } from "./precos-tabela";

describe("precosCom", () => {
  const antes = { Restauração: 180, "Raspagem/profilaxia": 150 };
  it.each([
    ["a Brazilian amount", "Restauração", "1.250,50", { Restauração: 1250.5, "Raspagem/profilaxia": 150 }],
    ["an amount with the currency", "Clareamento", "R$ 900", { ...antes, Clareamento: 900 }],
    ["cents only", "Selante", "0,99", { ...antes, Selante: 0.99 }],
    ["empty takes the price out", "Restauração", "  ", { "Raspagem/profilaxia": 150 }],
    ["zero takes the price out", "Restauração", "0,00", { "Raspagem/profilaxia": 150 }],
    ["another name of the cleaning is kept under its one name", "Limpeza", "200", { Restauração: 180, "Raspagem/profilaxia": 200 }],
  ])("%s", (_caso, proc, texto, esperado) => expect(precosCom(antes, proc, texto)).toEqual({ precos: esperado }));

  it.each([["abc"], ["-10"], ["1,234"], ["12.34.5"]])("refuses %s and changes nothing", (texto) => {
    expect(precosCom(antes, "Restauração", texto)).toEqual({ erro: PRECO_INVALIDO });
    expect(antes).toEqual({ Restauração: 180, "Raspagem/profilaxia": 150 });
  });

  it("refuses a price without a procedure", () => expect(precosCom(antes, "  ", "10")).toEqual({ erro: "Escreva o nome do procedimento." }));
});

describe("the table fills the plan's price", () => {
  // what the section saves is what the plan and the budget read back
  const salvo = (proc: string, texto: string) => {
    const r = precosCom({}, proc, texto);
    if (!("precos" in r)) throw new Error(r.erro);
    return { precos: r.precos };
  };
  it.each([
    ["Restauração", "180,00", "Restauração", 180],
    ["Coroa em cerâmica", "2.300,50", "Coroa em cerâmica", 2300.5],
    ["Raspagem/profilaxia", "150", "profilaxia", 150],
    ["Raspagem/profilaxia", "150", "Raspagem e profilaxia", 150],
    ["Restauração", "180", "Restauracao", 0],
    ["Restauração", "", "Restauração", 0],
  ])("%s at %s → %s costs %s", (proc, texto, pedido, preco) => expect(precoDe(pedido, salvo(proc, texto))).toBe(preco));

  it("lists the clinic's own procedures after the agenda's, without the free 'Outro'", () => {
    const grupos = linhasDaTabela({ precos: { "Coroa em cerâmica": 2300, Restauração: 180, Velho: 0 } });
    expect(grupos.at(-1)).toEqual({ grupo: "Outros procedimentos", procs: ["Coroa em cerâmica"] });
    expect(grupos.flatMap((g) => g.procs)).not.toContain("Outro");
    expect(linhasDaTabela({}).map((g) => g.grupo)).not.toContain("Outros procedimentos");
  });
});
