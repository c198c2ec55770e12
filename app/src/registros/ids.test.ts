import { describe, expect, it } from "vitest";
import { fnv1a32, idLimpo, idOk, idRef, nPal, uid } from "./ids";
import { normalizar } from "./normalizar";

describe("uid", () => {
  it.each([
    ["p", 0, 0, "p000000"],
    ["a", 1741600000000, 0.5, "am82vo8hsi0000"],
    ["pe", 36, 0.999999999, "pe10zzzzz"],
  ])("%s at %d with random %d gives %s", (prefixo, agora, r, esperado) => {
    expect(uid(prefixo, agora, () => r)).toBe(esperado);
  });

  it("always ends in five base-36 characters", () => {
    for (const r of [0, 1e-9, 0.03, 0.5, 0.9999999]) expect(uid("f", 1000, () => r)).toMatch(/^frs[0-9a-z]{5}$/);
  });
});

describe("idOk", () => {
  it("keeps exactly the ids of letters, digits, _ . : - up to 80 characters", () => {
    const valido = /^[A-Za-z0-9_.:-]{1,80}$/;
    const casos = ["", "a".repeat(80), "a".repeat(81)];
    for (let c = 0; c < 0x180; c++) casos.push(`p${String.fromCharCode(c)}1`, String.fromCharCode(c));
    for (const id of casos) expect(idOk(id) === id, JSON.stringify(id)).toBe(valido.test(id));
  });
});

describe("idLimpo", () => {
  // Expected values computed apart, over the UTF-16 code units of each text.
  it.each([
    ["João Silva/2", "JooSilva2_1v8qadw"],
    ["a b", "ab_4m7u2a"],
    ["a.b c", "abc_1m5ibtx"],
    ["/ /", "id_h0rbxr"],
    ["😀", "id_1kdnhdk"],
    ["", "id_ztntfp"],
    ["x".repeat(100) + " ", "x".repeat(40) + "_1v8k97z"],
  ])("%j becomes %s", (bruto, limpo) => {
    expect(idLimpo(bruto)).toBe(limpo);
  });

  it("uses the 32-bit FNV-1a offset basis for the empty text", () => {
    expect(fnv1a32("")).toBe(2166136261);
  });
});

describe("idOk, idRef and nPal", () => {
  it.each([
    ["p1a2b3", "p1a2b3"],
    ["ac20250310-abc123", "ac20250310-abc123"],
    ["x.y:z_w-1", "x.y:z_w-1"],
    ["a".repeat(80), "a".repeat(80)],
    ["a".repeat(81), idLimpo("a".repeat(81))],
    ["a b", "ab_4m7u2a"],
  ])("idOk(%j) = %s", (id, esperado) => {
    expect(idOk(id)).toBe(esperado);
  });

  it.each([
    [undefined, ""],
    [null, ""],
    [true, ""],
    [{ id: "x" }, ""],
    ["", ""],
    [42, "42"],
    ["a b", "ab_4m7u2a"],
  ])("idRef(%j) = %j", (v, esperado) => {
    expect(idRef(v)).toBe(esperado);
  });

  it.each([
    ["consulta", "consulta"],
    ["a-b_c", "a-b_c"],
    ["com espaço", ""],
    ["x".repeat(41), ""],
    [7, "7"],
    [null, ""],
  ])("nPal(%j) = %j", (v, esperado) => {
    expect(nPal(v)).toBe(esperado);
  });
});

describe("reference rewriting", () => {
  it("moves a record under its cleaned id and rewrites every reference to it", () => {
    const dados = normalizar(
      {
        patients: { "João Silva/2": { nome: "João" }, p2: { nome: "Ana", indicadoPor: "João Silva/2" } },
        appts: { "a 1": { pid: "João Silva/2", prof: "pr 1", date: "2025-03-10", time: "09:00" } },
        fin: { f1: { tipo: "receita", pid: "João Silva/2", valor: 100 } },
        mat: { "m v": { tipo: "mov", pid: "João Silva/2", itens: [{ m: "item 1", q: 1 }] } },
        acessos: { "ac20250310-abc": { dia: "2025-03-10", ev: [{ t: "2025-03-10T09:00", pid: "João Silva/2" }] } },
      },
      { hoje: "2025-03-10" },
    );
    const id = "JooSilva2_1v8qadw";
    expect(Object.keys(dados.patients).sort()).toEqual([id, "p2"]);
    expect(dados.patients[id]!.id).toBe(id);
    expect(dados.patients.p2!.indicadoPor).toBe(id);
    expect(dados.appts[idLimpo("a 1")]).toMatchObject({ id: idLimpo("a 1"), pid: id, prof: idLimpo("pr 1") });
    expect(dados.fin.f1!.pid).toBe(id);
    const mov = Object.values(dados.mat)[0] as Record<string, unknown>;
    expect(mov).toMatchObject({ pid: id, itens: [{ m: idLimpo("item 1"), q: 1 }] });
    expect(dados.acessos["ac20250310-abc"]!.ev[0]!.pid).toBe(id);
  });

  it("never lets a record whose key was cleaned overwrite the record already under that id", () => {
    const limpo = idLimpo("a b");
    const dados = normalizar({ patients: { "a b": { nome: "Movido" }, [limpo]: { nome: "Original" } } }, { hoje: "2025-03-10" });
    expect(Object.keys(dados.patients)).toEqual([limpo]);
    expect(dados.patients[limpo]!.nome).toBe("Original");
  });
});
