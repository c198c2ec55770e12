import { describe, expect, it } from "vitest";

import { cnpjValido, cpfValido } from "./documentos-br";
import { crc16, pixChave, pixPayload, pixTxid } from "./pix";

describe("CRC-16/CCITT", () => {
  it("of the standard check text is 29B1", () => expect(crc16("123456789")).toBe("29B1"));
});

describe("taxpayer numbers", () => {
  it.each([
    ["529.982.247-25", true],
    ["529.982.247-24", false],
    ["111.111.111-11", false],
    ["5299822472", false],
  ])("CPF %s → %s", (c, ok) => expect(cpfValido(c)).toBe(ok));
  it.each([
    ["11222333000181", true],
    ["11222333000182", false],
    ["12ABC34501DE35", true],
    ["12ABC34501DE36", false],
    ["00000000000000", false],
  ])("CNPJ %s → %s", (c, ok) => expect(cnpjValido(c)).toBe(ok));
});

describe("pixChave", () => {
  it.each([
    ["123E4567-E12B-12D1-A456-426655440000", "123e4567-e12b-12d1-a456-426655440000"],
    ["Clinica@Exemplo.COM.br", "clinica@exemplo.com.br"],
    ["a".repeat(71) + "@ex.com", null],
    ["529.982.247-25", "52998224725"],
    ["11.222.333/0001-81", "11222333000181"],
    ["12.abc.345/01de-35", "12ABC34501DE35"],
    ["(11) 98765-4321", "+5511987654321"],
    ["+55 11 98765-4321", "+5511987654321"],
    ["11 3456-7890", null],
    ["119.876.543-21", null],
    ["chave qualquer", null],
  ])("%s → %s", (entrada, saida) => expect(pixChave(entrada)).toBe(saida));
});

describe("pixPayload", () => {
  it("matches the Central Bank's example for a random key without amount", () => {
    expect(
      pixPayload({ chave: "123e4567-e12b-12d1-a456-426655440000", nome: "Fulano de Tal", cidade: "BRASILIA" }),
    ).toBe(
      "00020126580014br.gov.bcb.pix0136123e4567-e12b-12d1-a456-4266554400005204000053039865802BR5913Fulano de Tal6008BRASILIA62070503***63041D3D",
    );
  });

  it("writes amount, description, cleaned name and city, and the transaction id", () => {
    const p = pixPayload({
      chave: "(11) 98765-4321",
      nome: "Clínica Sorriso & Saúde Odontológica Ltda",
      cidade: "São José dos Campos",
      valor: 150.5,
      descricao: "Consulta de avaliação",
      txid: "TAVIK0ABC123",
    })!;
    expect(p).toContain("0114+5511987654321");
    expect(p).toContain("0221Consulta de avaliacao");
    expect(p).toContain("5406150.50");
    expect(p).toContain("5925Clinica Sorriso Saude Odo");
    expect(p).toContain("6015Sao Jose dos Ca");
    expect(p).toContain("62160512TAVIK0ABC123");
    expect(p.slice(-4)).toBe(crc16(p.slice(0, -4)));
  });

  it.each([
    ["zero", 0],
    ["absent", undefined],
    ["negative", -3],
  ])("leaves the amount out when it is %s", (_, valor) => {
    const p = pixPayload({ chave: "52998224725", nome: "Ana", cidade: "Recife", valor })!;
    expect(p).not.toContain("5802BR54");
    expect(p).toContain("5303986" + "5802BR");
  });

  it("drops a description that would make the account field longer than 99", () => {
    const chave = "x".repeat(60) + "@exemplo.com.br";
    const p = pixPayload({ chave, nome: "Ana", cidade: "Recife", descricao: "Tratamento de canal do dente 36" })!;
    expect(p).not.toContain("Tratamento");
  });

  it("uses *** for a transaction id with other characters", () => {
    const p = pixPayload({ chave: "52998224725", nome: "Ana", cidade: "Recife", txid: "abc-123" })!;
    expect(p).toContain("62070503***");
  });

  it("refuses a key of no known kind", () => {
    expect(pixPayload({ chave: "1234", nome: "Ana", cidade: "Recife" })).toBeNull();
  });
});

describe("pixTxid", () => {
  it("is TAVIK and the FNV-1a hash in base 36 padded to 7", () => {
    // FNV-1a of "" is the offset basis 0x811c9dc5
    expect(pixTxid("")).toBe("TAVIK" + (0x811c9dc5).toString(36).toUpperCase().padStart(7, "0"));
    expect(pixTxid("a")).toBe("TAVIK" + (0xe40c292c).toString(36).toUpperCase().padStart(7, "0"));
    expect(pixTxid("cb123")).toMatch(/^TAVIK[0-9A-Z]{7}$/);
  });
});
