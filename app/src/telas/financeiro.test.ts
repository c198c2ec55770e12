import { describe, expect, it } from "vitest";

import { dividirEmParcelas, porcento } from "./financeiro";

describe("contas em centavos", () => {
  it.each([
    [38505, 10, 3851],
    [199999, 7.5, 15000],
    [50, 5, 3],
    [-50, 5, -3],
    [100000, 4.99, 4990],
    [45055, 2, 901],
  ])("%d centavos a %d%% dão %d", (c, pct, r) => expect(porcento(c, pct)).toBe(r));

  it("parcelas: o resto fica na última", () => {
    expect(dividirEmParcelas(100000, 3)).toEqual([33333, 33333, 33334]);
    expect(dividirEmParcelas(10, 4)).toEqual([2, 2, 2, 4]);
  });
});

import type { Financeiro } from "../registros/tipos-fin";
import type { Paciente } from "../registros/tipos-paciente";
import { despesaDeRepasse, repassesDoMes, resumoPeriodo, taxaAoEditar, taxaDe } from "./financeiro";

const PERFIL = { taxaDeb: 1.99, taxaCred: 3.49, taxaParc: 4.99 };

describe("taxa da maquininha", () => {
  it.each([
    ["débito", { valor: 100, forma: "Débito" }, 199],
    ["crédito à vista", { valor: 100, forma: "Crédito", parcelas: 1 }, 349],
    ["crédito parcelado", { valor: 1000, forma: "Crédito", parcelas: 3 }, 4990],
    ["Pix não tem taxa", { valor: 100, forma: "Pix" }, 0],
    ["a taxa gravada vence a calculada", { valor: 100, forma: "Crédito", parcelas: 3, taxa: 2.5 }, 250],
    ["uma taxa gravada zero também vence", { valor: 100, forma: "Débito", taxa: 0 }, 0],
  ])("%s", (_caso, e, esperado) => expect(taxaDe(e, PERFIL)).toBe(esperado));

  const antes = { valor: 300, forma: "Crédito", parcelas: 3, taxa: 10 };
  it.each([
    ["nada mudou: fica a gravada", { valor: 300, forma: "Crédito", parcelas: 3 }, 1000],
    ["outro valor: calcula de novo", { valor: 200, forma: "Crédito", parcelas: 3 }, 998],
    ["outras parcelas no crédito: calcula de novo", { valor: 300, forma: "Crédito", parcelas: 1 }, 1047],
    ["outra forma: calcula de novo", { valor: 300, forma: "Débito" }, 597],
  ])("ao editar, %s", (_caso, depois, esperado) => expect(taxaAoEditar(antes, depois, PERFIL)).toBe(esperado));

  it("ao editar um débito, as parcelas não importam", () => {
    expect(taxaAoEditar({ valor: 50, forma: "Débito", parcelas: 1, taxa: 1 }, { valor: 50, forma: "Débito", parcelas: 2 }, PERFIL)).toBe(100);
  });
});

describe("resumo do período", () => {
  it("soma em centavos e põe a receber só os saldos positivos", () => {
    const pac = (id: string, valor: number, pagos: number[]): Paciente =>
      ({ id, nome: id, plano: { itens: [{ proc: "X", valor, status: "aprovado" }], pagamentos: pagos.map((v, i) => ({ id: `g${id}${i}`, valor: v, data: "2026-03-05", forma: "Crédito", parcelas: 2 })) } }) as Paciente;
    const fin: Financeiro[] = [
      { id: "f1", tipo: "receita", data: "2026-03-01", valor: 0.1, forma: "Pix", pago: true },
      { id: "f2", tipo: "despesa", data: "2026-03-31", valor: 0.2, cat: "Aluguel", pago: true },
      { id: "f3", tipo: "despesa", data: "2026-03-10", valor: 50, pago: false },
      { id: "f4", tipo: "despesa", data: "2026-04-01", valor: 999, pago: true },
    ];
    const r = resumoPeriodo([pac("a", 1000, [100]), pac("b", 100, [150])], fin, PERFIL, "2026-03-01", "2026-03-31");
    expect(r).toMatchObject({ bruto: 25010, taxas: 1248, liquido: 23762, despesas: 20, aPagar: 5000, resultado: 23742, aReceber: 90000 });
    expect(r.porForma).toEqual({ Crédito: 25000, Pix: 10 });
    expect(r.porCategoria).toEqual({ Aluguel: 20 });
  });
});

describe("repasse às clínicas", () => {
  const locais = [
    { nome: "Clínica São José", repTipo: "pct" as const, repValor: 30 },
    { nome: "Hospital Vida & Saúde", repTipo: "fixo" as const, repValor: 45.5 },
    { nome: "Consultório próprio", repTipo: "nenhum" as const },
  ];
  const pacientes = [
    {
      id: "p1",
      nome: "P",
      plano: {
        pagamentos: [
          { valor: 200, data: "2026-05-03", forma: "Pix", local: "CLINICA  sao-jose" },
          { valor: 100.01, data: "2026-05-20", forma: "Pix", local: " clínica são josé " },
          { valor: 500, data: "2026-06-01", forma: "Pix", local: "Clínica São José" },
          { valor: 70, data: "2026-05-04", forma: "Pix", local: "Consultório próprio" },
        ],
      },
    },
  ] as Paciente[];
  const consulta = (id: string, date: string, status: string, local: string, tipo = "consulta") => ({ id, tipo, date, time: "09:00", dur: 30, status, local }) as never;
  const agenda = [
    consulta("a1", "2026-05-02", "atendido", "hospital vida saude"),
    consulta("a2", "2026-05-09", "atendido", "Hospital Vida & Saúde"),
    consulta("a3", "2026-05-10", "faltou", "Hospital Vida & Saúde"),
    consulta("a4", "2026-05-11", "atendido", "Hospital Vida & Saúde", "bloqueio"),
    consulta("a5", "2026-04-30", "atendido", "Hospital Vida & Saúde"),
  ];
  const fin: Financeiro[] = [
    { id: "f1", tipo: "despesa", data: "2026-06-02", valor: 50, pago: true, repasse: true, repRef: "2026-05-01", local: "Clínica São José" },
    { id: "f2", tipo: "despesa", data: "2026-06-02", valor: 999, pago: true, repasse: true, repRef: "2026-04-01", local: "Clínica São José" },
  ];

  it("pct sobre o recebido no local (nome sem caixa, acentos nem pontuação) e fixo por atendimento", () => {
    const r = repassesDoMes(locais, pacientes, agenda, fin, "2026-05");
    expect(r.map((x) => [x.local.nome, x.recebido, x.atendidos, x.devido, x.repassado, x.falta])).toEqual([
      ["Clínica São José", 30001, 0, 9000, 5000, 4000],
      ["Hospital Vida & Saúde", 0, 2, 9100, 0, 9100],
    ]);
  });

  it("o pagamento do repasse é uma despesa paga que o mês passa a contar", () => {
    const d = despesaDeRepasse("Clínica São José", "2026-05", 4000, "2026-06-03", Date.UTC(2026, 5, 3));
    expect(d).toMatchObject({
      tipo: "despesa", data: "2026-06-03", valor: 40, pago: true, cat: "Repasse a clínicas",
      desc: "Repasse Clínica São José (maio de 2026)", repasse: true, repRef: "2026-05-01", local: "Clínica São José",
    });
    expect(repassesDoMes(locais, pacientes, agenda, [...fin, d], "2026-05")[0]!.falta).toBe(0);
  });
});
