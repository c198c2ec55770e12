import { describe, expect, it } from "vitest";
import type { Obj } from "../registros/json";
import {
  confirmar,
  corpoMudar,
  devolver,
  enfileirar,
  lerFila,
  paraGuardar,
  retirar,
  type Bases,
  type EstadoFila,
  type Fila,
  type Mudanca,
} from "./fila";
import { msgExcluidos } from "./textos";

const P = "patients/p1";
const v1 = { id: "p1", nome: "Ana", tel: "1" };
const v2 = { id: "p1", nome: "Ana", tel: "2" };
const v3 = { id: "p1", nome: "Ana", tel: "3" };
const recebido = JSON.stringify({ id: "p1", nome: "Ana", tel: "0" });

const estado = (fila: Fila = {}, voo: Fila | null = null, rev = 10): EstadoFila => ({ fila, voo, rev });
const mud = (v: Obj | null, v0?: string, ante?: Mudanca): Mudanca => ({
  k: "patients",
  id: "p1",
  v,
  ...(v0 === undefined ? {} : { v0 }),
  ...(ante ? { ante } : {}),
});

describe("the merge base of a queued change", () => {
  const casos: { caso: string; e: () => EstadoFila; bases: [string, string][]; v0: string | undefined; ante?: Mudanca }[] = [
    { caso: "a record the program never had", e: () => estado(), bases: [], v0: undefined },
    { caso: "the record as last received", e: () => estado(), bases: [[P, recebido]], v0: recebido },
    {
      caso: "a change already queued keeps its base",
      e: () => estado({ [P]: mud(v1, recebido) }),
      bases: [[P, "{\"outra\":1}"]],
      v0: recebido,
    },
    { caso: "a new record queued stays new", e: () => estado({ [P]: mud(v1) }), bases: [[P, recebido]], v0: undefined },
    { caso: "the value in flight", e: () => estado({}, { [P]: mud(v1, recebido) }), bases: [[P, recebido]], v0: JSON.stringify(v1) },
    {
      caso: "a queued change wins over the one in flight",
      e: () => estado({ [P]: mud(v2, JSON.stringify(v1)) }, { [P]: mud(v1, recebido) }),
      bases: [],
      v0: JSON.stringify(v1),
    },
    {
      caso: "an ante already queued stays",
      e: () => estado({ [P]: mud(v2, JSON.stringify(v1), mud(v1, recebido)) }),
      bases: [],
      v0: JSON.stringify(v1),
      ante: mud(v1, recebido),
    },
  ];
  it.each(casos)("$caso", ({ e, bases, v0, ante }) => {
    const s = e();
    enfileirar(s, new Map(bases), "patients", "p1", v3);
    expect(s.fila[P]).toEqual(mud(v3, v0, ante));
  });

  it("keeps a copy, not the screen's object", () => {
    const s = estado();
    const rec = { id: "p1", nome: "Ana", teeth: { "11": { status: "" } } };
    enfileirar(s, new Map(), "patients", "p1", rec);
    rec.teeth["11"].status = "concluido";
    expect(s.fila[P]!.v).toEqual({ id: "p1", nome: "Ana", teeth: { "11": { status: "" } } });
  });
});

describe("what local storage keeps", () => {
  it("the send in flight, under its key or as the ante of a newer change", () => {
    const a2 = { k: "appts" as const, id: "a2", v: { id: "a2" }, v0: "{\"id\":\"a2\",\"x\":1}" };
    const s = estado({ [P]: mud(v2, JSON.stringify(v1)) }, { [P]: mud(v1, recebido), "appts/a2": a2 });
    expect(paraGuardar(s)).toEqual({ [P]: mud(v2, JSON.stringify(v1), mud(v1, recebido)), "appts/a2": a2 });
    // read back, it is the same queue
    expect(lerFila(JSON.stringify(paraGuardar(s)))).toEqual(paraGuardar(s));
  });

  it("an earlier ante when nothing is in flight", () => {
    const s = estado({ [P]: mud(v2, JSON.stringify(v1), mud(v1, recebido)) });
    expect(paraGuardar(s)).toEqual(s.fila);
  });

  it.each([
    ["not JSON", "{", {}],
    ["not an object", "[1]", {}],
    ["an unknown collection", JSON.stringify({ "x/p1": { k: "x", id: "p1", v: null } }), {}],
    ["a key that is not its collection and id", JSON.stringify({ "patients/p2": mud(v1) }), {}],
    ["a record that is not an object", JSON.stringify({ [P]: { k: "patients", id: "p1", v: 3 } }), {}],
    ["a base that is not text", JSON.stringify({ [P]: { k: "patients", id: "p1", v: v1, v0: {} } }), {}],
    ["an ante of an ante", JSON.stringify({ [P]: mud(v3, "b", mud(v2, "a", mud(v1))) }), { [P]: mud(v3, "b", mud(v2, "a")) }],
    ["a broken ante", JSON.stringify({ [P]: { ...mud(v2), ante: { k: "appts", id: "p1", v: null } } }), { [P]: mud(v2) }],
  ])("leaves out %s", (_, t, esperado) => {
    expect(lerFila(t)).toEqual(esperado);
  });
});

describe("taking the queue out for a send", () => {
  it("sends the earlier versions first, alone", () => {
    const s = estado({ [P]: mud(v2, JSON.stringify(v1), mud(v1, recebido)), "appts/a1": { k: "appts", id: "a1", v: { id: "a1" } } });
    const { lote, antes } = retirar(s);
    expect(antes).toBe(true);
    expect(lote).toEqual([mud(v1, recebido)]);
    expect(Object.keys(s.fila)).toEqual([P, "appts/a1"]);
  });

  it("otherwise sends the whole queue", () => {
    const s = estado({ [P]: mud(v1, recebido), "appts/a1": { k: "appts", id: "a1", v: null } });
    const { lote, antes } = retirar(s);
    expect(antes).toBe(false);
    expect(lote).toHaveLength(2);
    expect(s.fila).toEqual({});
    expect(Object.keys(s.voo!)).toEqual([P, "appts/a1"]);
  });

  it("parses each base into the body, leaving out one that does not parse", () => {
    const corpo = corpoMudar([mud(v1, recebido), { k: "appts", id: "a1", v: null, v0: "{quebrado" }, mud(v2)], 123);
    expect(corpo).toEqual({
      salvo_em: 123,
      mudancas: [
        { k: "patients", id: "p1", v: v1, v0: JSON.parse(recebido) },
        { k: "appts", id: "a1", v: null },
        { k: "patients", id: "p1", v: v2 },
      ],
    });
  });
});

describe("a failed send", () => {
  it("goes back as the ante of a newer change of its key, or queued itself", () => {
    const s = estado({}, null);
    const b: Bases = new Map([[P, recebido]]);
    enfileirar(s, b, "patients", "p1", v1);
    enfileirar(s, b, "appts", "a1", { id: "a1" });
    retirar(s);
    enfileirar(s, b, "patients", "p1", v2);
    devolver(s);
    expect(s.voo).toBeNull();
    expect(s.fila).toEqual({
      [P]: mud(v2, JSON.stringify(v1), mud(v1, recebido)),
      "appts/a1": { k: "appts", id: "a1", v: { id: "a1" } },
    });
    // and the next send replays the unconfirmed version with its own base first
    expect(retirar(s).lote).toEqual([mud(v1, recebido)]);
  });
});

describe("the program's answer", () => {
  const enviado = (): { s: EstadoFila; b: Bases; antes: boolean } => {
    const s = estado();
    const b: Bases = new Map([[P, recebido]]);
    enfileirar(s, b, "patients", "p1", v1);
    enfileirar(s, b, "appts", "a1", { id: "a1", obs: "x" });
    return { s, b, antes: retirar(s).antes };
  };

  it("makes what the program stored the new base, and hands merged records to the page", () => {
    const { s, b, antes } = enviado();
    const juntado = { id: "p1", nome: "Ana", tel: "1", obs: "de outro aparelho" };
    const r = confirmar(s, b, { rev: 11, juntados: [{ k: "patients", id: "p1", v: juntado }] }, antes);
    expect(r).toEqual({ aplicar: [{ k: "patients", id: "p1", v: juntado }], excluidos: [] });
    expect(b.get(P)).toBe(JSON.stringify(juntado));
    expect(b.get("appts/a1")).toBe(JSON.stringify({ id: "a1", obs: "x" }));
    expect(s.voo).toBeNull();
  });

  it("leaves a record queued again to the next send, with the in-flight value as its base", () => {
    const { s, b, antes } = enviado();
    enfileirar(s, b, "patients", "p1", v2);
    const r = confirmar(s, b, { rev: 11, juntados: [{ k: "patients", id: "p1", v: { ...v1, obs: "y" } }] }, antes);
    expect(r.aplicar).toEqual([]);
    expect(b.get(P)).toBe(recebido);
    expect(s.fila[P]).toEqual(mud(v2, JSON.stringify(v1)));
  });

  it.each([
    ["one more", 11, 11],
    ["a jump, left to the change poll", 12, 10],
    ["the same", 10, 10],
    ["none", undefined, 10],
  ])("takes the revision only when it moves by one: %s", (_, rev, fica) => {
    const { s, b, antes } = enviado();
    confirmar(s, b, { rev, juntados: [] }, antes);
    expect(s.rev).toBe(fica);
  });

  it("names a patient the program deleted meanwhile, and deletes its base", () => {
    const { s, b, antes } = enviado();
    const r = confirmar(s, b, { rev: 11, juntados: [{ k: "patients", id: "p1", v: null }] }, antes);
    expect(r.excluidos).toEqual(["Ana"]);
    expect(r.aplicar).toEqual([{ k: "patients", id: "p1", v: null }]);
    expect(b.has(P)).toBe(false);
  });

  it("clears the ante marks once the earlier versions went", () => {
    const s = estado({ [P]: mud(v2, JSON.stringify(v1), mud(v1, recebido)) });
    const b: Bases = new Map();
    const { antes } = retirar(s);
    confirmar(s, b, { rev: 11, juntados: [] }, antes);
    expect(s.fila[P]).toEqual(mud(v2, JSON.stringify(v1)));
    // the newer version is still to go: its key's base is not touched
    expect(b.has(P)).toBe(false);
  });

  it("ignores merged records that make no sense", () => {
    const { s, b, antes } = enviado();
    const r = confirmar(s, b, { rev: 11, juntados: [{ k: "x", id: "p1", v: null }, { k: "patients", id: "p1", v: 7 }, "lixo"] }, antes);
    expect(r.aplicar).toEqual([]);
    expect(b.get(P)).toBe(JSON.stringify(v1));
  });
});

describe("the sentence for patients deleted elsewhere", () => {
  it.each([
    [["Ana Souza"], "Ana Souza foi excluído em outro aparelho. A mudança feita aqui não foi aplicada."],
    [[""], "O paciente foi excluído em outro aparelho. A mudança feita aqui não foi aplicada."],
    [["Ana", "", "Bia"], "3 pacientes foram excluídos em outro aparelho. A mudança feita aqui não foi aplicada."],
  ])("%j", (nomes, frase) => {
    expect(msgExcluidos(nomes)).toBe(frase);
  });
});
