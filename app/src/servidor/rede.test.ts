import { describe, expect, it, vi } from "vitest";
import { json, montar, relogioFalso, semResposta, T0, type Montagem } from "./apoio-teste";
import { discoMudar } from "./disco";
import { dadosEsperar } from "./estado";
import { redeIniciar, redePuxar, redePuxarDepois } from "./rede";

const ana = (tel: string) => ({ id: "p1", nome: "Ana", tel });

relogioFalso();

function pagina(): Montagem {
  const m = montar();
  m.c.RD.sinc = true;
  m.c.RD.rev = 10;
  m.c.db.patients.p1 = ana("0");
  m.prog.ao("GET /dados/mudancas", () => json({ rev: m.c.RD.rev, tudo: false, mudancas: [] }));
  return m;
}

const polls = (m: Montagem) => m.prog.feitos("GET /dados/mudancas");

describe("the poll schedule", () => {
  it.each([
    ["a lone computer with nothing that changes data elsewhere", {}, 0],
    ["a base", { papel: "base" as const }, 8],
    ["a station", { papel: "estacao" as const }, 8],
    ["cloud sync", { sinc: true }, 8],
    ["WhatsApp", { wa: true }, 8],
    ["the assistant", { tolvi: true }, 8],
  ])("polls every 2.5 s for %s", async (_, rd, n) => {
    const m = montar();
    m.prog.ao("GET /dados/mudancas", () => json({ rev: 0, tudo: false, mudancas: [] }));
    Object.assign(m.c.RD, rd);
    redeIniciar(m.c);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(polls(m)).toHaveLength(n);
  });

  it("polls a hidden window only in the first 2.6 s of every 10 s", async () => {
    const m = pagina();
    m.oculta.valor = true;
    redeIniciar(m.c);
    const quando: number[] = [];
    m.prog.ao("GET /dados/mudancas", () => (quando.push(Date.now() - T0), json({ rev: 10, tudo: false, mudancas: [] })));
    await vi.advanceTimersByTimeAsync(30_000);
    expect(quando).toEqual([2500, 10_000, 12_500, 20_000, 22_500, 30_000]);
  });

  it("runs one poll at a time and asks from the page's revision", async () => {
    const m = pagina();
    let responder: (r: Response) => void = () => {};
    m.prog.ao("GET /dados/mudancas", () => new Promise<Response>((ok) => (responder = ok)));
    redeIniciar(m.c);
    redeIniciar(m.c);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(polls(m)).toHaveLength(1);
    expect(polls(m)[0]!.consulta.get("desde")).toBe("10");
    responder(json({ rev: 14, tudo: false, mudancas: [] }));
    await vi.advanceTimersByTimeAsync(2500);
    expect(polls(m)).toHaveLength(2);
    expect(polls(m)[1]!.consulta.get("desde")).toBe("14");
  });
});

describe("taking the changes", () => {
  it("applies changes, skips equal ones and never overwrites a record still to be sent", async () => {
    const m = pagina();
    m.c.db.appts.a1 = { id: "a1", pid: "p1", date: "2025-03-11", time: "09:00", dur: 60, status: "agendado", tipo: "consulta" } as never;
    m.c.db.fin.f1 = { id: "f1" } as never;
    discoMudar(m.c, "patients", "p1", ana("minha"));
    m.prog.ao("GET /dados/mudancas", () =>
      json({
        rev: 13,
        tudo: false,
        mudancas: [
          { k: "patients", id: "p1", v: ana("de lá") },
          { k: "appts", id: "a1", v: m.c.db.appts.a1 },
          { k: "fin", id: "f1", v: null },
          { k: "mat", id: "m1", v: { id: "m1", tipo: "item", nome: "Lima" } },
        ],
      }),
    );
    await redePuxar(m.c);
    expect(m.c.db.patients.p1!.tel).toBe("0");
    expect(m.c.db.fin.f1).toBeUndefined();
    expect(m.c.db.mat.m1).toMatchObject({ nome: "Lima" });
    expect(m.c.RD.rev).toBe(13);
    expect(m.c.bases.get("mat/m1")).toBe(JSON.stringify({ id: "m1", tipo: "item", nome: "Lima" }));
    expect(m.c.bases.has("patients/p1")).toBe(false);
    expect(m.pagina.mudancas).toBe(1);
  });

  it("does not advance the revision past a change of a record in flight, so that it comes again", async () => {
    const m = pagina();
    m.prog.ao("POST /dados/mudar", () => new Promise<Response>(() => {}));
    m.c.db.patients.p1 = ana("minha");
    discoMudar(m.c, "patients", "p1", ana("minha"));
    await vi.advanceTimersByTimeAsync(250);
    m.prog.ao("GET /dados/mudancas", () =>
      json({ rev: 13, tudo: false, mudancas: [{ k: "patients", id: "p1", v: ana("de lá") }, { k: "fin", id: "f2", v: { id: "f2", valor: 5 } }] }),
    );
    await redePuxar(m.c);
    expect(m.c.RD.rev).toBe(10);
    expect(m.c.db.patients.p1!.tel).toBe("minha");
    expect(m.c.db.fin.f2).toMatchObject({ valor: 5 });
  });

  it("with nothing changed, only moves the revision", async () => {
    const m = pagina();
    m.prog.ao("GET /dados/mudancas", () => json({ rev: 11, tudo: false, mudancas: [{ k: "patients", id: "p1", v: ana("0") }] }));
    await redePuxar(m.c);
    expect(m.c.RD.rev).toBe(11);
    expect(m.pagina.mudancas).toBe(0);
  });

  it("reads the whole data set when the log cannot answer, keeping the queued edits on top", async () => {
    const m = pagina();
    m.c.DADOS.ok = true;
    m.c.DADOS.copia = true;
    const feito: string[] = [];
    dadosEsperar(m.c, () => feito.push("depois"));
    m.prog.ao("POST /dados/mudar", () => new Promise<Response>(() => {}));
    discoMudar(m.c, "patients", "p2", { id: "p2", nome: "Nova" });
    m.prog.ao("GET /dados/mudancas", () => json({ rev: 40, tudo: true, mudancas: null }));
    m.prog.ao("GET /dados", () => json({ formato: "tavik-dados", rev: 41, dados: { patients: { p1: ana("9"), p3: { id: "p3", nome: "Caio" } } } }));
    await redePuxar(m.c);
    expect(Object.keys(m.c.db.patients).sort()).toEqual(["p1", "p2", "p3"]);
    expect(m.c.db.patients.p1!.tel).toBe("9");
    expect(m.c.RD.rev).toBe(41);
    expect(m.c.DADOS.copia).toBe(false);
    expect(feito).toEqual(["depois"]);
    expect(m.c.bases.get("patients/p3")).toBe(JSON.stringify({ id: "p3", nome: "Caio" }));
  });

  it("keeps its revision after a whole read while a send is in flight", async () => {
    const m = pagina();
    m.prog.ao("POST /dados/mudar", () => new Promise<Response>(() => {}));
    discoMudar(m.c, "patients", "p1", ana("minha"));
    await vi.advanceTimersByTimeAsync(250);
    m.prog.ao("GET /dados/mudancas", () => json({ rev: 40, tudo: true, mudancas: null }));
    m.prog.ao("GET /dados", () => json({ formato: "tavik-dados", rev: 41, dados: { patients: { p1: ana("9") } } }));
    await redePuxar(m.c);
    expect(m.c.RD.rev).toBe(10);
    expect(m.c.db.patients.p1!.tel).toBe("minha");
  });
});

describe("a station and its base", () => {
  it("goes offline on a failed poll, says so once, and sends its queue when the base is back", async () => {
    const m = pagina();
    Object.assign(m.c.RD, { papel: "estacao", base: "Recepção" });
    m.prog.ao("GET /dados/mudancas", semResposta);
    await redePuxar(m.c);
    await redePuxar(m.c);
    expect(m.c.RD.online).toBe(false);
    expect(m.pagina.avisos).toEqual([
      { texto: "Sem ligação com o computador base (Recepção). O que você mudar fica guardado aqui e vai quando ele voltar.", ms: undefined },
    ]);
    m.c.RD.fila["patients/p1"] = { k: "patients", id: "p1", v: ana("1") };
    m.prog.ao("GET /dados/mudancas", () => json({ rev: 10, tudo: false, mudancas: [] }));
    m.prog.ao("POST /dados/mudar", () => json({ rev: 11, juntados: [] }));
    await redePuxar(m.c);
    await vi.advanceTimersByTimeAsync(0);
    expect(m.c.RD.online).toBe(true);
    expect(m.prog.feitos("POST /dados/mudar")).toHaveLength(1);
  });

  it("words the notice without a base name", async () => {
    const m = pagina();
    m.c.RD.papel = "estacao";
    m.prog.ao("GET /dados/mudancas", semResposta);
    await redePuxar(m.c);
    expect(m.pagina.avisos[0]!.texto).toBe("Sem ligação com o computador base. O que você mudar fica guardado aqui e vai quando ele voltar.");
  });
});

describe("a pull for a check", () => {
  it("waits for the pull in flight and then reads again, even on a lone computer", async () => {
    const m = montar();
    m.c.RD.rev = 10;
    m.c.db.patients.p1 = ana("0");
    let responder: (r: Response) => void = () => {};
    m.prog.ao("GET /dados/mudancas", () => new Promise<Response>((ok) => (responder = ok)));
    void redePuxar(m.c);
    await vi.advanceTimersByTimeAsync(0);
    let pronto = false;
    void redePuxarDepois(m.c).then(() => (pronto = true));
    await vi.advanceTimersByTimeAsync(200);
    expect(polls(m)).toHaveLength(1);
    // the patient deleted by another window after the first pull was answered
    m.prog.ao("GET /dados/mudancas", () => json({ rev: 12, tudo: false, mudancas: [{ k: "patients", id: "p1", v: null }] }));
    responder(json({ rev: 11, tudo: false, mudancas: [] }));
    await vi.advanceTimersByTimeAsync(100);
    expect(pronto).toBe(true);
    expect(polls(m).map((p) => p.consulta.get("desde"))).toEqual(["10", "11"]);
    expect(m.c.db.patients.p1).toBeUndefined();
  });
});
