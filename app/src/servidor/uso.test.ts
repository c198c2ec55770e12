import { describe, expect, it, vi } from "vitest";
import { montar, relogioFalso, texto, type Montagem } from "./apoio-teste";
import { semanaISO } from "./uso";

// the clinic's zone is pinned to America/Sao_Paulo (UTC-3) by the test setup
const local = (data: string, hora = "12:00") => new Date(`${data}T${hora}:00-03:00`).getTime();

describe("week keys", () => {
  // expected values from Python's date.isocalendar()
  it.each([
    ["2021-01-03", "2020-W53"],
    ["2021-01-04", "2021-W01"],
    ["2020-12-31", "2020-W53"],
    ["2024-12-29", "2024-W52"],
    ["2024-12-30", "2025-W01"],
    ["2026-01-01", "2026-W01"],
    ["2027-01-01", "2026-W53"],
    ["2027-01-03", "2026-W53"],
    ["2025-06-15", "2025-W24"],
    ["2015-12-31", "2015-W53"],
    ["2016-01-01", "2015-W53"],
    ["2008-12-29", "2009-W01"],
  ])("%s is %s", (data, semana) => {
    expect(semanaISO(local(data))).toBe(semana);
    expect(semanaISO(local(data, "00:00"))).toBe(semana);
    expect(semanaISO(local(data, "23:59"))).toBe(semana);
  });

  it("follows the local date, not the UTC one", () => {
    // Sunday 23:30 in São Paulo is already Monday in UTC
    expect(semanaISO(local("2024-12-29", "23:30"))).toBe("2024-W52");
  });
});

describe("usage counts", () => {
  const T0 = local("2025-03-12", "10:00");
  relogioFalso(T0);

  function pagina(): Montagem {
    const m = montar();
    m.prog.ao("POST /uso/contar", () => texto('{"ok":true}'));
    m.c.uso.ligado = true;
    return m;
  }
  const lotes = (m: Montagem) => m.prog.feitos("POST /uso/contar").map((p) => p.corpo);

  it("sends a batch 60 s after its first count, kept alive, with the states set up", async () => {
    const m = pagina();
    m.pagina.estados = ["estado.pix"];
    m.c.uso.contar("tela.agenda");
    await vi.advanceTimersByTimeAsync(30_000);
    m.c.uso.contar("tela.agenda");
    m.c.uso.contar("doc.salvar");
    await vi.advanceTimersByTimeAsync(29_999);
    expect(lotes(m)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(lotes(m)).toEqual([{ s: "2025-W11", e: { "tela.agenda": 2, "doc.salvar": 1, "estado.pix": 1 } }]);
    const p = m.prog.feitos("POST /uso/contar")[0]!;
    expect(p.init!.keepalive).toBe(true);
    expect(p.cabecalhos["x-tavik-pasta"]).toBe("c1");
  });

  it("sends at once when the week changes, each batch under its own week", async () => {
    const m = pagina();
    vi.setSystemTime(local("2025-03-16", "23:59"));
    m.c.uso.contar("tela.fin");
    vi.setSystemTime(local("2025-03-17", "00:00"));
    m.c.uso.contar("tela.fin");
    expect(lotes(m)).toEqual([{ s: "2025-W11", e: { "tela.fin": 1 } }]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(lotes(m)).toEqual([
      { s: "2025-W11", e: { "tela.fin": 1 } },
      { s: "2025-W12", e: { "tela.fin": 1 } },
    ]);
  });

  it("sends at once when the account changes, under the account it was counted for", () => {
    const m = pagina();
    m.c.uso.contar("pront.rx");
    m.c.PASTA.id = "c2";
    m.c.uso.contar("pront.rx");
    expect(m.prog.feitos("POST /uso/contar").map((p) => p.cabecalhos["x-tavik-pasta"])).toEqual(["c1"]);
  });

  it("counts nothing while counting is off, and sends what is left when the page closes", async () => {
    const m = pagina();
    m.c.uso.ligado = false;
    m.c.uso.contar("tela.lab");
    m.c.uso.enviar();
    expect(lotes(m)).toEqual([]);
    m.c.uso.ligado = true;
    m.c.uso.contar("tela.lab");
    m.c.uso.enviar();
    await vi.advanceTimersByTimeAsync(120_000);
    expect(lotes(m)).toEqual([{ s: "2025-W11", e: { "tela.lab": 1 } }]);
  });
});
