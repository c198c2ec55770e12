import { describe, expect, it } from "vitest";

import { INTERVALO_MS, NOME_TRAVA, pegarTrava, TENTATIVAS } from "./trava";

// A lock manager that grants the lock from the given try on (never when livreNa is Infinity).
function travas(livreNa: number) {
  const pedidos: { nome: string; opcoes: LockOptions }[] = [];
  const locks = {
    request: (nome: string, opcoes: LockOptions, f: (l: Lock | null) => unknown) => {
      pedidos.push({ nome, opcoes });
      const livre = pedidos.length >= livreNa;
      return Promise.resolve(f(livre ? ({ name: nome, mode: "exclusive" } as Lock) : null));
    },
  } as unknown as LockManager;
  return { locks, pedidos };
}

describe("uma janela só", () => {
  it.each([
    [1, true, 1],
    [8, true, 8],
    [Infinity, false, TENTATIVAS],
  ])("livre na tentativa %s", async (livreNa, pegou, tentativas) => {
    const { locks, pedidos } = travas(livreNa);
    const esperas: number[] = [];
    expect(await pegarTrava(locks, async (ms) => void esperas.push(ms))).toBe(pegou);
    expect(pedidos).toHaveLength(tentativas);
    expect(pedidos.every((p) => p.nome === NOME_TRAVA && p.opcoes.mode === "exclusive" && p.opcoes.ifAvailable)).toBe(true);
    expect(esperas).toEqual(Array(tentativas - 1).fill(INTERVALO_MS));
  });
});
