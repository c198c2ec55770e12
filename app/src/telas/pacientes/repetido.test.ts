import { describe, expect, it } from "vitest";

import type { Paciente } from "../../registros/tipos-paciente";
import { cadastroRepetido, repetidoQueImpede } from "./repetido";

const CADASTRADOS: Paciente[] = [
  { id: "p1", nome: "Maria José Santos", tel: "(11) 98765-4321", cpf: "529.982.247-25" },
  { id: "p2", nome: "João Santos", tel: "(11) 98765-4321" },
];

describe("o cadastro repetido", () => {
  it.each([
    // the same CPF, typed another way, whatever the name
    ["Maria J. Santos", "", "52998224725", "Já existe um cadastro com este CPF: Maria José Santos. Procure o nome na lista."],
    // the same name (accents and case aside) with the same phone
    ["maria jose santos", "11 98765 4321", "", "Já existe um cadastro de Maria José Santos com este telefone. Procure o nome na lista."],
    // a family sharing a phone is not a repetition
    ["Ana Santos", "(11) 98765-4321", "", undefined],
    ["Maria José Santos", "", "", undefined],
    ["Maria José Santos", "(11) 90000-0000", "111.444.777-35", undefined],
    // a CPF of one repeated digit identifies nobody
    ["Maria J. Santos", "", "111.111.111-11", undefined],
  ])("%s, %s, %s", (nome, tel, cpf, esperado) => {
    expect(cadastroRepetido(CADASTRADOS, nome, tel, cpf)?.texto).toBe(esperado);
  });

  it.each([
    // the same name and birth date
    [[{ id: "p3", nome: "Lia Costa", nasc: "2001-02-03", tel: "(21) 91111-1111" }], "2001-02-03", { id: "p3", porCpf: false, texto: "Já existe um cadastro de Lia Costa com esta data de nascimento." }],
    [[{ id: "p3", nome: "Lia Costa", nasc: "2001-02-03" }], "2001-02-04", undefined],
    // nothing in the chart to tell them apart
    [[{ id: "p4", nome: "Lia Costa" }], "2001-02-04", { id: "p4", porCpf: false, texto: "Já existe um cadastro de Lia Costa, sem telefone, nascimento ou CPF para comparar." }],
  ])("by name and birth date: %j, %s", (cad, nasc, esperado) => {
    expect(cadastroRepetido(cad as Paciente[], "LIA COSTA", "", "", nasc)).toEqual(esperado);
  });

  // the agenda sheet's new patient has only a name and a phone; going on is chosen per patient
  it.each([
    [{ nome: "Maria José Santos", tel: "11 98765-4321" }, "", "p1"],
    [{ nome: "Maria José Santos", tel: "11 98765-4321" }, "p1", undefined],
    [{ nome: "João Santos", tel: "(11) 98765-4321" }, "p1", "p2"],
    [{ nome: "Ana Santos", tel: "(11) 98765-4321" }, "", undefined],
    // past the same CPF there is no going on
    [{ nome: "Maria J. Santos", tel: "", cpf: "529.982.247-25" }, "p1", "p1"],
  ])("stops %j unless %s was accepted", (novo, aceito, esperado) => {
    expect(repetidoQueImpede(CADASTRADOS, novo, aceito)?.id).toBe(esperado);
  });
});
