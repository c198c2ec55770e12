import { describe, expect, it } from "vitest";
import { comHistorico, type CtxAgenda } from "./agenda-historico";
import type { Agendamento } from "./tipos-agenda";

const ctx: CtxAgenda = { agora: 1000, variosProfs: true, nomeCurto: (p) => ({ pr1: "Dra. Ana", pr2: "Dr. Beto" })[p] ?? p };
const consulta: Agendamento = {
  id: "a1", tipo: "consulta", pid: "p1", date: "2025-03-05", time: "09:00", dur: 60, status: "agendado", prof: "pr1",
  hist: [{ t: 1, a: "Agendado para 05/03 às 09:00" }],
};
const novas = (r: Agendamento): string[] => r.hist!.slice(consulta.hist!.length).map((h) => h.a);

describe("appointment history", () => {
  it.each<[string, Partial<Agendamento>, string]>([
    ["a consultation", {}, "Agendado para 05/03 às 09:00"],
    ["a block", { tipo: "bloqueio" }, "Bloqueado para 05/03 às 09:00"],
  ])("records the creation of %s", (_, extra, texto) => {
    const r = comHistorico(undefined, { ...consulta, ...extra, hist: undefined }, ctx);
    expect(r.hist).toEqual([{ t: 1000, a: texto }]);
  });

  it.each<[string, Partial<Agendamento>, string[], boolean?]>([
    ["a move", { date: "2025-03-06", time: "10:30" }, ["Remarcado de 05/03 às 09:00 para 06/03 às 10:30"]],
    ["a change of time only", { time: "11:00" }, ["Remarcado de 05/03 às 09:00 para 05/03 às 11:00"]],
    ["an edit of other fields", { obs: "trazer exames" }, ["Dados editados"]],
    ["a status change", { status: "atendido" }, ["Agendado → Atendido"]],
    ["a handover", { prof: "pr2" }, ["Passada para Dr. Beto"]],
    ["a handover to the whole clinic", { prof: "*" }, ["Passada para a clínica toda"]],
    ["a handover in a clinic of one", { prof: "pr2" }, ["Dados editados"], false],
    ["a move and a status change", { time: "10:00", status: "faltou" }, ["Remarcado de 05/03 às 09:00 para 05/03 às 10:00", "Agendado → Faltou"]],
  ])("records %s", (_, mudanca, textos, varios = true) => {
    const r = comHistorico(consulta, { ...consulta, ...mudanca }, { ...ctx, variosProfs: varios });
    expect(novas(r)).toEqual(textos);
  });

  it("asks a moved confirmed appointment to be confirmed again and closes its pending requests", () => {
    const confirmada: Agendamento = { ...consulta, status: "confirmado", waConf: { st: "sim" }, waRemarcar: { em: "x" } };
    const r = comHistorico(confirmada, { ...confirmada, date: "2025-03-07" }, ctx);
    expect(r.status).toBe("agendado");
    expect(r.waConf).toBeUndefined();
    expect(r.waRemarcar).toBeUndefined();
    expect(novas(r)).toEqual([
      "Remarcado de 05/03 às 09:00 para 07/03 às 09:00",
      "Confirmado → Agendado (remarcada: confirmar de novo)",
      "Pedido de remarcar resolvido",
    ]);
  });

  it("keeps a confirmation given together with the move", () => {
    const r = comHistorico(consulta, { ...consulta, date: "2025-03-07", status: "confirmado" }, ctx);
    expect(r.status).toBe("confirmado");
    expect(novas(r)).toEqual(["Remarcado de 05/03 às 09:00 para 07/03 às 09:00", "Agendado → Confirmado"]);
  });

  it("keeps the confirmation of an appointment that did not move", () => {
    const confirmada: Agendamento = { ...consulta, status: "confirmado", waConf: { st: "sim" } };
    const r = comHistorico(confirmada, { ...confirmada, obs: "x" }, ctx);
    expect(r).toMatchObject({ status: "confirmado", waConf: { st: "sim" } });
  });

  it("keeps the last 20 entries", () => {
    let a = comHistorico(undefined, { ...consulta, hist: undefined }, ctx);
    for (let i = 0; i < 25; i++) a = comHistorico(a, { ...a, obs: `v${i}` }, { ...ctx, agora: 2000 + i });
    expect(a.hist).toHaveLength(20);
    expect(a.hist!.at(-1)).toEqual({ t: 2024, a: "Dados editados" });
  });
});
