import { describe, expect, it } from "vitest";

import { CAMPOS_VALIDADOS, NASC_ANTIGA, NASC_INVALIDA, erroDoCampo, primeiroErro } from "./validacao";

const HOJE = "2026-03-10";

describe("a validação de cada campo", () => {
  // [campo, valor, aceito]
  const casos: [string, string, boolean][] = [
    ["cpf", "529.982.247-25", true],
    ["cpf", "52998224725", true],
    ["cpf", "123.456.789-00", false],
    ["cpf", "111.111.111-11", false],
    ["cpf", "529.982.247", false],
    ["respCpf", "123.456.789-00", false],
    ["respCpf", "529.982.247-25", true],
    ["tel", "(11) 98765-4321", true],
    ["tel", "+55 11 98765-4321", true],
    ["tel", "1133334444", true],
    ["tel", "abc", false],
    ["tel", "98765-4321", false],
    ["tel", "(11) 9876a-4321", false],
    ["respTel", "abc", false],
    ["emgTel", "123", false],
    ["encTel", "(21) 3333-4444", true],
    ["nasc", "1980-05-17", true],
    ["nasc", HOJE, true],
    ["nasc", "2026-03-11", false],
    ["dente", "11", true],
    ["dente", "48", true],
    ["dente", "99", false],
    ["dente", "19", false],
    ["dente", "51", false],
    ["dente", "1", false],
    ["descPct", "0", true],
    ["descPct", "100", true],
    ["descPct", "12,5", true],
    ["descPct", "150", false],
    ["descPct", "100,01", false],
    ["descPct", "-5", false],
  ];
  it.each(casos)("%s = %j", (campo, valor, aceito) => {
    const erro = erroDoCampo(campo, valor, HOJE);
    expect(erro).toBe(aceito ? "" : CAMPOS_VALIDADOS[campo]!.mensagem);
  });

  it("a data de nascimento diz o que há de errado nela", () => {
    expect(erroDoCampo("nasc", "2026-02-30", HOJE)).toBe(NASC_INVALIDA);
    expect(erroDoCampo("nasc", "1890-06-01", HOJE)).toBe(NASC_ANTIGA);
    expect(erroDoCampo("nasc", "1899-12-31", HOJE)).toBe(NASC_ANTIGA);
    expect(erroDoCampo("nasc", "1900-01-01", HOJE)).toBe("");
    expect(erroDoCampo("nasc", "2026-03-11", HOJE)).toBe(CAMPOS_VALIDADOS.nasc!.mensagem);
  });

  it("o campo vazio e o campo que não se confere aqui passam", () => {
    expect(erroDoCampo("cpf", "   ", HOJE)).toBe("");
    expect(erroDoCampo("nome", "123", HOJE)).toBe("");
  });

  it("cada campo tem a sua mensagem", () => {
    const mensagens = Object.values(CAMPOS_VALIDADOS).map((c) => c.mensagem);
    expect(new Set(mensagens).size).toBe(mensagens.length);
  });

  it("o primeiro campo errado do formulário dá a mensagem", () => {
    expect(primeiroErro({ nome: "Ana", tel: "(11) 98765-4321", cpf: "123.456.789-00", nasc: "2030-01-01" }, HOJE)).toBe(
      CAMPOS_VALIDADOS.cpf!.mensagem,
    );
    expect(primeiroErro({ nome: "Ana", tel: "" }, HOJE)).toBeUndefined();
  });
});
