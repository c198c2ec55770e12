import { describe, expect, it } from "vitest";

import type { Paciente, PlanoItem } from "../../registros/tipos-paciente";
import { aoSalvar, aprovarTodos, falei, orcamentoDe, perder, reabrir } from "./orcamento";

const HOJE = "2026-03-15";
const Q = { agora: new Date(2026, 2, 15, 10, 30).getTime(), quem: "Dra. Lia" };
const item = (id: string, extra: Partial<PlanoItem> = {}): PlanoItem => ({ id, proc: "Restauração", dente: "36", valor: 0.1, status: "proposto", criado: "2026-03-01", ...extra });
const pac = (itens: PlanoItem[], oe?: Record<string, unknown>): Paciente => ({ id: "p1", nome: "Ana", plano: { itens, ...(oe ? { oe } : {}) } });
const hist = (p: Paciente) => (p.plano?.oe?.hist as Record<string, unknown>[] | undefined) ?? [];

describe("the open budget", () => {
  it("sums the open items in cents and starts at the earliest", () => {
    const p = pac([item("a", { valor: 0.1 }), item("b", { valor: 0.2, criado: "2026-02-20" }), item("c", { valor: 5, status: "aprovado" }), item("d", { valor: 7, perdido: { id: "pd1" } })]);
    expect(orcamentoDe(p)).toMatchObject({ valor: 30, desde: "2026-02-20", etapa: "aberto", itens: [{ id: "a" }, { id: "b" }] });
  });

  it("goes through conversation, loss and reopening with history and audit entries", () => {
    let p = pac([item("a", { valor: 1250 })]);
    p = falei(p, "2026-03-22", "  vai ver com o marido  ", HOJE, Q);
    expect(orcamentoDe(p)).toMatchObject({ etapa: "conversa", contato: "2026-03-22", obs: "vai ver com o marido" });
    p = perder(p, "preco", "achou caro", HOJE, "pd9", Q);
    expect(orcamentoDe(p).etapa).toBe("");
    expect(p.plano!.itens![0]!.perdido).toEqual({ id: "pd9", em: HOJE, motivo: "preco", obs: "achou caro" });
    expect(p.plano!.oe!.etapa).toBeUndefined();
    p = reabrir(p, "pd9", Q);
    expect(orcamentoDe(p)).toMatchObject({ etapa: "aberto", valor: 125000 });
    expect(hist(p).map((e) => e.ev)).toEqual(["conversa", "perdido", "reaberto"]);
    expect(hist(p)[1]).toMatchObject({ t: "2026-03-15T10:30", quem: "Dra. Lia", n: 1, valor: 1250, itens: "Restauração do 36", motivo: "preco" });
    expect(p.registro!.map((r) => [r.c, r.de, r.para])).toEqual([
      ["Orçamento", "Em aberto", "Em conversa: retomar em 22/03/2026 (vai ver com o marido)"],
      ["Orçamento", "Em conversa", "Perdido: Preço"],
      ["Orçamento", "Perdido", "Em aberto"],
    ]);
  });

  it("keeps the last 80 events", () => {
    let p = pac([item("a")], { hist: Array.from({ length: 80 }, (_, i) => ({ t: "x", ev: "conversa", n: i })) });
    p = falei(p, HOJE, "", HOJE, Q);
    expect(hist(p)).toHaveLength(80);
    expect(hist(p)[0]!.n).toBe(1);
    expect(hist(p).at(-1)!.ev).toBe("conversa");
  });
});

describe("on every save of a patient", () => {
  it.each([
    ["an approved item gets its date and one event", [item("a")], [item("a", { status: "aprovado" })], false, { aprovEm: HOJE }, ["aprovado"], "Dra. Lia"],
    ["an item the status choice already dated still makes its event", [item("a")], [item("a", { status: "aprovado", aprovEm: HOJE })], false, { aprovEm: HOJE }, ["aprovado"], "Dra. Lia"],
    ["a signature in the same save names the patient", [item("a")], [item("a", { status: "concluido" })], true, { aprovEm: HOJE }, ["aprovado"], "Paciente, pela assinatura no celular"],
    ["a lost item that is approved is no longer lost", [item("a", { perdido: { id: "pd1" } })], [item("a", { status: "aprovado", perdido: { id: "pd1" } })], false, { perdido: undefined, aprovEm: HOJE }, ["aprovado"], ""],
    ["an item back to proposed loses its date", [item("a", { status: "aprovado", aprovEm: "2026-03-01" })], [item("a", { aprovEm: "2026-03-01" })], false, { aprovEm: undefined }, [], ""],
    ["an item already dated makes no event", [item("a", { status: "aprovado", aprovEm: "2026-03-01" })], [item("a", { status: "concluido", aprovEm: "2026-03-01" })], false, { aprovEm: "2026-03-01" }, [], ""],
    ["a new item straight as approved makes none either", [], [item("a", { status: "aprovado" })], false, { aprovEm: undefined }, [], ""],
  ] as const)("%s", (_n, antes, depois, assinado, campos, eventos, quem) => {
    const r = aoSalvar(pac([...antes]), pac([...depois]), HOJE, Q, assinado);
    expect(r.plano!.itens![0]).toMatchObject(Object.fromEntries(Object.entries(campos).filter(([, v]) => v !== undefined)));
    for (const [k, v] of Object.entries(campos)) if (v === undefined) expect(k in r.plano!.itens![0]!).toBe(false);
    expect(hist(r).map((e) => e.ev)).toEqual(eventos);
    if (quem) expect(hist(r)[0]!.quem).toBe(quem);
  });

  it("clears a conversation with no open item left, and approves all once", () => {
    const antes = pac([item("a"), item("b")], { etapa: "conversa", contato: "2026-03-20", desde: "2026-03-10" });
    const r = aoSalvar(antes, aprovarTodos(antes, Q), HOJE, Q);
    expect(r.plano!.itens!.map((i) => [i.status, i.aprovEm])).toEqual([["aprovado", HOJE], ["aprovado", HOJE]]);
    expect(r.plano!.oe!.etapa).toBeUndefined();
    expect(hist(r)).toEqual([{ t: "2026-03-15T10:30", quem: "Dra. Lia", ev: "aprovado", n: 2, valor: 0.2, itens: "Restauração do 36, Restauração do 36" }]);
    expect(r.registro).toEqual([{ t: "2026-03-15T10:30", c: "Orçamento", de: "Em conversa", para: "Aprovado", quem: "Dra. Lia" }]);
  });
});
