import { describe, expect, it } from "vitest";

import { decidir, type Situacao } from "./regras";

const pacientes = [
  { id: "p1", nome: "Ana Souza" },
  { id: "p2", nome: "João Pedro da Silva" },
  { id: "p3", nome: "João Carlos" },
];
const livre: Situacao = { hoje: "2026-03-10", pacientes, recepcao: false, todasTelas: false, campoFocado: false, campoDaTela: false, botoes: [] };
const naFicha = (aba = "odonto", extra: Partial<Situacao> = {}): Situacao => ({ ...livre, ficha: { pid: "p1", aba }, pidDaFala: "p1", ...extra });

describe("decidir: the first rule that matches wins", () => {
  it.each<[string, Situacao, object]>([
    // 1: screens, tabs and commands come before everything, also on the perio tab and in a field
    ["Ir para a agenda", naFicha("perio", { campoFocado: true }), { regra: 1, tipo: "ir", destino: { tipo: "tela", aba: "agenda" } }],
    ["abrir anamnese", naFicha(), { regra: 1, tipo: "ir", destino: { tipo: "aba", aba: "anamnese" } }],
    ["anamnese", livre, { regra: 0, tipo: "nada" }], // a tab needs the chart
    ["mostrar os documentos", naFicha(), { regra: 1, tipo: "ir", destino: { tipo: "aba", aba: "docs" } }],
    ["vai para o periograma", naFicha(), { regra: 1, tipo: "ir", destino: { tipo: "aba", aba: "perio" } }],
    ["abrir o financeiro", naFicha(), { regra: 1, tipo: "ir", destino: { tipo: "tela", aba: "fin" } }],
    ["marcar Ana Souza amanhã às 10", naFicha("perio"), { regra: 1, tipo: "comando" }],
    ["recebi 150 da Ana no pix", { ...livre, recepcao: true }, { regra: 1, tipo: "comando" }],
    // 2: the periodontal chart takes the sentence before pausing or fields
    ["dente 16 vestibular 3 2 4", naFicha("perio", { campoFocado: true }), { regra: 2, tipo: "perio" }],
    ["desfazer", naFicha("perio"), { regra: 8, tipo: "desfazer" }],
    // 3: pausing, only without a chart; with one it is the chart's own pause
    ["pausar o ditado", livre, { regra: 3, tipo: "pausar" }],
    ["parar", naFicha(), { regra: 8, tipo: "pausar" }],
    // 4: buttons, found or not
    ["clicar em Salvar", { ...livre, botoes: ["Salvar", "Cancelar"] }, { regra: 4, tipo: "botao", nome: "salvar", achado: true }],
    ["botão imprimir", { ...livre, botoes: ["Salvar"] }, { regra: 4, tipo: "botao", nome: "imprimir", achado: false }],
    // 5: a patient's name at the start in the all-screens mode
    ["Ana Souza", { ...livre, todasTelas: true }, { regra: 5, tipo: "paciente", pid: "p1" }],
    ["João Pedro", { ...livre, todasTelas: true }, { regra: 5, tipo: "paciente", pid: "p2" }],
    ["João chegou", { ...livre, todasTelas: true }, { regra: 0, tipo: "nada" }], // two Joãos: no guess
    ["Ana Souza", livre, { regra: 0, tipo: "nada" }],
    // 6: the focused field, or the screen's field outside a chart and at the reception
    ["paciente chegou atrasado", { ...livre, campoFocado: true }, { regra: 6, tipo: "campo", desfazer: false }],
    ["desfazer", { ...livre, campoDaTela: true }, { regra: 6, tipo: "campo", desfazer: true }],
    ["dente 16 com cárie", naFicha("odonto", { campoFocado: true }), { regra: 6, tipo: "campo", desfazer: false }],
    ["observação", naFicha("odonto", { campoDaTela: true }), { regra: 8, tipo: "clinico" }], // in a chart only a focused field
    ["dente 16 com cárie", { ...naFicha(), recepcao: true, campoDaTela: true }, { regra: 6, tipo: "campo", desfazer: false }],
    // 7: the reception gets no clinical facts
    ["dente 16 com cárie", { ...naFicha(), recepcao: true }, { regra: 7, tipo: "recepcao" }],
    // 8: the open chart; a sentence said on another patient's chart is not applied
    ["dente 16 com cárie", naFicha(), { regra: 8, tipo: "clinico" }],
    ["dente 16 com cárie", naFicha("odonto", { pidDaFala: "p2" }), { regra: 8, tipo: "outro-paciente", pid: "p2" }],
    ["dente 16 com cárie", livre, { regra: 0, tipo: "nada" }],
  ])("%j", (frase, s, esperado) => expect(decidir(frase, s)).toMatchObject(esperado));
});
