import { describe, expect, it, vi } from "vitest";

import { json, montar, relogioFalso, texto } from "./apoio-teste";
import { ErroPedido } from "./pedidos";
import { alarmeIA, avisosWa, lerWaEstado, waLigado, waPedir } from "./whatsapp";

relogioFalso();

describe("the WhatsApp state", () => {
  it.each([
    ["the clinic's own number", { api: true, central: false }, true, 4],
    ["the vendor's shared number", { api: false, central: true }, true, 4],
    ["neither", { api: false, central: false }, false, 0],
  ])("%s: on %s, and the change poll follows", async (_, e, ligado, polls) => {
    const m = montar();
    m.c.DADOS.ok = true;
    m.prog.ao("GET /whatsapp/estado", () => json(e));
    m.prog.ao("GET /dados/mudancas", () => json({ rev: 0, tudo: false, mudancas: [] }));
    await lerWaEstado(m.c);
    expect([waLigado(), m.c.RD.wa]).toEqual([ligado, ligado]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(m.prog.feitos("GET /dados/mudancas")).toHaveLength(polls);
  });

  it("starts no poll before the data is loaded: the load starts it", async () => {
    const m = montar();
    m.prog.ao("GET /whatsapp/estado", () => json({ api: true }));
    await lerWaEstado(m.c);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(m.c.RD.wa).toBe(true);
    expect(m.prog.feitos("GET /dados/mudancas")).toHaveLength(0);
  });

  const alarme = { mes: "2026-12", qtd: 2, primeira: "2026-12-01T10:00:00", ultima: "2026-12-03T09:00:00", visto: false };
  it.each([
    ["pending", alarme, true],
    ["acknowledged", { ...alarme, visto: true }, false],
    ["with no charge", { ...alarme, qtd: 0 }, false],
    ["none", null, false],
  ])("the AI alarm %s", (_, a, pendente) => {
    expect(alarmeIA({ alarmeIA: a }) !== null).toBe(pendente);
  });
});

describe("waPedir", () => {
  it.each([
    ["a JSON refusal", () => json({ erro: "O WhatsApp Business não está ligado (Configurações → WhatsApp)." }, 400), "O WhatsApp Business não está ligado (Configurações → WhatsApp).", 400],
    ["a plain refusal", () => texto("use POST\n", 405), "use POST", 405],
    ["an empty refusal", () => texto("", 502), "erro 502", 502],
  ])("%s becomes its sentence", async (_, resposta, msg, status) => {
    const m = montar();
    m.prog.ao("POST /whatsapp/mandar", resposta);
    const e = await waPedir(m.c, "/whatsapp/mandar", "POST", { para: "5511987654321", texto: "oi" }).catch((x: unknown) => x);
    expect(e).toBeInstanceOf(ErroPedido);
    expect([(e as ErroPedido).message, (e as ErroPedido).status]).toEqual([msg, status]);
  });

  it("sends a deletion as DELETE with its JSON body and the session header", async () => {
    const m = montar();
    m.prog.ao("DELETE /whatsapp/midia", () => json({ ok: true, apagados: 1, sobras: 0 }));
    expect(await waPedir(m.c, "/whatsapp/midia", "DELETE", { ids: ["FOTO1"] })).toEqual({ ok: true, apagados: 1, sobras: 0 });
    const [p] = m.prog.feitos("DELETE /whatsapp/midia");
    expect(p!.corpo).toEqual({ ids: ["FOTO1"] });
    expect(p!.cabecalhos["x-tavik"]).toBeTruthy();
  });
});

it.each([
  ["the program's warnings", { avisos: ["Não consegui ler a fila: arquivo danificado", "", 3] }, ["Não consegui ler a fila: arquivo danificado"]],
  ["none", { avisos: null }, []],
  ["not a list", { avisos: "erro" }, []],
])("the automatic senders' warnings: %s", (_, e, esperado) => expect(avisosWa(e)).toEqual(esperado));
