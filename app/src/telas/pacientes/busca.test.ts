import { describe, expect, it } from "vitest";

import type { Paciente } from "../../registros/tipos-paciente";
import { IndiceBusca, normalizarBusca } from "./busca";

const p = (id: string, nome: string, extra: Partial<Paciente> = {}): Paciente => ({ id, nome, ...extra });

const PACIENTES = [
  p("p1", "José Antônio Conceição", { tel: "(11) 98765-4321", cpf: "529.982.247-25" }),
  p("p2", "Maria da Silva", { tel: "+55 21 99888-7766" }),
  p("p3", "Mariana Souza", { respTel: "(31) 3222-1100", prontuario: "4412" }),
  p("p4", "Ângela Maria Özil", { tel: "11 3333-4444" }),
  p("p5", "JOÃO  pedro", {}),
];

describe("normalizarBusca", () => {
  it.each([
    ["José Antônio", "jose antonio"],
    ["  ÂNGELA--maria  Özil ", "angela maria ozil"],
    ["(11) 98765-4321", "11 98765 4321"],
    ["Conceição", "conceicao"],
    ["", ""],
  ])("%j → %j", (de, para) => expect(normalizarBusca(de)).toBe(para));
});

describe("IndiceBusca", () => {
  const indice = new IndiceBusca(PACIENTES);

  it.each([
    ["jose", ["p1"]],
    ["JOSÉ conc", ["p1"]],
    ["conceicao", ["p1"]],
    ["mari", ["p4", "p2", "p3"]],
    ["maria", ["p4", "p2", "p3"]],
    ["mariana", ["p3"]],
    ["maria silva", ["p2"]],
    ["silva maria", ["p2"]],
    ["ozil", ["p4"]],
    ["joao ped", ["p5"]],
    ["ana", []],
    ["98765", ["p1"]],
    ["(11) 98765-4321", ["p1"]],
    ["529.982", ["p1"]],
    ["3222", ["p3"]],
    ["4412", ["p3"]],
    ["maria 7766", ["p2"]],
    ["antonio 7766", []],
  ])("%j → %j", (q, ids) => expect(indice.buscar(q).ids).toEqual(ids));

  it("with nothing typed gives everyone in name order, up to the limit, and the total", () => {
    expect(indice.buscar("  ")).toEqual({ ids: ["p4", "p5", "p1", "p2", "p3"], total: 5 });
    expect(indice.buscar("", 2)).toEqual({ ids: ["p4", "p5"], total: 5 });
    expect(indice.buscar("mari", 1)).toEqual({ ids: ["p4"], total: 3 });
  });

  it("an edited record is seen by the next index; the unchanged ones are reused", () => {
    const editado = { ...PACIENTES[1]!, nome: "Maria da Silva Ramos" };
    const novo = new IndiceBusca([PACIENTES[0]!, editado, ...PACIENTES.slice(2)]);
    expect(novo.buscar("ramos").ids).toEqual(["p2"]);
    expect(indice.buscar("ramos").ids).toEqual([]);
  });

  it("answers a search among 20,000 patients from the index", () => {
    const muitos = Array.from({ length: 20000 }, (_, i) => p(`p${i}`, `Paciente ${i} ${i % 2 ? "Lima" : "Souza"}`));
    const grande = new IndiceBusca(muitos);
    expect(grande.tamanho).toBe(20000);
    expect(grande.buscar("lima").total).toBe(10000);
    expect(grande.buscar("paciente 1999 souza").ids).toEqual(["p19990", "p19992", "p19994", "p19996", "p19998"]);
    expect(grande.buscar("paciente 1999 lima").ids).toEqual(["p1999", "p19991", "p19993", "p19995", "p19997", "p19999"]);
  });

  it("made in slices answers as the one made at once, and gives nothing when stopped", async () => {
    let t = 0;
    const tarefas: (() => void)[] = [];
    const f = { agora: () => t++, depois: (g: () => void) => void tarefas.push(g) };
    const rodar = (): number => {
      let n = 0;
      for (let g; (g = tarefas.shift()); n++) g();
      return n;
    };
    const feito = IndiceBusca.emFatias(PACIENTES, f, () => true);
    expect(rodar()).toBeGreaterThan(1);
    const fatiado = (await feito)!;
    for (const q of ["", "mari", "maria silva", "98765", "joao ped", "ana"]) expect(fatiado.buscar(q)).toEqual(indice.buscar(q));
    let n = 0;
    const parado = IndiceBusca.emFatias(PACIENTES, f, () => ++n < 2);
    rodar();
    expect(await parado).toBeUndefined();
  });
});
