import { describe, expect, it } from "vitest";

import { CortadorDeFala, nivel } from "./cortador";

const TAXA = 16000;
const BLOCO = 512;

// A deterministic noise of the given level and a tone that stands for speech.
function ruido(segundos: number, amplitude = 0.002, semente = 1): Float32Array {
  const r = new Float32Array(Math.round(segundos * TAXA));
  let s = semente;
  for (let i = 0; i < r.length; i++) {
    s = (s * 1103515245 + 12345) >>> 0;
    r[i] = ((s / 0xffffffff) * 2 - 1) * amplitude * Math.sqrt(3);
  }
  return r;
}
function tom(segundos: number, amplitude = 0.1): Float32Array {
  const r = new Float32Array(Math.round(segundos * TAXA));
  for (let i = 0; i < r.length; i++) r[i] = amplitude * Math.sin((2 * Math.PI * 220 * i) / TAXA);
  return r;
}
function juntar(...partes: Float32Array[]): Float32Array {
  const r = new Float32Array(partes.reduce((t, p) => t + p.length, 0));
  let i = 0;
  for (const p of partes) {
    r.set(p, i);
    i += p.length;
  }
  return r;
}
// Fed block by block, as the worklet hands them over.
function cortar(sinal: Float32Array, c = new CortadorDeFala(), bloco = BLOCO): Float32Array[] {
  const saidas: Float32Array[] = [];
  for (let i = 0; i < sinal.length; i += bloco) saidas.push(...c.empurrar(sinal.subarray(i, i + bloco)));
  return saidas;
}
const segundos = (a: Float32Array) => a.length / TAXA;

describe("CortadorDeFala", () => {
  it("hands nothing on while there is only noise, and the floor follows it", () => {
    const c = new CortadorDeFala();
    expect(cortar(ruido(20), c)).toEqual([]);
    expect(c.piso).toBeGreaterThan(0.0019);
    expect(c.piso).toBeLessThan(0.0023);
    expect(c.terminar()).toBeUndefined();
  });

  it("moves the floor by 0.5% of a level taken at most 0.05", () => {
    const c = new CortadorDeFala();
    c.empurrar(tom(0.032, 0.5));
    expect(c.piso).toBeCloseTo(0.995 * 0.004 + 0.005 * 0.05, 12);
    expect(nivel(new Float32Array([3, -4, 0, 0]))).toBeCloseTo(2.5, 12);
  });

  it("opens an utterance with the 0.4 s before its loud blocks and closes it after 0.8 s of silence", () => {
    const falas = cortar(juntar(ruido(1), tom(1), ruido(1.5, 0.002, 2)));
    expect(falas).toHaveLength(1);
    const u = falas[0]!;
    // 0.4 s kept (the three loud blocks at its end), the rest of the tone, 0.8 s of silence
    const esperado = 0.4 + (1 - (3 * BLOCO) / TAXA) + 0.8;
    expect(segundos(u)).toBeGreaterThan(esperado - (2 * BLOCO) / TAXA);
    expect(segundos(u)).toBeLessThan(esperado + (2 * BLOCO) / TAXA);
    expect(nivel(u.subarray(0, 0.25 * TAXA))).toBeLessThan(0.01); // noise before the speech
    expect(nivel(u.subarray(0.5 * TAXA, 1.2 * TAXA))).toBeGreaterThan(0.05);
  });

  it("drops an utterance with too little speech, and needs three loud blocks in a row", () => {
    expect(cortar(juntar(ruido(1), tom(0.3), ruido(1.5)))).toEqual([]);
    const doisBlocos = juntar(ruido(1), tom((2 * BLOCO) / TAXA), ruido(0.2), tom((2 * BLOCO) / TAXA), ruido(1.5));
    expect(cortar(doisBlocos)).toEqual([]);
  });

  it("keeps short pauses inside one utterance", () => {
    const falas = cortar(juntar(ruido(1), tom(1), ruido(0.6), tom(1), ruido(1.5)));
    expect(falas).toHaveLength(1);
    expect(segundos(falas[0]!)).toBeGreaterThan(3.3);
  });

  it("cuts an utterance longer than 25 s in its quietest 0.3 s from 15 s on", () => {
    // speech from 1 s; a pause of 0.3 s at 21 s; an earlier, quieter pause at 10 s does not count
    const sinal = juntar(ruido(1), tom(9), ruido(0.3, 0.0001), tom(10.7), ruido(0.3, 0.001), tom(15), ruido(1.5));
    const c = new CortadorDeFala();
    const falas = cortar(sinal, c);
    expect(falas).toHaveLength(2);
    // the utterance began with the whole blocks that hold the last 0.4 s up to the third loud one
    const fimDoTerceiro = (Math.floor(TAXA / BLOCO) + 3) * BLOCO;
    const inicio = (fimDoTerceiro - Math.ceil((0.4 * TAXA) / BLOCO) * BLOCO) / TAXA;
    const pausa = 1 + 9 + 0.3 + 10.7 - inicio; // where the pause starts, in the utterance
    expect(Math.abs(segundos(falas[0]!) - (pausa + 0.15))).toBeLessThan(0.011);
    // the rest: what followed the cut, through the closing silence
    expect(segundos(falas[1]!)).toBeGreaterThan(15);
    // nothing lost at the cut: both parts cover the speech up to 0.8 s into the closing silence
    expect(Math.abs(segundos(falas[0]!) + segundos(falas[1]!) - (sinal.length / TAXA - inicio - 0.7))).toBeLessThan(0.05);
  });

  it("gives the utterance under way when listening stops", () => {
    const c = new CortadorDeFala();
    cortar(juntar(ruido(1), tom(1)), c);
    const u = c.terminar();
    expect(u).toBeDefined();
    expect(segundos(u!)).toBeGreaterThan(1.2);
    expect(c.terminar()).toBeUndefined();
  });
});
