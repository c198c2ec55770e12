import { describe, expect, it } from "vitest";

import { dadosVazios, type DadosClinica } from "../../registros/colecoes";
import type { MensagemWa } from "../../registros/tipos-wa";
import { chaveTel, conversas, indices, janelaAberta, midiaDe, pacienteDaMensagem } from "./regras";

function clinica(): DadosClinica {
  const db = dadosVazios();
  db.patients = {
    ana: { id: "ana", nome: "Ana Lima", tel: "(11) 98765-4321" },
    bia: { id: "bia", nome: "Bia Lima", tel: "11 8765-4321" },
    caio: { id: "caio", nome: "Caio Souza", tel: "(21) 99999-0000", encQR: { eid: "enc7" } },
    duda: { id: "duda", nome: "Duda Reis", respTel: "+55 31 97777-1111" },
  };
  db.appts = { a1: { id: "a1", pid: "caio", date: "2026-12-16", time: "09:00" } as never };
  return db;
}

const msg = (id: string, m: Partial<MensagemWa>): MensagemWa => ({ id, tel: "5521900000000", ...m });

describe("chaveTel", () => {
  it.each([
    ["(11) 98765-4321", "1187654321"],
    ["5511987654321", "1187654321"],
    ["11 8765-4321", "1187654321"],
    ["011 98765 4321", "1187654321"],
    ["4321", "4321"],
    ["", ""],
  ])("%s → %s", (tel, chave) => expect(chaveTel(tel)).toBe(chave));
});

describe("pacienteDaMensagem", () => {
  const db = clinica();
  db.wa = { q1: msg("q1", { tel: "5521999990000", dir: "out", pid: "caio", tipo: "retorno" }) };
  const ix = indices(db);
  it.each<[string, Partial<MensagemWa>, string]>([
    ["its own pid", { pid: "caio", tel: "5511987654321", tipo: "retorno" }, "caio"],
    // Ana and Bia share the number: a free conversation's pid is not trusted, and the number alone tells nobody
    ["a shared number's conversation", { pid: "ana", tel: "5511987654321", tipo: "conversa" }, ""],
    ["a pid that names nobody", { pid: "sumiu", tel: "5521999990000" }, "caio"],
    ["a confirmation button", { payload: "tavik:conf:a1:sim", tel: "5511987654321" }, "caio"],
    ["a post-visit button", { payload: "tavik:pos:duda:bem" }, "duda"],
    ["a recall button", { payload: "tavik:ret:bia:sim" }, "bia"],
    ["the appointment", { appt: "a1" }, "caio"],
    ["the referral's key", { ref: "enc7" }, "caio"],
    ["the quoted message", { ctx: "q1", tel: "5511987654321" }, "caio"],
    ["the post-visit message answered", { posRef: "q1", tel: "5511987654321" }, "caio"],
    ["the guardian's number", { tel: "553197777111" + "1" }, "duda"],
    ["nobody", { tel: "5548911112222" }, ""],
  ])("%s", (_nome, m, pid) => expect(pacienteDaMensagem(db, msg("m", m), ix)).toBe(pid));

  it("a chain of quotes that loops ends", () => {
    const d = clinica();
    d.wa = { x: msg("x", { ctx: "y", tel: "5548911112222" }), y: msg("y", { ctx: "x", tel: "5548911112222" }) };
    expect(pacienteDaMensagem(d, d.wa.x!, indices(d))).toBe("");
  });
});

describe("conversas", () => {
  it("groups by the phone key, orders each by time and the list by its newest message", () => {
    const db = clinica();
    db.wa = {
      w3: msg("w3", { tel: "5511987654321", em: "2026-12-15T10:00", dir: "in", texto: "oi", nome: "Ana" }),
      w1: msg("w1", { tel: "(11) 98765-4321", em: "2026-12-14T09:00:05", dir: "out", pid: "ana", tipo: "retorno" }),
      w2: msg("w2", { tel: "5521999990000", em: "2026-12-15T08:00", dir: "in", lida: true }),
      w4: msg("w4", { tel: "5511987654321", em: "2026-12-15T10:01", dir: "in", texto: "?" }),
      sem: msg("sem", { tel: "", em: "2026-12-16T00:00" }),
    };
    const r = conversas(db, new Set(["w4"]));
    expect(r.map((c) => c.chave)).toEqual(["1187654321", "2199990000"]);
    expect(r[0]!.msgs.map((m) => m.id)).toEqual(["w1", "w3", "w4"]);
    expect(r[0]!).toMatchObject({ ultima: "2026-12-15T10:01", nome: "Ana", novas: 1, pid: "ana", tel: "5511987654321" });
    expect(r[1]!).toMatchObject({ pid: "caio", novas: 0 });
  });
});

describe("janelaAberta", () => {
  const agora = new Date(2026, 11, 15, 12, 0).getTime();
  const conv = (em: string, dir: "in" | "out") => conversas({ ...dadosVazios(), wa: { m: msg("m", { em, dir }) } }, new Set())[0]!;
  it.each<[string, "in" | "out", boolean]>([
    ["2026-12-14T12:01", "in", true],
    ["2026-12-14T11:59:59", "in", false],
    ["2026-12-15T11:00", "out", false],
    ["ontem", "in", false],
  ])("%s %s → %s", (em, dir, aberta) => expect(janelaAberta(conv(em, dir), agora)).toBe(aberta));
});

describe("midiaDe", () => {
  it.each<[unknown, string | null]>([
    [{ id: "80010", mime: "audio/ogg; codecs=opus" }, "audio/ogg"],
    [{ id: "abc-d", mime: "image/jpeg" }, null],
    [{ id: "a".repeat(65) }, null],
    ["80010", null],
  ])("%j", (midia, mime) => expect(midiaDe(msg("m", { midia }))?.mime ?? null).toBe(mime));
});
