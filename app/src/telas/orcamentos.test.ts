import { describe, expect, it } from "vitest";

import type { Paciente, PlanoItem } from "../registros/tipos-paciente";
import { gruposDeOrcamentos } from "./orcamentos";

const HOJE = "2026-03-15";
const item = (id: string, extra: Partial<PlanoItem> = {}): PlanoItem => ({ id, proc: "Restauração", valor: 100, status: "proposto", criado: "2026-03-01", ...extra });
const pac = (id: string, itens: PlanoItem[], oe?: Record<string, unknown>): Paciente => ({ id, nome: id.toUpperCase(), plano: { itens, ...(oe ? { oe } : {}) } });

describe("the Orçamentos screen's groups", () => {
  const pacientes: Record<string, Paciente> = {
    a: pac("a", [item("a1", { valor: 0.1 }), item("a2", { valor: 0.2 })]),
    b: pac("b", [item("b1", { valor: 50 })], { etapa: "conversa", contato: "2026-03-20", desde: "2026-03-10" }),
    c: pac("c", [item("c1", { status: "aprovado", aprovEm: "2026-02-12" }), item("c2", { status: "concluido", aprovEm: "2026-02-13" })]),
    d: {
      ...pac("d", [item("d1", { proc: "Faceta", dente: "11", status: "aprovado" })]),
      registro: [{ t: "2026-03-01T10:00", c: "Plano: Faceta do 11 › Situação", de: "proposto", para: "aprovado" }],
    },
    e: pac("e", [
      item("e1", { perdido: { id: "pd1", em: "2026-01-05", motivo: "preco" } }),
      item("e2", { perdido: { id: "pd2", em: "2026-02-05", motivo: "outro", obs: "mudou de cidade" } }),
      item("e3", { perdido: { id: "pd2", em: "2026-02-05", motivo: "outro" } }),
    ]),
  };
  const g = gruposDeOrcamentos(pacientes, HOJE);

  it.each([
    ["open, with the amount in cents", "aberto", [["a", 30, "2026-03-01", ""]]],
    ["in conversation, dated by the agreed contact", "conversa", [["b", 5000, "2026-03-20", ""]]],
    ["approved in the last 30 days, from aprovEm or the audit trail", "aprovado", [["d", 10000, "2026-03-01", ""], ["c", 10000, "2026-02-13", ""]]],
    ["lost, one row per lost id, newest first", "perdido", [["e", 20000, "2026-02-05", "Outro: mudou de cidade"], ["e", 10000, "2026-01-05", "Preço"]]],
  ] as const)("%s", (_n, grupo, esperado) => {
    expect(g[grupo].map((l) => [l.pid, l.valor, l.data, l.nota])).toEqual(esperado);
  });

});
