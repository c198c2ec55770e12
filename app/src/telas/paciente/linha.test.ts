import { describe, expect, it } from "vitest";

import { auditar, type Login } from "../../registros/auditoria";
import type { Agendamento } from "../../registros/tipos-agenda";
import type { Paciente } from "../../registros/tipos-paciente";
import { alternarFace } from "./dentes";
import { linhaDoTempo } from "./linha-dados";

const login: Login = { papel: "titular", variosProfs: false, membro: "Dra. Ana" };
const em = (h: number, m: number): number => new Date(2026, 2, 2, h, m).getTime();

describe("timeline", () => {
  it("tells the chart's changes and the appointments' history, newest first", () => {
    let p: Paciente = auditar(undefined, { id: "p1", nome: "Rita" }, { agora: em(9, 0), login });
    p = auditar(p, { ...p, tel: "11 99999-0000" }, { agora: em(9, 30), login });
    p = auditar(p, { ...p, teeth: alternarFace(p.teeth, "16", "Cárie", "O") }, { agora: em(10, 0), login });
    p = auditar(p, { ...p, teeth: alternarFace(p.teeth, "16", "Cárie", "M") }, { agora: em(10, 5), login });
    const consulta: Agendamento = {
      id: "a1", tipo: "consulta", date: "2026-03-09", time: "08:00", dur: 30, status: "agendado", proc: "Avaliação",
      hist: [{ t: em(9, 15), a: "Agendado para 09/03 às 08:00" }, { t: em(11, 0), a: "Agendado → Confirmado" }],
    };
    expect(linhaDoTempo(p.registro ?? [], [consulta])).toEqual([
      { t: "2026-03-02T11:00", tipo: "agenda", texto: "Avaliação: Agendado → Confirmado" },
      // the second mark on the same tooth within ten minutes updates the first entry
      { t: "2026-03-02T10:05", tipo: "prontuario", texto: "Dente 16 › Cárie: (vazio) → M, O", quem: "Dra. Ana" },
      { t: "2026-03-02T09:30", tipo: "prontuario", texto: "Telefone: (vazio) → 11 99999-0000", quem: "Dra. Ana" },
      { t: "2026-03-02T09:15", tipo: "agenda", texto: "Avaliação: Agendado para 09/03 às 08:00" },
      { t: "2026-03-02T09:00", tipo: "prontuario", texto: "Prontuário criado", quem: "Dra. Ana" },
    ]);
  });
});

describe("timeline of a repetition", () => {
  it("tells the entry every copy carries once", () => {
    const t = em(9, 0);
    const copia = (id: string, date: string): Agendamento => ({
      id, tipo: "consulta", date, time: "08:00", dur: 30, status: "agendado", serie: "r1",
      hist: [{ t, a: `Agendado para ${date.slice(8)}/${date.slice(5, 7)} às 08:00` }, { t, a: "Repetida 2 vezes (toda semana)" }],
    });
    expect(linhaDoTempo([], [copia("a1", "2026-03-09"), copia("a2", "2026-03-16")]).map((e) => e.texto)).toEqual([
      "Consulta: Agendado para 16/03 às 08:00",
      "Consulta: Repetida 2 vezes (toda semana)",
      "Consulta: Agendado para 09/03 às 08:00",
    ]);
  });
});

describe("timeline of a status", () => {
  it("shows the words of the tooth's and the plan item's status, with their accents", () => {
    let p: Paciente = auditar(undefined, { id: "p1", nome: "Rita" }, { agora: em(9, 0), login });
    p = auditar(p, { ...p, teeth: { "16": { status: "indicado" } } }, { agora: em(9, 30), login });
    const item = { id: "i1", proc: "Restauração", dente: "16", valor: 250, status: "proposto" as const };
    p = auditar(p, { ...p, plano: { itens: [item] } }, { agora: em(10, 0), login });
    p = auditar(p, { ...p, plano: { itens: [{ ...item, status: "concluido" as const }] } }, { agora: em(11, 0), login });
    const textos = linhaDoTempo(p.registro ?? [], []).map((e) => e.texto);
    expect(textos).toContain("Dente 16 › Situação: Sem tratamento de canal → Canal indicado");
    expect(textos).toContain("Plano: Restauração do 16 › Situação: Proposto → Concluído");
  });
});
