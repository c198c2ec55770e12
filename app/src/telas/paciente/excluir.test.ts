import { describe, expect, it } from "vitest";

import type { Agendamento } from "../../registros/tipos-agenda";
import type { Paciente } from "../../registros/tipos-paciente";
import { consultasFuturas, conteudoDoProntuario, temClinico } from "./excluir";

const p = (o: Partial<Paciente> = {}): Paciente => ({ id: "p1", nome: "Ana", ...o });

describe("excluir prontuário", () => {
  it.each([
    [p(), false],
    [p({ tel: "(11) 98765-4321", docs: [{ tipo: "orcamento", data: "2026-01-01" }] }), false],
    [p({ anamnese: {} }), false],
    [p({ anamnese: { alergias: "dipirona" } }), true],
    [p({ registro: [{ t: "2026-01-01T10:00", c: "Prontuário", acao: "criado" }] }), true],
    [p({ docs: [{ tipo: "receita", data: "2026-01-01" }] }), true],
  ])("clinical content of %j: %s", (x, esperado) => expect(temClinico(x)).toBe(esperado));

  it("the live appointments from now on go; past, cancelled and other patients' stay", () => {
    const a = (id: string, date: string, time: string, status: Agendamento["status"] = "agendado", pid = "p1"): Agendamento =>
      ({ id, tipo: "consulta", pid, date, time, dur: 30, status });
    const appts = Object.fromEntries(
      [a("ontem", "2026-12-14", "10:00"), a("cedo", "2026-12-15", "09:00"), a("tarde", "2026-12-15", "15:00"), a("prox", "2027-01-05", "08:00"),
        a("canc", "2027-01-06", "08:00", "cancelado"), a("outro", "2027-01-05", "08:00", "agendado", "p2")].map((x) => [x.id, x]),
    );
    const agora = new Date(2026, 11, 15, 12, 0).getTime();
    expect(consultasFuturas("p1", appts, agora).map((x) => x.id)).toEqual(["tarde", "prox"]);
  });

  it("names what the chart holds", () => {
    expect(conteudoDoProntuario(p({ docs: [{}, {}] as never, rx: [{}] as never, plano: { itens: [{}] as never, pagamentos: [{}, {}, {}] as never } }))).toEqual([
      "2 documentos", "1 imagem ou exame", "1 item do plano", "3 pagamentos",
    ]);
  });
});
