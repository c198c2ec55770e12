import { describe, expect, it } from "vitest";

import type { Agendamento } from "../../registros/tipos-agenda";
import type { Paciente } from "../../registros/tipos-paciente";
import { corpoToque } from "./toque";

const a = { id: "ap1", pid: "p1", date: "2026-12-20", time: "14:30", status: "agendado" } as Agendamento;
const p = { id: "p1", nome: "Maria Souza", tel: "(11) 98765-4321", waPref: { tavik: { sim: true, tel: "1187654321", v: 1 } } } as unknown as Paciente;
const ligado = { central: true };

describe("corpoToque", () => {
  it("manda a consulta, o paciente e o número como estão", () => {
    expect(corpoToque(ligado, a, p, "Dr. João")).toEqual({
      tipo: "confirmacao",
      pid: "p1",
      para: "(11) 98765-4321",
      appt: "ap1",
      profissional: "Dr. João",
    });
  });
  it.each([
    ["número compartilhado desligado aqui", { central: false }, a, p],
    ["sem estado", undefined, a, p],
    ["consulta já confirmada", ligado, { ...a, status: "confirmado" }, p],
    ["bloqueio", ligado, { ...a, tipo: "bloqueio" }, p],
    ["sem o sim", ligado, a, { ...p, waPref: { tavik: { sim: false } } }],
    ["sim em texto", ligado, a, { ...p, waPref: { tavik: { sim: "true" } } }],
    ["sem telefone", ligado, a, { ...p, tel: "" }],
    ["sem paciente", ligado, a, undefined],
  ])("%s: nada", (_n, e, ap, pac) => {
    expect(corpoToque(e, ap as Agendamento, pac as Paciente | undefined, "")).toBeNull();
  });
});
