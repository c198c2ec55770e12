import { describe, expect, it } from "vitest";

import { cortarCopia, decodificar, ignorar, MAX_NOVOS, repete6, semGaguejos, type Marcadores } from "./decodificar";

const M: Marcadores = { inicio: 900, idioma: 901, transcrever: 902, semTempos: 903, fim: 904, semFala: 905, suprimidos: [7, 8] };
const V = 910;

// A model that says the scripted tokens in order (the suppressed 7 always scores highest).
function roteiro(fala: number[], vistos: number[][] = []) {
  let i = -1;
  return async (ids: number[]) => {
    vistos.push([...ids]);
    const s = new Float32Array(V).fill(-5);
    s[7] = 10;
    if (i < 0) s[M.semFala] = 2;
    else s[fala[i] ?? M.fim] = 5;
    i++;
    return s;
  };
}

describe("decodificar", () => {
  it("starts from the prompt and the four markers, skips suppressed tokens and stops at the end marker", async () => {
    const vistos: number[][] = [];
    const r = await decodificar([11, 12], M, roteiro([20, 21, 22], vistos), 899);
    expect(r.tokens).toEqual([20, 21, 22]);
    expect(vistos[0]).toEqual([899, 11, 12, 900]);
    expect(vistos[1]).toEqual([899, 11, 12, 900, 901, 902, 903]);
    expect(r.semFala).toBeGreaterThan(0);
    expect(r.semFala).toBeLessThan(1);
    expect(r.lp).toBeLessThan(0);
  });
  it("stops when the last 6 tokens repeat the 6 before", async () => {
    const laco = [1, 2, 3, 4, 5, 6];
    const r = await decodificar([], M, roteiro([30, ...laco, ...laco, ...laco]));
    expect(r.tokens).toEqual([30, ...laco, ...laco]);
  });
  it("takes at most 224 tokens, fewer when the prompt fills the 448-token context", async () => {
    const muitos = Array.from({ length: 600 }, (_, i) => 100 + (i % 500));
    expect((await decodificar([], M, roteiro(muitos))).tokens.length).toBe(MAX_NOVOS);
    const prompt = Array.from({ length: 300 }, (_, i) => 20 + i);
    // 1 previous marker + 300 + 4 markers = 305 of the 448
    expect((await decodificar(prompt, M, roteiro(muitos), 899)).tokens.length).toBe(448 - 305);
  });
  it.each([
    [[1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6], true],
    [[9, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6], true],
    [[1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 7], false],
    [[1, 2, 3, 4, 5, 1, 2, 3, 4, 5], false],
  ])("repete6(%j) = %s", (t, r) => expect(repete6(t)).toBe(r));
});

const PONTO = 0; // the sentence end
const fim = (id: number) => id === PONTO;
const seq = (a: number, n: number) => Array.from({ length: n }, (_, i) => a + i);

describe("cortarCopia", () => {
  it.each([
    ["a tail of 14 seen before goes from the start of its sentence", [...seq(10, 16), PONTO, 50, 51, ...seq(10, 16)], [...seq(10, 16), PONTO]],
    ["repeatedly", [...seq(10, 15), PONTO, ...seq(10, 15), PONTO, ...seq(10, 15)], [...seq(10, 15), PONTO]],
    ["13 repeated tokens stay", [50, ...seq(10, 13), 60, ...seq(10, 13)], [50, ...seq(10, 13), 60, ...seq(10, 13)]],
    ["a last sentence restarting an earlier one of 8 goes", [...seq(10, 8), PONTO, 60, 61, PONTO, 10, 11, 12], [...seq(10, 8), PONTO, 60, 61, PONTO]],
    ["even with stutters", [...seq(10, 8), PONTO, 10, 11, 10, 11, 12, 13, 12, 13, PONTO], [...seq(10, 8), PONTO]],
    ["an earlier sentence of 7 does not count", [...seq(10, 7), PONTO, 10, 11, 12], [...seq(10, 7), PONTO, 10, 11, 12]],
    ["a new last sentence stays", [...seq(10, 8), PONTO, 10, 11, 99], [...seq(10, 8), PONTO, 10, 11, 99]],
  ])("%s", (_, t, r) => expect(cortarCopia(t, fim)).toEqual(r));
  it("semGaguejos keeps one copy of each run said twice", () => {
    expect(semGaguejos([1, 2, 1, 2, 3, 4, 5, 3, 4, 5, 6])).toEqual([1, 2, 3, 4, 5, 6]);
    expect(semGaguejos([7, 7, 7])).toEqual([7, 7, 7]); // runs of one are not stutters
  });
});

describe("ignorar", () => {
  const bom = { semFala: 0.1, lp: -0.3 };
  it.each([
    ["", bom, true],
    ["  ", bom, true],
    ["Dente 16 com cárie.", bom, false],
    ["Dente 16 com cárie.", { semFala: 0.7, lp: -1.1 }, true],
    ["Dente 16 com cárie.", { semFala: 0.7, lp: -0.9 }, false],
    ["Dente 16 com cárie.", { semFala: 0.5, lp: -1.5 }, false],
    ["Dente 16 com cárie.", { semFala: 0.1, lp: -1.7 }, true],
    ["Obrigado.", bom, true],
    ["Muito obrigado por assistir!", bom, true],
    ["Legendas pela comunidade Amara.org", bom, true],
    ["Tchau, tchau.", bom, true],
    ["...", bom, true],
    ["♪", bom, true],
    ["Ok.", bom, true],
    ["Ok, dente 16 com cárie oclusal", bom, false],
    ["Obrigado, agora marque retorno para o paciente João na sexta às dez", bom, false],
  ])("%j %j → %s", (texto, r, sai) => expect(ignorar({ texto, ...r })).toBe(sai));
});
