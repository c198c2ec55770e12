import { describe, expect, it } from "vitest";

import type { Pagamento, Paciente, Plano } from "../../registros/tipos-paciente";
import { ParcelasAbertas, parcelarSaldo, parcelasEmAberto, situacaoDasParcelas } from "./parcelas";
import { totaisDoPlano } from "./plano-contas";

const AGORA = Date.UTC(2026, 0, 10);
let sorte = 0;
const aleatorio = () => ((sorte = (sorte + 0.137) % 1));
const pag = (id: string, valor: number, data = "2026-01-10"): Pagamento => ({ id, valor, data, forma: "Pix" });
const plano1000 = (pagamentos: Pagamento[] = []): Plano => ({ itens: [{ id: "i1", proc: "Coroa", valor: 1000, status: "aprovado" }], pagamentos });

/** A schedule made on 2026-01-10 of the balance (or `total` cents), then `depois` applied to it. */
function cenario(antes: Pagamento[], n: number, primeira: string, total: number | undefined, depois: (p: Plano) => Plano) {
  const base = plano1000(antes);
  const feito = parcelarSaldo(base, n, primeira, total ?? totaisDoPlano(base).saldo, AGORA, aleatorio);
  return depois(feito);
}
const comPagamento = (g: Pagamento) => (p: Plano): Plano => ({ ...p, pagamentos: [...(p.pagamentos ?? []), g] });

describe("instalment schedule and its settlement", () => {
  it.each([
    {
      caso: "1.000,00 em 3: 333,33 333,33 333,34 nos fins de mês a partir de 31/01",
      plano: cenario([], 3, "2026-01-31", undefined, (p) => p),
      hoje: "2026-01-10",
      esperado: [["2026-01-31", 33333, 0, "aberta"], ["2026-02-28", 33333, 0, "aberta"], ["2026-03-31", 33334, 0, "aberta"]],
    },
    {
      caso: "um pagamento do valor da primeira depois do parcelamento quita exatamente a primeira",
      plano: cenario([], 3, "2026-01-31", undefined, comPagamento(pag("g9", 333.33))),
      hoje: "2026-02-05",
      esperado: [["2026-01-31", 33333, 33333, "paga"], ["2026-02-28", 33333, 0, "aberta"], ["2026-03-31", 33334, 0, "aberta"]],
    },
    {
      caso: "um pagamento de antes do parcelamento não conta de novo",
      plano: cenario([pag("g1", 400)], 2, "2026-02-15", undefined, (p) => p),
      hoje: "2026-02-20",
      esperado: [["2026-02-15", 30000, 0, "vencida"], ["2026-03-15", 30000, 0, "aberta"]],
    },
    {
      caso: "baixar um item depois do parcelamento quita as últimas pela diferença",
      plano: cenario([], 3, "2026-01-31", undefined, (p) => ({ ...p, itens: [{ id: "i1", proc: "Coroa", valor: 600, status: "aprovado" }] })),
      hoje: "2026-01-10",
      esperado: [["2026-01-31", 33333, 0, "aberta"], ["2026-02-28", 33333, 6666, "parcial"], ["2026-03-31", 33334, 33334, "paga"]],
    },
    {
      caso: "um total acima do saldo é acréscimo: o saldo o inclui e nada se quita sozinho",
      plano: cenario([], 2, "2026-01-31", 110000, comPagamento(pag("g9", 550))),
      hoje: "2026-01-10",
      esperado: [["2026-01-31", 55000, 55000, "paga"], ["2026-02-28", 55000, 0, "aberta"]],
    },
    {
      caso: "a parcela a que faltam 0,004 está paga; a que faltam 0,006 não",
      plano: {
        itens: [{ proc: "X", valor: 200.01, status: "aprovado" }],
        pagamentos: [pag("g1", 200)],
        parcelas: [{ id: "q1", venc: "2026-01-05", valor: 100.004 }, { id: "q2", venc: "2026-02-05", valor: 100.006 }],
        parcBase: 0,
      } as Plano,
      hoje: "2026-03-01",
      esperado: [["2026-01-05", 10000, 10000, "paga"], ["2026-02-05", 10001, 10000, "vencida"]],
    },
    {
      caso: "sem o estado de antes, conta o pago menos a base",
      plano: { pagamentos: [pag("g1", 150), pag("g2", 120)], parcBase: 150, parcelas: [{ id: "q1", venc: "2026-01-05", valor: 100 }, { id: "q2", venc: "2026-02-05", valor: 100 }] } as Plano,
      hoje: "2026-01-20",
      esperado: [["2026-01-05", 10000, 10000, "paga"], ["2026-02-05", 10000, 2000, "parcial"]],
    },
  ])("$caso", ({ plano, hoje, esperado }) => {
    const r = situacaoDasParcelas(plano, hoje);
    expect(r.map((q) => [q.venc, q.valor, q.pago, q.status])).toEqual(esperado);
    expect(r.map((q) => [q.n, q.de, q.falta])).toEqual(esperado.map((e, i) => [i + 1, esperado.length, (e[1] as number) - (e[2] as number)]));
  });

  it("records the schedule in reais, with the state of the payments of its day", () => {
    const p = parcelarSaldo(plano1000([pag("g1", 100)]), 3, "2026-01-31", 95000, AGORA, aleatorio);
    expect(p.parcelas!.map((q) => [q.venc, q.valor])).toEqual([["2026-01-31", 316.66], ["2026-02-28", 316.66], ["2026-03-31", 316.68]]);
    expect(p.parcelas!.every((q) => /^q[0-9a-z]+$/.test(q.id!))).toBe(true);
    expect(new Set(p.parcelas!.map((q) => q.id)).size).toBe(3);
    expect(p.parcBase).toBe(100);
    expect(p.parcAntes).toEqual({ q: p.parcelas![0]!.id, ids: ["g1"], extra: 50 });
    // the surcharge counts while the schedule holds its first instalment
    expect(totaisDoPlano(p).saldo).toBe(95000);
    expect(totaisDoPlano({ ...p, parcelas: p.parcelas!.slice(1) }).saldo).toBe(90000);
  });

  it("lists the open instalments of every patient by due date", () => {
    const a = { id: "pa", nome: "A", plano: cenario([], 2, "2026-03-10", undefined, (p) => p) };
    const b = { id: "pb", nome: "B", plano: cenario([], 2, "2026-02-01", undefined, comPagamento(pag("g9", 500))) };
    const r = parcelasEmAberto([a, b] as never, "2026-02-15");
    expect(r.map((x) => [x.paciente.id, x.parcela.venc, x.parcela.status])).toEqual([
      ["pb", "2026-03-01", "aberta"],
      ["pa", "2026-03-10", "aberta"],
      ["pa", "2026-04-10", "aberta"],
    ]);
  });

  it("kept between saves, equals the whole list after each edit", () => {
    const com = (id: string, n: number, primeira: string, pago = 0): Paciente =>
      ({ id, nome: id, created: 1, plano: cenario([], n, primeira, undefined, pago ? comPagamento(pag(`g${id}`, pago)) : (p) => p) }) as Paciente;
    const pacientes: Record<string, Paciente> = { pa: com("pa", 2, "2026-03-10"), pb: com("pb", 3, "2026-03-10"), pc: { id: "pc", nome: "C", created: 1 } };
    const mudados: string[] = [];
    const kept = new ParcelasAbertas();
    const ver = (hoje = "2026-02-15") => {
      const e = { hoje, pacientes, versao: mudados.length, mudados: (desde: number) => mudados.slice(desde) };
      expect(kept.atualizar(e)).toEqual(parcelasEmAberto(Object.values(pacientes), hoje));
    };
    ver();
    const edicoes: [string, string, () => void][] = [
      // the same due dates as another patient's: the order must not depend on which was computed last
      ["a new patient with instalments", "pd", () => (pacientes.pd = com("pd", 2, "2026-03-10"))],
      ["a payment settles the first ones", "pb", () => (pacientes.pb = com("pb", 3, "2026-03-10", 400))],
      ["another schedule, earlier", "pa", () => (pacientes.pa = com("pa", 4, "2026-01-05"))],
      ["instalments for a patient without any", "pc", () => (pacientes.pc = com("pc", 1, "2026-02-20"))],
      ["everything paid", "pd", () => (pacientes.pd = com("pd", 2, "2026-03-10", 1000))],
      ["a patient deleted", "pb", () => delete pacientes.pb],
      ["a record saved unchanged", "pa", () => (pacientes.pa = { ...pacientes.pa! })],
    ];
    for (const [, id, editar] of edicoes) {
      editar();
      mudados.push(id);
      ver();
    }
    // a new day computes all again
    ver("2026-03-11");
  });
});
