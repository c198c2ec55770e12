import { describe, expect, it } from "vitest";

import { APARELHO, COPIA, SEM_ESPACO, guardarCopia, idDoAparelho, lerCopia } from "./armazenamento";
import { ArmazemMemoria } from "./servidor/apoio-teste";

/** A store that takes nothing, as a full or switched-off one. */
function cheia(): ArmazemMemoria {
  const a = new ArmazemMemoria();
  a.recusar = true;
  return a;
}

describe("cópia no navegador", () => {
  it("guarda com a hora e lê de volta", () => {
    const loja = new ArmazemMemoria();
    expect(guardarCopia(loja, { patients: { p1: {} } }, 1234)).toBeNull();
    expect(lerCopia(loja)).toEqual({ patients: { p1: {} }, _salvo: 1234 });
  });

  it("diz ao usuário quando o espaço acabou", () => {
    const loja = cheia();
    expect(guardarCopia(loja, { patients: { p1: { nome: "Ana Souza" } } })).toBe(SEM_ESPACO);
    expect(loja.getItem(COPIA)).toBeNull();
  });

  it.each(["", "{", "[1]", "null", "3"])("uma cópia ilegível (%s) não é cópia", (texto) => {
    const loja = new ArmazemMemoria();
    loja.setItem(COPIA, texto);
    expect(lerCopia(loja)).toBeNull();
  });
});

describe("idDoAparelho", () => {
  it.each(["abc123", "a1b2c3d4", "0123456789abcdef"])("guarda %s", (id) => {
    const loja = new ArmazemMemoria();
    loja.setItem(APARELHO, id);
    expect(idDoAparelho(loja)).toBe(id);
  });

  it.each(["abc12", "ABC123", "abc-123", "0123456789abcdefg", ""])("troca %j por um novo", (id) => {
    const loja = new ArmazemMemoria();
    loja.setItem(APARELHO, id);
    const novo = idDoAparelho(loja, () => 0.9999999);
    expect(novo).toMatch(/^[a-z0-9]{8}$/);
    expect(loja.getItem(APARELHO)).toBe(novo);
  });

  it("funciona com um navegador que não guarda nada", () => {
    const loja = cheia();
    expect(idDoAparelho(loja)).toMatch(/^[a-z0-9]{8}$/);
    expect(idDoAparelho(undefined)).toMatch(/^[a-z0-9]{8}$/);
  });
});
