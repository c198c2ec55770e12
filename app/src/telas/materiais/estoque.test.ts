import { describe, expect, it } from "vitest";

import type { MatItem, MatKit, MatLima, MatMov, Material } from "../../registros/tipos-mat";
import {
  baixarSessao, calcularEstoque, desfazerDaSessao, desfazerMov, escolherKit, estadoDoItem, LIMA_USADA_DEPOIS, linhasDaContagem, linhasDoKit,
  listaDeCompras, lotesEmUso, qtdItem, sessoesPendentes, tirar, type Desfeito, type SessaoBaixa,
} from "./estoque";

const HOJE = "2026-12-14";
const item = (id: string, extra: Partial<MatItem> = {}): MatItem => ({ id, tipo: "item", nome: id, un: "un", ...extra });
const mov = (id: string, k: MatMov["k"], data: string, itens: MatMov["itens"]): MatMov => ({ id, tipo: "mov", k, data, itens });
const banco = (...rs: Material[]): Record<string, Material> => Object.fromEntries(rs.map((r) => [r.id, r]));

let relogio = 1_800_000_000_000;
const sessao = (n: number, extra: Partial<SessaoBaixa> = {}): SessaoBaixa => ({ id: `s${n}`, data: `2026-12-${String(n).padStart(2, "0")}`, proc: "Obturação", dente: "36", pid: "p1", ...extra });

/** Deducts a session and applies what it saves, as the screen does. */
function baixar(db: Record<string, Material>, kit: MatKit, s: SessaoBaixa): MatMov {
  const r = baixarSessao(db, calcularEstoque(db), kit, s, (relogio += 1000));
  for (const x of [r.mov, ...r.limas]) db[x.id] = x;
  return r.mov;
}
const limas = (db: Record<string, Material>) => Object.values(db).filter((r): r is MatLima => r.tipo === "lima").sort((a, b) => a.n - b.n);

describe("estoque", () => {
  it("is the sum of the movements per batch; 'ignorar' counts for nothing; expiry follows the last entry", () => {
    const db = banco(
      item("m1", { custo: 3 }),
      mov("v1", "entrada", "2026-01-01", [{ m: "m1", q: 10, lote: "A", val: "2027-01-01", custo: 2 }]),
      mov("v2", "entrada", "2026-02-01", [{ m: "m1", q: 30, lote: "A", val: "2027-06-01", custo: 4 }]),
      mov("v3", "saida", "2026-03-01", [{ m: "m1", q: 5.5, lote: "A" }]),
      mov("v4", "ignorar", "2026-03-02", [{ m: "m1", q: 100, lote: "A" }]),
      mov("v5", "perda", "2026-03-03", [{ m: "m1", q: 0.5 }]),
    );
    const est = calcularEstoque(db);
    expect(qtdItem(est, "m1")).toBe(34_000);
    expect(lotesEmUso(est, "m1").map((l) => [l.lote, l.q, l.val, l.desde])).toEqual([["A", 34_500, "2027-06-01", "2026-01-01"], ["", -500, "", "2026-03-03"]]);
    // (10 × 2 + 30 × 4) / 40
    expect(est.get("m1")!.custoMedio).toBe(3.5);
    expect(est.get("m1")!.ultima).toBe("2026-03-03");
  });

  it("adds tenths over thousands of movements without drift: a count of the true stock changes nothing", () => {
    const rs: Material[] = [item("m1")];
    for (let i = 0; i < 3000; i++) rs.push(mov(`v${String(i).padStart(4, "0")}`, i % 3 ? "saida" : "entrada", "2026-01-01", [{ m: "m1", q: i % 3 ? 0.1 : 0.3 }]));
    const est = calcularEstoque(banco(...rs));
    expect(qtdItem(est, "m1")).toBe(100_000);
    expect(linhasDaContagem(est, new Map([["m1", 100_000]]))).toEqual([]);
    expect(linhasDaContagem(est, new Map([["m1", 0]]))).toEqual([{ m: "m1", q: -100 }]);
  });

  it("takes the batch that expires first and leaves what no batch covers as one line without batch", () => {
    const db = banco(
      item("m1", { min: 2 }),
      mov("v1", "entrada", "2026-11-01", [{ m: "m1", q: 10, lote: "B", val: "2027-12-01" }]),
      mov("v2", "entrada", "2026-12-01", [{ m: "m1", q: 4, lote: "A", val: "2027-01-10" }]),
    );
    const est = calcularEstoque(db);
    expect(tirar(est, "m1", 6000)).toEqual([{ m: "m1", q: 4, lote: "A", val: "2027-01-10" }, { m: "m1", q: 2, lote: "B", val: "2027-12-01" }]);
    // lines already taken in the same operation count against their batch
    expect(tirar(est, "m1", 2000, [{ m: "m1", q: 3, lote: "A" }])).toEqual([{ m: "m1", q: 1, lote: "A", val: "2027-01-10" }, { m: "m1", q: 1, lote: "B", val: "2027-12-01" }]);
    const tudo = tirar(est, "m1", 20_000);
    expect(tudo.at(-1)).toEqual({ m: "m1", q: 6 });
    db.v3 = mov("v3", "saida", HOJE, tudo);
    const depois = calcularEstoque(db);
    expect(qtdItem(depois, "m1")).toBe(-6000);
    expect(estadoDoItem(db.m1 as MatItem, depois, HOJE).texto).toBe("Saldo negativo: confira a contagem");
  });

  it("counts into an 'ajuste': more is one line without batch, less comes out of the batches", () => {
    const db = banco(item("m1"), item("m2"), mov("v1", "entrada", "2026-11-01", [{ m: "m1", q: 5, lote: "A", val: "2027-01-01" }, { m: "m2", q: 2 }]));
    const est = calcularEstoque(db);
    expect(linhasDaContagem(est, new Map([["m1", 3000], ["m2", 4500]]))).toEqual([{ m: "m1", q: -2, lote: "A", val: "2027-01-01" }, { m: "m2", q: 2.5 }]);
    expect(linhasDaContagem(est, new Map([["m1", 5000]]))).toEqual([]);
  });

  it.each([
    ["negative stock first, even with an expired batch", { min: 1 }, [["entrada", 2, "2026-01-01"], ["saida", 5, ""]], "erro", "Saldo negativo: confira a contagem"],
    ["an expired batch with stock", { min: 100 }, [["entrada", 2, "2026-12-13"]], "erro", "Tem lote vencido"],
    ["ran out after movements", { min: 1 }, [["entrada", 2, ""], ["saida", 2, ""]], "erro", "Acabou"],
    ["never had any", { min: 1 }, [], "aviso", "Sem estoque"],
    ["below the minimum, even near expiry", { min: 5 }, [["entrada", 2, "2026-12-20"]], "aviso", "Abaixo do mínimo"],
    ["a batch expiring within 30 days", { min: 1 }, [["entrada", 2, "2027-01-13"], ["entrada", 2, "2027-01-10"]], "aviso", "Vence em 10/01/2027"],
    ["31 days away is fine", {}, [["entrada", 2, "2027-01-14"]], "ok", ""],
    ["an expired batch with nothing left is fine", {}, [["entrada", 2, "2026-01-01"], ["entrada", 1, ""]], "ok", ""],
  ] as const)("state: %s", (_nome, extra, movs, nivel, texto) => {
    const rs: Material[] = [item("m1", extra)];
    movs.forEach(([k, q, val], i) => rs.push(mov(`v${i}`, k, "2026-01-01", [{ m: "m1", q, lote: val ? `L${i}` : "", val }])));
    if (_nome.startsWith("an expired batch with nothing")) rs.push(mov("vz", "saida", "2026-02-01", [{ m: "m1", q: 2, lote: "L0" }]));
    expect(estadoDoItem(rs[0] as MatItem, calcularEstoque(banco(...rs)), HOJE)).toEqual({ nivel, texto });
  });

  it("suggests the larger of 1 and twice the minimum minus the stock, stock below zero as zero", () => {
    const db = banco(
      item("m1", { min: 3 }), item("m2", { min: 2.5 }), item("m3", { min: 4 }), item("m4", { min: 2 }), item("m5"),
      mov("v1", "entrada", "2026-01-01", [{ m: "m1", q: 1 }, { m: "m3", q: 3.9 }, { m: "m4", q: 2 }]),
      mov("v2", "saida", "2026-01-02", [{ m: "m2", q: 3 }]),
    );
    const r = listaDeCompras(Object.values(db).filter((x): x is MatItem => x.tipo === "item"), calcularEstoque(db));
    expect(r.map((x) => [x.item.id, x.q])).toEqual([["m1", 5], ["m2", 5], ["m3", 5]]);
  });
});

describe("kits", () => {
  const kit = (id: string, extra: Partial<MatKit>): MatKit => ({ id, tipo: "kit", nome: id, procs: ["Obturação"], ...extra });
  it.each([
    ["the tooth group beats the professional", [kit("k1", { prof: "pr1" }), kit("k2", { dentes: ["mol"] })], { dente: "36", prof: "pr1" }, "k2"],
    ["both beat the tooth group alone", [kit("k1", { dentes: ["mol"] }), kit("k2", { dentes: ["mol"], prof: "pr1" })], { dente: "46", prof: "pr1" }, "k2"],
    ["on a tie the first found stays", [kit("k1", {}), kit("k2", {})], { dente: "11" }, "k1"],
    ["another group does not apply", [kit("k1", { dentes: ["ant", "pre"] }), kit("k2", {})], { dente: "37" }, "k2"],
    ["premolars are their own group", [kit("k1", { dentes: ["ant", "pre"] }), kit("k2", { dentes: ["mol"] })], { dente: "24" }, "k1"],
    ["another professional does not apply", [kit("k1", { prof: "pr2" })], { dente: "11", prof: "pr1" }, undefined],
    ["another procedure does not apply", [kit("k1", { procs: ["Urgência"] })], { dente: "11" }, undefined],
  ] as const)("choice: %s", (_n, kits, s, id) => {
    expect(escolherKit(kits, { proc: "Obturação", ...s })?.id).toBe(id);
  });

  it.each([
    ["canals that have a name, length or file", [{ c: "MV" }, { ct: "21" }, { lima: "25" }, { loc: "20" }], "36", 3],
    ["none named: the usual count of a lower first molar", [], "36", 3],
    ["none named: an upper first molar", [{ obs: "x" }], "16", 4],
    ["none named: an upper first premolar", undefined, "14", 2],
    ["none named: a lower incisor", undefined, "41", 1],
  ] as const)("per-canal lines: %s", (_n, canais, dente, n) => {
    const k: MatKit = { id: "k", tipo: "kit", nome: "k", itens: [{ m: "cone", q: 1.5, pc: true }, { m: "luva", q: 2 }] };
    expect(linhasDoKit(k, { canais: canais as never, dente })).toEqual([{ m: "cone", q: 1.5 * n }, { m: "luva", q: 2 }]);
  });
});

describe("baixa de sessão", () => {
  it("a file item with a limit of 1 opens a new file, with its batch, on every deduction", () => {
    const db = banco(item("lima", { lima: { por: "lima", max: 1 } }), mov("v0", "entrada", "2026-12-01", [{ m: "lima", q: 6, lote: "L1", val: "2028-01-01" }]));
    const kit: MatKit = { id: "k1", tipo: "kit", nome: "Obturação", itens: [{ m: "lima", q: 1 }] };
    for (const n of [1, 2, 3]) baixar(db, kit, sessao(n));
    expect(limas(db).map((l) => [l.n, l.lote, l.aberta, l.usos?.length, l.ester])).toEqual([[1, "L1", "2026-12-01", 1, 0], [2, "L1", "2026-12-02", 1, 0], [3, "L1", "2026-12-03", 1, 0]]);
    expect(qtdItem(calcularEstoque(db), "lima")).toBe(3000);
  });

  it("a blister of 5 uses serves five deductions, the sixth opens the next; undo removes the file or only the use", () => {
    const db = banco(
      item("bl", { un: "blister", lima: { por: "blister", max: 5 } }), item("luva"),
      mov("v0", "entrada", "2026-12-01", [{ m: "bl", q: 3 }, { m: "luva", q: 100 }]),
    );
    const kit: MatKit = { id: "k1", tipo: "kit", nome: "Obturação", itens: [{ m: "bl", q: 1 }, { m: "luva", q: 2 }] };
    const movs = [1, 2, 3, 4, 5, 6].map((n) => baixar(db, kit, sessao(n, { prof: "pr1" })));
    expect(limas(db).map((l) => [l.n, l.usos?.map((u) => u.ses), l.ester])).toEqual([[1, ["s1", "s2", "s3", "s4", "s5"], 4], [2, ["s6"], 0]]);
    expect(movs[0]).toMatchObject({ k: "saida", ses: "s1", pid: "p1", dente: "36", proc: "Obturação", kit: "k1", prof: "pr1", data: "2026-12-01" });
    expect(movs[0]!.limas).toEqual([{ l: limas(db)[0]!.id, novo: 1 }]);
    const est = calcularEstoque(db);
    expect([qtdItem(est, "bl"), qtdItem(est, "luva")]).toEqual([1000, 88_000]);

    // the file opened by the first deduction was used by later ones: refused, nothing changes
    expect(desfazerMov(db, movs[0]!.id)).toEqual({ erro: LIMA_USADA_DEPOIS });
    // a later deduction loses only its use and one sterilisation
    const tarde = desfazerMov(db, movs[3]!.id);
    expect(tarde).toMatchObject({ apagar: [movs[3]!.id], fin: [] });
    const semUso = (tarde as { limas: MatLima[] }).limas;
    expect(semUso.map((l) => [l.n, l.usos?.map((u) => u.ses), l.ester])).toEqual([[1, ["s1", "s2", "s3", "s5"], 3]]);
    // the deduction that opened the second pack takes the pack with it
    expect(desfazerMov(db, movs[5]!.id)).toEqual({ apagar: [movs[5]!.id, limas(db)[1]!.id], limas: [], fin: [] });
  });

  it("removing a session undoes its deduction: the stock comes back and the file it opened goes", () => {
    const db = banco(
      item("bl", { un: "blister", lima: { por: "blister", max: 5 } }), item("luva"),
      mov("v0", "entrada", "2026-12-01", [{ m: "bl", q: 3 }, { m: "luva", q: 100 }]),
      // an id-less deduction left by an old version: an id-less session does not take it along
      { id: "v9", tipo: "mov", k: "saida", ses: "", data: "2026-12-01", itens: [{ m: "luva", q: 1 }] },
    );
    const kit: MatKit = { id: "k1", tipo: "kit", nome: "Obturação", itens: [{ m: "bl", q: 1 }, { m: "luva", q: 2 }] };
    const [primeira, segunda] = [1, 2].map((n) => baixar(db, kit, sessao(n)));
    const aplicar = (r: Desfeito): void => {
      if ("erro" in r) return;
      for (const l of r.limas) db[l.id] = l;
      for (const id of r.apagar) delete db[id];
    };
    const pack = limas(db)[0]!.id;
    const casos: [string, Desfeito][] = [
      ["s7", { apagar: [], limas: [], fin: [] }],
      ["", { apagar: [], limas: [], fin: [] }],
      // the pack it opened serves the second session too
      ["s1", { erro: LIMA_USADA_DEPOIS }],
      ["s2", { apagar: [segunda!.id], limas: [{ ...limas(db)[0]!, usos: limas(db)[0]!.usos!.slice(0, 1), ester: 0 }], fin: [] }],
      ["s1", { apagar: [primeira!.id, pack], limas: [], fin: [] }],
    ];
    for (const [ses, esperado] of casos) {
      const r = desfazerDaSessao(db, ses);
      expect(r, ses).toEqual(esperado);
      aplicar(r);
    }
    const est = calcularEstoque(db);
    expect([qtdItem(est, "bl"), qtdItem(est, "luva"), limas(db).length]).toEqual([3000, 99_000, 0]);
  });

  it("lists sessions of the last 60 days with a kit not newer than them and no movement", () => {
    const kits: MatKit[] = [{ id: "k1", tipo: "kit", nome: "k", procs: ["Obturação"], criado: "2026-11-01" }];
    const db = banco({ id: "v1", tipo: "mov", k: "saida", ses: "feita", data: "2026-12-01" });
    const ss = [
      { ...sessao(1), id: "feita" }, { ...sessao(2), id: "pendente" }, { ...sessao(3), id: "antiga", data: "2026-10-10" },
      { ...sessao(4), id: "antes-do-kit", data: "2026-10-20" }, { ...sessao(5), id: "sem-kit", proc: "Urgência" },
    ];
    expect(sessoesPendentes(ss, kits, db, HOJE).map((x) => x.s.id)).toEqual(["pendente"]);
  });
});
