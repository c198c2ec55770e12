import { describe, expect, it } from "vitest";

import { dadosVazios, type DadosClinica } from "../registros/colecoes";
import type { Agendamento } from "../registros/tipos-agenda";
import type { Financeiro } from "../registros/tipos-fin";
import type { Paciente } from "../registros/tipos-paciente";
import { limitesDoMes, outroMes, painelDoMes } from "./painel-mes";

const ag = (id: string, date: string, status: Agendamento["status"], prof: string, pid = "p1", tipo: Agendamento["tipo"] = "consulta"): Agendamento =>
  ({ id, tipo, pid, date, time: "09:00", dur: 60, status, prof });

// A month worked out by hand: March 2026.
function fixture(): DadosClinica {
  const db = dadosVazios();
  db.config.perfil = { id: "perfil", taxaDeb: 2, taxaCred: 3.5, taxaParc: 4.99, meta: 5000 };
  const p1: Paciente = {
    id: "p1",
    nome: "Ana",
    created: new Date(2026, 2, 10, 9, 30).getTime(),
    plano: {
      itens: [
        { id: "i1", proc: "Restauração", status: "concluido", feito: "2026-03-02", aprovEm: "2026-03-01", valor: 150.1, prof: "pr1" },
        { id: "i2", proc: "Ajuste", status: "concluido", feito: "2026-03-20", aprovEm: "2026-02-10", valor: 0.2, prof: "pr1" },
        { id: "i3", proc: "Canal", status: "concluido", feito: "2026-02-27", aprovEm: "2026-02-01", valor: 999, prof: "pr1" },
        { id: "i4", proc: "Coroa", status: "proposto", valor: 500 },
        { id: "i5", proc: "Implante", status: "aprovado", aprovEm: "2026-03-15", valor: 1200, prof: "pr2" },
      ],
      pagamentos: [
        { id: "g1", valor: 200, data: "2026-03-02", forma: "Pix", prof: "pr1" },
        { id: "g2", valor: 1000, data: "2026-03-20", forma: "Crédito", parcelas: 3, prof: "pr1" },
        { id: "g3", valor: 300, data: "2026-02-28", forma: "Débito", prof: "pr1" },
      ],
    },
  };
  const p2: Paciente = {
    id: "p2",
    nome: "Bruno",
    created: new Date(2026, 0, 5).getTime(),
    plano: {
      itens: [{ id: "i6", proc: "Limpeza", status: "concluido", feito: "2026-03-15", aprovEm: "2026-02-20", valor: 89.9, prof: "pr2" }],
      // the stored fee (9,00) wins over the computed one (2% = 9,01)
      pagamentos: [{ id: "g4", valor: 450.55, data: "2026-03-15", forma: "Débito", taxa: 9, prof: "pr2" }],
    },
  };
  // created at 23:00 local on the last day: still March
  const p3: Paciente = { id: "p3", nome: "Carla", created: new Date(2026, 2, 31, 23, 0).getTime() };
  db.patients = { p1, p2, p3 };
  for (const a of [
    ag("a1", "2026-03-02", "atendido", "pr1"),
    ag("a2", "2026-03-15", "atendido", "pr2", "p2"),
    ag("a3", "2026-03-20", "atendido", "pr1"),
    ag("a4", "2026-03-05", "faltou", "pr1", "p3"),
    ag("a5", "2026-03-06", "desm_pac", "pr1"),
    ag("a6", "2026-03-07", "cancelado", "pr2"),
    ag("a7", "2026-03-30", "agendado", "pr2", "p3"),
    ag("a8", "2026-02-28", "atendido", "pr1"),
    ag("a9", "2026-03-10", "atendido", "pr1", "", "bloqueio"),
  ])
    db.appts[a.id] = a;
  const fin: Financeiro[] = [
    { id: "f1", tipo: "receita", data: "2026-03-10", valor: 120, forma: "Dinheiro", pago: true },
    { id: "f2", tipo: "despesa", data: "2026-03-05", valor: 80.25, cat: "Material", pago: true },
    { id: "f3", tipo: "despesa", data: "2026-03-25", valor: 300, cat: "Aluguel", pago: false },
    { id: "f4", tipo: "receita", data: "2026-04-01", valor: 999, forma: "Pix", pago: true },
  ];
  for (const f of fin) db.fin[f.id] = f;
  return db;
}

describe("painel do mês", () => {
  it("confere com as contas feitas à mão", () => {
    const r = painelDoMes(fixture(), "2026-03");
    expect({ atendidos: r.atendidos, faltas: r.faltas, desmarcados: r.desmarcados, marcados: r.marcados, pacientes: r.pacientes, novos: r.novos }).toEqual({
      atendidos: 3, faltas: 1, desmarcados: 2, marcados: 1, pacientes: 2, novos: 2,
    });
    // 150,10 + 0,20 + 89,90
    expect([r.producao, r.itensFeitos]).toEqual([24020, 3]);
    // 1.200,00 + 150,10 left the proposal in March
    expect(r.aprovados).toEqual({ itens: 2, valor: 135010 });
    // 200 + 1.000 + 450,55 + 120; fees 49,90 (4,99% in instalments) + 9,00 (stored)
    expect(r.fin).toEqual({
      bruto: 177055,
      taxas: 5890,
      liquido: 171165,
      despesas: 8025,
      aPagar: 30000,
      resultado: 163140,
      porForma: { Pix: 20000, "Crédito": 100000, "Débito": 45055, Dinheiro: 12000 },
      porCategoria: { Material: 8025 },
      // p1: 2.349,30 contracted − 1.500,00 paid; p2 paid ahead and adds nothing
      aReceber: 84930,
    });
    expect(r.meta).toEqual({ valor: 500000, pct: 35 });
    expect(r.porProf).toEqual([
      { prof: "pr1", atendidos: 2, producao: 15030, recebido: 120000 },
      { prof: "pr2", atendidos: 1, producao: 8990, recebido: 45055 },
      { prof: "", atendidos: 0, producao: 0, recebido: 12000 },
    ]);
  });

  it("as contas a pagar: as do mês e as vencidas antes, nunca as pagas nem as dos meses seguintes", () => {
    const db = fixture();
    for (const f of [
      { id: "f5", tipo: "despesa", data: "2026-02-10", valor: 45, desc: "Laboratório: Coroa - Ana", cat: "Laboratório", pago: false },
      { id: "f6", tipo: "despesa", data: "2026-04-02", valor: 70, cat: "Material", pago: false },
    ] as Financeiro[])
      db.fin[f.id] = f;
    expect(painelDoMes(db, "2026-03").aPagar).toEqual([
      { id: "f5", data: "2026-02-10", desc: "Laboratório: Coroa - Ana", valor: 4500 },
      { id: "f3", data: "2026-03-25", desc: "Aluguel", valor: 30000 },
    ]);
    expect(painelDoMes(db, "2026-01").aPagar).toEqual([]);
  });

  it("um mês sem nada dá zeros e nenhuma meta sem meta configurada", () => {
    const db = fixture();
    delete (db.config.perfil as Record<string, unknown>).meta;
    const r = painelDoMes(db, "2025-07");
    expect([r.atendidos, r.producao, r.fin.bruto, r.novos, r.porProf.length]).toEqual([0, 0, 0, 0, 0]);
    expect(r.meta).toBeUndefined();
  });

  it("limites e troca de mês atravessam o ano e os meses curtos", () => {
    expect(limitesDoMes("2028-02")).toEqual({ de: "2028-02-01", ate: "2028-02-29" });
    expect(limitesDoMes("2026-02")).toEqual({ de: "2026-02-01", ate: "2026-02-28" });
    expect(outroMes("2026-01", -1)).toBe("2025-12");
    expect(outroMes("2026-12", 1)).toBe("2027-01");
  });
});
