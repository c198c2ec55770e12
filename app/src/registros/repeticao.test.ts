import { describe, expect, it } from "vitest";
import { datasRepetidas, repetirAgendamento, repetirFinanceiro, type Frequencia } from "./repeticao";
import type { Agendamento } from "./tipos-agenda";
import type { Financeiro } from "./tipos-fin";

describe("repetition dates", () => {
  it.each<[string, number, Frequencia, string[]]>([
    ["2025-01-31", 5, "mes", ["2025-01-31", "2025-02-28", "2025-03-31", "2025-04-30", "2025-05-31"]],
    ["2024-01-31", 3, "mes", ["2024-01-31", "2024-02-29", "2024-03-31"]],
    ["2025-08-30", 3, "mes", ["2025-08-30", "2025-09-30", "2025-10-30"]],
    ["2025-11-15", 3, "mes", ["2025-11-15", "2025-12-15", "2026-01-15"]],
    ["2025-02-24", 3, "semana", ["2025-02-24", "2025-03-03", "2025-03-10"]],
    ["2025-12-22", 3, "quinzena", ["2025-12-22", "2026-01-05", "2026-01-19"]],
    // Across the end of daylight saving time in some zones.
    ["2025-10-30", 3, "semana", ["2025-10-30", "2025-11-06", "2025-11-13"]],
    ["não é data", 4, "mes", ["não é data"]],
  ])("%s × %d (%s)", (inicio, n, freq, datas) => {
    expect(datasRepetidas(inicio, n, freq)).toEqual(datas);
  });
});

const ctx = { agora: 5000, variosProfs: false, nomeCurto: (p: string) => p, aleatorio: () => 0.25 };
const base: Agendamento = { id: "a1", tipo: "consulta", pid: "p1", date: "2025-01-31", time: "09:00", dur: 60, status: "agendado", prof: "pr1", created: 100 };

describe("repeating an appointment", () => {
  it("makes the copies of one series with their own ids, times and history", () => {
    const { criados, conflitos } = repetirAgendamento(base, 3, "mes", ctx, { agenda: {} });
    expect(conflitos).toEqual([]);
    expect(criados.map((c) => [c.date, c.created])).toEqual([["2025-01-31", 100], ["2025-02-28", 101], ["2025-03-31", 102]]);
    expect(criados[0]!.id).toBe("a1");
    expect(new Set(criados.map((c) => c.id)).size).toBe(3);
    expect(new Set(criados.map((c) => c.serie))).toEqual(new Set([criados[0]!.serie]));
    expect(criados[0]!.serie).toMatch(/^r/);
    expect(criados[1]!.hist!.map((h) => h.a)).toEqual(["Agendado para 28/02 às 09:00", "Repetida 3 vezes (todo mês)"]);
  });

  it.each<[string, Agendamento, boolean]>([
    ["a live appointment of the same professional at an overlapping time", { ...base, id: "b", date: "2025-02-07", time: "09:30" }, true],
    ["a block of the whole clinic", { ...base, id: "b", date: "2025-02-07", time: "08:00", dur: 120, tipo: "bloqueio", prof: "*" }, true],
    ["an appointment that ends when the copy begins", { ...base, id: "b", date: "2025-02-07", time: "08:00" }, false],
    ["another professional's appointment", { ...base, id: "b", date: "2025-02-07", prof: "pr2" }, false],
    ["a cancelled appointment", { ...base, id: "b", date: "2025-02-07", status: "cancelado" }, false],
    ["a patient who cancelled", { ...base, id: "b", date: "2025-02-07", status: "desm_pac" }, false],
  ])("reports a copy that falls on %s: %s", (_, outro, conflito) => {
    const { conflitos } = repetirAgendamento(base, 2, "semana", ctx, { agenda: { b: outro } });
    expect(conflitos.map((c) => c.date)).toEqual(conflito ? ["2025-02-07"] : []);
  });

  it("reports copies on Google busy time of the professional", () => {
    const ocupadoGoogle = (prof: string, date: string) => prof === "pr1" && date === "2025-02-14";
    const { conflitos } = repetirAgendamento(base, 3, "semana", ctx, { agenda: {}, ocupadoGoogle });
    expect(conflitos.map((c) => c.date)).toEqual(["2025-02-14"]);
  });
});

describe("repeating a financial entry", () => {
  it("gives each repeated income a pending invoice", () => {
    const f: Financeiro = { id: "f1", tipo: "receita", data: "2025-01-31", valor: 100, pago: true, nota: { st: "emitida", num: "7" } };
    const r = repetirFinanceiro(f, 3, 5000, () => 0.5);
    expect(r.map((x) => x.data)).toEqual(["2025-01-31", "2025-02-28", "2025-03-31"]);
    expect(r.map((x) => x.nota)).toEqual([{ st: "emitida", num: "7" }, { st: "pendente" }, { st: "pendente" }]);
    expect(new Set(r.map((x) => x.id)).size).toBe(3);
  });

  it("leaves repeated expenses after the first unpaid", () => {
    const f: Financeiro = { id: "f1", tipo: "despesa", data: "2025-03-10", valor: 80, pago: true, venc: "2025-03-10" };
    const r = repetirFinanceiro(f, 3, 5000);
    expect(r.map((x) => [x.pago, x.venc])).toEqual([[true, "2025-03-10"], [false, undefined], [false, undefined]]);
  });
});
