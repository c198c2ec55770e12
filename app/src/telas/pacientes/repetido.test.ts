import { describe, expect, it } from "vitest";

import type { Paciente } from "../../registros/tipos-paciente";
import { cadastroRepetido } from "./repetido";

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
  ])("%s, %s, %s", (nome, tel, cpf, esperado) => {
    expect(cadastroRepetido(CADASTRADOS, nome, tel, cpf)).toBe(esperado);
  });
});
