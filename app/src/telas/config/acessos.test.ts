import { describe, expect, it } from "vitest";

import { codigoCompleto, lerMembros, lerPedidos } from "./acessos";

describe("lerPedidos", () => {
  it("keeps the requests with an id and a code, and whether this computer holds the key", () => {
    const r = lerPedidos({
      pedidos: [
        { id: "a", pub: "P", quem: "Bruno", papel: "dentista", computador: "PC", codigo: "001 002 003 004 005 006 007" },
        { id: "b", pub: "P" },
        { codigo: "x" },
        "lixo",
      ],
      temChave: true,
    });
    expect(r.temChave).toBe(true);
    expect(r.pedidos).toEqual([
      { id: "a", pub: "P", quem: "Bruno", papel: "dentista", computador: "PC", codigo: "001 002 003 004 005 006 007" },
    ]);
  });
  it.each([[null], [[]], [{ pedidos: "x", temChave: "sim" }]])("reads %j as no requests and no key", (j) =>
    expect(lerPedidos(j)).toEqual({ pedidos: [], temChave: false }),
  );
});

describe("lerMembros", () => {
  it("keeps members with an id; other types read as empty", () => {
    expect(lerMembros({ membros: [{ id: "m1", usuario: "bruno", nome: "Bruno", papel: 3 }, { nome: "sem id" }] })).toEqual([
      { id: "m1", usuario: "bruno", nome: "Bruno", papel: "" },
    ]);
    expect(lerMembros({ erro: "x" })).toEqual([]);
  });
});

describe("codigoCompleto", () => {
  const d = "123456789012345678901";
  it.each([
    [d, true],
    ["123 456 789 012 345 678 901", true],
    ["123-456.789 012 345 678 901 ", true],
    [d.slice(0, 20), false],
    [d + "2", false],
    ["", false],
  ])("%j → %s", (digitado, vale) => expect(codigoCompleto(digitado)).toBe(vale));
});
