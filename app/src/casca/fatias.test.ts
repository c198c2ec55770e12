import { describe, expect, it } from "vitest";

import { emFatias, jsonEmFatias, type Fatiador } from "./fatias";

/** A clock that moves 1 ms per reading, and a queue of later tasks run by hand. */
function fatiador(): Fatiador & { tarefas: (() => void)[]; rodarTudo(): number } {
  let t = 0;
  const tarefas: (() => void)[] = [];
  return {
    tarefas,
    agora: () => t++,
    depois: (f) => void tarefas.push(f),
    rodarTudo() {
      let n = 0;
      for (let f; (f = tarefas.shift()); n++) f();
      return n;
    },
  };
}

describe("work in slices", () => {
  it("runs every step, a few per task, and says it finished", async () => {
    const f = fatiador();
    let feitos = 0;
    const fim = emFatias(() => ++feitos < 100, f);
    const tarefas = f.rodarTudo();
    expect(await fim).toBe(true);
    expect(feitos).toBe(100);
    // 8 ms per slice on a clock that moves 1 ms per reading: many tasks, none doing it all
    expect(tarefas).toBeGreaterThan(5);
  });

  it("stops when newer work took its place", async () => {
    const f = fatiador();
    let vale = true;
    let feitos = 0;
    const fim = emFatias(() => (++feitos === 20 && (vale = false), true), f, () => vale);
    f.rodarTudo();
    expect(await fim).toBe(false);
    expect(feitos).toBeLessThan(40);
  });

  it.each([
    ["collections of records", { patients: { p1: { id: "p1", nome: "Ana \u2028 \"x\"", teeth: { "16": { faces: { Cárie: ["O"] } } } }, "p 2": { id: "p 2" } }, appts: {}, _salvo: 17 }],
    ["members that JSON leaves out", { a: undefined, b: { x: undefined, y: 1 }, c: null, d: [1, { e: 2 }], f: "t" }],
    ["an empty object", {}],
  ])("makes the same text as JSON.stringify: %s", async (_, o) => {
    const f = fatiador();
    const texto = jsonEmFatias(o as Record<string, unknown>, f);
    f.rodarTudo();
    expect(await texto).toBe(JSON.stringify(o));
  });

  it("leaves out a record deleted while the text is being made", async () => {
    const f = fatiador();
    const col: Record<string, unknown> = Object.fromEntries(Array.from({ length: 50 }, (_, i) => [`p${i}`, { id: `p${i}` }]));
    const texto = jsonEmFatias({ patients: col }, f);
    f.tarefas.shift()!();
    delete col.p49;
    f.rodarTudo();
    const r = JSON.parse((await texto)!) as { patients: Record<string, unknown> };
    expect(Object.keys(r.patients)).toHaveLength(49);
  });

  it("stops at the first record past the longest text asked for, and answers null; a text just that long is whole", async () => {
    const col: Record<string, unknown> = Object.fromEntries(Array.from({ length: 200 }, (_, i) => [`p${i}`, { id: `p${i}`, nome: "x".repeat(40) }]));
    const inteiro = JSON.stringify({ patients: col });
    const f = fatiador();
    let passos = 0;
    const longo = jsonEmFatias({ patients: col }, f, () => ++passos > 0, 1000);
    f.rodarTudo();
    expect(await longo).toBeNull();
    // a slice is 8 readings of the clock: it gave up after a few of the 200 records
    expect(passos).toBeLessThan(10);
    const justo = jsonEmFatias({ patients: col }, f, undefined, inteiro.length);
    f.rodarTudo();
    expect(await justo).toBe(inteiro);
  });
});
