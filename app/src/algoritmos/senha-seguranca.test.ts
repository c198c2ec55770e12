import { describe, expect, it } from "vitest";

import { erroSenhaSeguranca, SENHA_COMUM, SENHA_CURTA, SENHAS_COMUNS } from "./senha-seguranca";

describe("the list of common passwords", () => {
  it("has 87 distinct entries in their compared form", () => {
    expect(SENHAS_COMUNS).toHaveLength(87);
    expect(new Set(SENHAS_COMUNS).size).toBe(87);
    for (const s of SENHAS_COMUNS) expect(s).toMatch(/^[a-z0-9]+$/);
  });
});

describe("erroSenhaSeguranca", () => {
  it.each([
    ["11 characters", "abacate azu", SENHA_CURTA],
    ["12 accented characters count as 12", "maçã verde é", null],
    ["a listed word with digits after", "flamengo2024", SENHA_COMUM],
    ["a listed word with digits on both ends", "12tavikapp3456", SENHA_COMUM],
    ["a listed word in capitals, accents and symbols", "Recepção!!!!2026", SENHA_COMUM],
    ["only digits", "839201746352", SENHA_COMUM],
    ["only symbols", "!!!!@@@@####", SENHA_COMUM],
    ["one character repeated", "aaaaaaaaaaaa", SENHA_COMUM],
    ["an ascending run of digits wrapping 9 to 0", "567890123456", SENHA_COMUM],
    ["an ascending run of letters", "abcdefghijklm", SENHA_COMUM],
    ["a descending run of digits wrapping 0 to 9", "210987654321", SENHA_COMUM],
    ["a piece repeated", "abc1abc1abc1", SENHA_COMUM],
    ["a short phrase of three words", "cavalo pedra janela", null],
    ["a listed word inside a longer phrase", "senha do consultório azul", null],
  ])("%s", (_, senha, erro) => expect(erroSenhaSeguranca(senha)).toBe(erro));
});
