import { describe, expect, it } from "vitest";

import { ABAS } from "../casca/navegacao";
import { ABAS_PACIENTE } from "../telas/paciente/abas";
import { comandoDe, destinoDe, diaDe, horaDe, valorDe } from "./comandos";
import { novoPerio } from "../telas/paciente/perio-contas";
import { aplicarPerio, lerPerio, perioSemMudanca } from "./perio";

const pacientes = [
  { id: "p1", nome: "Ana Souza" },
  { id: "p2", nome: "João Pedro da Silva" },
];
const HOJE = "2026-03-10"; // a Tuesday

describe("comandoDe", () => {
  it.each([
    ["Marcar Ana Souza amanhã às 10 para restauração no dente 16", { tipo: "marcar", pid: "p1", proc: "Restauração", data: "2026-03-11", hora: "10:00", dente: "16" }],
    ["agendar canal do João Pedro na sexta às duas e meia", { tipo: "marcar", pid: "p2", proc: "Tratamento endodôntico", data: "2026-03-13", hora: "14:30" }],
    ["encaixa a Ana hoje 16h30", { tipo: "marcar", pid: "p1", data: "2026-03-10", hora: "16:30" }],
    ["remarcar João Pedro da Silva dia 5 às 9", { tipo: "marcar", pid: "p2", data: "2026-04-05", hora: "09:00" }],
    ["bota a Ana na terça", { tipo: "marcar", pid: "p1", data: "2026-03-17" }],
    ["Novo paciente Maria das Dores Lima", { tipo: "novo-paciente", nome: "Maria das Dores Lima" }],
    ["Recebi 250 reais da Ana no cartão de crédito", { tipo: "recebi", pid: "p1", valor: 250, forma: "Crédito" }],
    ["O João Pedro pagou R$ 1.200,50 no pix", { tipo: "recebi", pid: "p2", valor: 1200.5, forma: "Pix" }],
    ["pagamento em dinheiro 80", { tipo: "recebi", valor: 80, forma: "Dinheiro" }],
    ["Despesa de 300 reais com material", { tipo: "despesa", valor: 300, descricao: "Material", categoria: "Material" }],
    ["paguei o aluguel 2.500", { tipo: "despesa", valor: 2500, descricao: "Aluguel", categoria: "Aluguel" }],
    ["gastei 45,90 com internet", { tipo: "despesa", valor: 45.9, descricao: "Internet", categoria: "Contas (luz, água, internet)" }],
    ["conta de luz 180", { tipo: "despesa", valor: 180, descricao: "Conta de luz", categoria: "Contas (luz, água, internet)" }],
  ])("%j", (frase, esperado) => expect(comandoDe(frase, HOJE, pacientes)).toEqual(esperado));
  it.each(["dente 16 com cárie", "Ana Souza", "colocar no plano coroa no 16"])("%j is no command", (f) =>
    expect(comandoDe(f, HOJE, pacientes)).toBeUndefined(),
  );
  it.each([
    ["hoje", HOJE],
    ["depois de amanhã", "2026-03-12"],
    ["na terça-feira", "2026-03-17"], // the same weekday is next week
    ["no domingo", "2026-03-15"],
    ["dia 25", "2026-03-25"],
    ["dia 3", "2026-04-03"],
    ["em 2/1", "2027-01-02"],
    ["sem dia", undefined],
  ])("diaDe(%j)", (t, d) => expect(diaDe(t, HOJE)).toBe(d));
  it.each([
    ["às 10", "10:00"],
    ["às 2 da tarde", "14:00"],
    ["às 8 e 15", "08:15"],
    ["às 14:45", "14:45"],
    ["ao meio-dia", "12:00"],
    ["às 25", undefined],
    ["sem hora", undefined],
  ])("horaDe(%j)", (t, h) => expect(horaDe(t)).toBe(h));
  it.each([
    ["R$ 1.200,50", 1200.5],
    ["150 reais", 150],
    ["nada", undefined],
  ])("valorDe(%j)", (t, v) => expect(valorDe(t)).toBe(v));
});

describe("destinoDe", () => {
  // what the user reads on the page is what they say
  it.each(ABAS.map((a) => [a.rotulo, a.id]))("ir para %j → screen %j", (rotulo, id) =>
    expect(destinoDe(`ir para ${rotulo}`, false)).toEqual({ tipo: "tela", aba: id }),
  );
  it.each(ABAS_PACIENTE.map((a) => [a.rotulo, a.id]))("abrir %j → chart tab %j", (rotulo, id) =>
    expect(destinoDe(`abrir ${rotulo}`, true)).toEqual({ tipo: "aba", aba: id }),
  );
  it("a sentence that only mentions a screen is no move", () => expect(destinoDe("agenda o João amanhã", false)).toBeUndefined());
});

describe("lerPerio", () => {
  it.each([
    ["dente 16 vestibular 3 2 4, palatina 2 2 5, sangramento vestibular", "16", [
      { k: "ps", i: 0, v: 3 }, { k: "ps", i: 1, v: 2 }, { k: "ps", i: 2, v: 4 },
      { k: "ps", i: 3, v: 2 }, { k: "ps", i: 4, v: 2 }, { k: "ps", i: 5, v: 5 },
      { k: "sg", i: 0, v: 1 }, { k: "sg", i: 1, v: 1 }, { k: "sg", i: 2, v: 1 },
    ]],
    ["dente 36 mobilidade grau dois, furca grau 2", "36", [{ k: "mob", v: "2" }, { k: "fu", v: "II" }]],
    ["dente 48 ausente", "48", [{ k: "aus", v: true }]],
  ])("%j", (frase, dente, campos) => expect(lerPerio(frase)).toEqual({ dente, campos }));
  it.each([
    ["vestibular 3 2 4", "Diga o número do dente."],
    ["dente 16 vestibular 3 25 4", "acima de 20 mm"],
    ["dente 16 tudo bem", "Não reconheci"],
  ])("%j is refused", (frase, motivo) => expect(lerPerio(frase).recusa).toContain(motivo));
});

describe("aplicarPerio", () => {
  it("fills the tooth and the undo gives the tooth back as it was", () => {
    const ch = novoPerio("pe1", "2026-03-10", undefined);
    ch.d["17"] = { ps: [2, 2, 2, null, null, null], mg: [null, null, null, null, null, null], sg: [0, 0, 0, 0, 0, 0], su: [0, 0, 0, 0, 0, 0], fu: "", mob: "", aus: false };
    const l = lerPerio("dente 16 vestibular 3 2 4, mobilidade 1");
    const { perio, antes } = aplicarPerio(ch, l);
    expect(perio.d["16"]!.ps).toEqual([3, 2, 4, null, null, null]);
    expect(perio.d["16"]!.mob).toBe("1");
    expect(perio.d["17"]).toEqual(ch.d["17"]);
    expect(perioSemMudanca(perio, "16", antes)).toEqual(ch);
    // a tooth that had measures keeps them after the undo
    const l17 = lerPerio("dente 17 palatina 5 5 5");
    const r = aplicarPerio(ch, l17);
    expect(r.perio.d["17"]!.ps).toEqual([2, 2, 2, 5, 5, 5]);
    expect(perioSemMudanca(r.perio, "17", r.antes)).toEqual(ch);
  });
});
