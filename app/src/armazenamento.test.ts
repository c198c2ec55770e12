import { describe, expect, it } from "vitest";

import { APARELHO, COPIA, SEM_ESPACO, guardarCopia, idDoAparelho, lerCopia } from "./armazenamento";

class Loja implements Storage {
  dados = new Map<string, string>();
  constructor(private limite = Infinity) {}
  get length() {
    return this.dados.size;
  }
  clear() {
    this.dados.clear();
  }
  getItem(k: string) {
    return this.dados.get(k) ?? null;
  }
  key(i: number) {
    return [...this.dados.keys()][i] ?? null;
  }
  removeItem(k: string) {
    this.dados.delete(k);
  }
  setItem(k: string, v: string) {
    if (v.length > this.limite) throw new DOMException("cheio", "QuotaExceededError");
    this.dados.set(k, v);
  }
}

describe("cópia no navegador", () => {
  it("guarda com a hora e lê de volta", () => {
    const loja = new Loja();
    expect(guardarCopia(loja, { patients: { p1: {} } }, 1234)).toBeNull();
    expect(lerCopia(loja)).toEqual({ patients: { p1: {} }, _salvo: 1234 });
  });

  it("diz ao usuário quando o espaço acabou", () => {
    const loja = new Loja(10);
    expect(guardarCopia(loja, { patients: { p1: { nome: "Ana Souza" } } })).toBe(SEM_ESPACO);
    expect(loja.getItem(COPIA)).toBeNull();
  });

  it.each(["", "{", "[1]", "null", "3"])("uma cópia ilegível (%s) não é cópia", (texto) => {
    const loja = new Loja();
    loja.setItem(COPIA, texto);
    expect(lerCopia(loja)).toBeNull();
  });
});

describe("idDoAparelho", () => {
  it.each(["abc123", "a1b2c3d4", "0123456789abcdef"])("guarda %s", (id) => {
    const loja = new Loja();
    loja.setItem(APARELHO, id);
    expect(idDoAparelho(loja)).toBe(id);
  });

  it.each(["abc12", "ABC123", "abc-123", "0123456789abcdefg", ""])("troca %j por um novo", (id) => {
    const loja = new Loja();
    loja.setItem(APARELHO, id);
    const novo = idDoAparelho(loja, () => 0.9999999);
    expect(novo).toMatch(/^[a-z0-9]{8}$/);
    expect(loja.getItem(APARELHO)).toBe(novo);
  });

  it("funciona com um navegador que não guarda nada", () => {
    const loja = new Loja(0);
    expect(idDoAparelho(loja)).toMatch(/^[a-z0-9]{8}$/);
    expect(idDoAparelho(undefined)).toMatch(/^[a-z0-9]{8}$/);
  });
});
