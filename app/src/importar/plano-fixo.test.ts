// A whole import of one Windows-1252 export, from its bytes to the records saved, held against
// what this path gave before it was made faster (but for the two rows that complete one patient,
// which gave two completions, the second undoing the first): the plan and records must not move.
import { describe, expect, it } from "vitest";

import type { Paciente } from "../registros/tipos-paciente";
import { impPreparar } from "./campos";
import { impLerArquivo, type MeiosLeitura } from "./ler";
import { impLinha } from "./linha";
import { impImportar, impPlano } from "./plano";

const semZip: MeiosLeitura = { unzipSync: () => ({}), xml: () => null, html: () => null as unknown as Document };

// registered: a CPF, accented names, a name shared by two, a phone only, an invalid CPF kept
const cadastrados: Paciente[] = [
  { id: "p1", nome: "José da Conceição", created: 1, cpf: "529.982.247-25", nasc: "1970-05-01" },
  { id: "p2", nome: "Mária Souza", created: 2, tel: "(11) 98888-7777" },
  { id: "p3", nome: "Ana Lima", created: 3, nasc: "1980-01-01" },
  { id: "p4", nome: "Ana Lima", created: 4 },
  { id: "p5", nome: "Ênio Bastos", created: 5, cpf: "123.456.789-00", email: "" },
  { id: "p6", nome: "Luís Gonçalves", created: 6, cpf: "111.444.777-35", obs: "já tem nota" },
];

const LINHAS = [
  "Relatório de pacientes, unidade Centro",
  "Código;Nome do paciente;CPF;Celular;Data de nascimento;E-mail;Sexo;Observações",
  // same CPF as José, another name and spelling: completes him
  "1;JOSE DA CONCEICAO;52998224725;(11) 97777-1111;01/05/1970;jose@ex.com;M;",
  // names differing by accent and case
  "2;maria souza;;11 98888-7777;;maria@ex.com;F;",
  "3;MÁRIA  SOUZA;;;12/12/1999;;;",
  // two rows with one CPF: the second fills the first
  "4;Caio Reis;111.222.333-96;;;;;",
  "5;Caio R.;111.222.333-96;(21) 3333-4444;;caio@ex.com;;\"alérgico; dipirona\"",
  // an invalid CPF does not identify: same name, other birth date, a new patient
  "6;Ênio Bastos;123.456.789-00;;02/02/1990;;;",
  // matched to the same registered patient as the row above: one completion with both rows' fields
  "7;enio bastos;;;;enio@ex.com;;",
  // a CPF of one digit repeated, and a short one padded with zeros
  "8;Ana Lima;111.111.111-11;;01/01/1980;;;",
  "9;Ana Lima;;;;;;",
  "10;Luís Gonçalves;1114447735;;;luis@ex.com;;obs nova",
  "11;Bruno Éden;;;31/02/2001;bruno@ex.com;;",
  "12;-;;;;;;",
  "13;Çécile Ñúñez;;55 11 91234-5678;1985-07-30;;feminino;",
  "14;ÇÉCILE ÑÚÑEZ;;;;cecile@ex.com;;",
];

function bytesW1252(t: string): Uint8Array {
  // every character here is within Latin-1, where Windows-1252 agrees
  return Uint8Array.from(t, (c) => c.charCodeAt(0));
}

describe("the import of a file, bytes to saved records", () => {
  it("plans and saves exactly what it did", () => {
    const lido = impLerArquivo("pacientes.csv", bytesW1252(LINHAS.join("\r\n") + "\r\n"), semZip);
    if (!lido.ok) throw new Error(lido.erro);
    const t = impPreparar(lido.tabelas[0]!);
    const linhas = t.dados.map(impLinha(t.cab, t.mapa, { hoje: "2026-12-15", guardarResto: true })).filter((x) => x !== null);
    const plano = impPlano(linhas, cadastrados);
    let semente = 0;
    const r = impImportar(plano, Object.fromEntries(cadastrados.map((p) => [p.id, p])), {}, {
      agora: Date.UTC(2026, 11, 15, 15), aleatorio: () => (semente = (semente * 9301 + 49297) % 233280) / 233280, sis: "Sistema X", arq: "pacientes.csv",
    });
    expect(JSON.stringify({ plano, r }, null, 1)).toMatchInlineSnapshot(`
      "{
       "plano": {
        "novos": [
         {
          "nome": "Mária Souza",
          "nasc": "1999-12-12",
          "prontuario": "3"
         },
         {
          "nome": "Caio Reis",
          "cpf": "111.222.333-96",
          "prontuario": "4",
          "tel": "(21) 3333-4444",
          "email": "caio@ex.com",
          "obs": "alérgico; dipirona"
         },
         {
          "nome": "Luís Gonçalves",
          "cpf": "011.144.477-35",
          "email": "luis@ex.com",
          "prontuario": "10",
          "obs": "obs nova"
         },
         {
          "nome": "Bruno Éden",
          "email": "bruno@ex.com",
          "prontuario": "11"
         },
         {
          "nome": "Çécile Ñúñez",
          "nasc": "1985-07-30",
          "sexo": "Feminino",
          "tel": "(11) 91234-5678",
          "prontuario": "13"
         },
         {
          "nome": "Çécile Ñúñez",
          "email": "cecile@ex.com",
          "prontuario": "14"
         }
        ],
        "comp": [
         {
          "id": "p1",
          "campos": {
           "sexo": "Masculino",
           "tel": "(11) 97777-1111",
           "email": "jose@ex.com",
           "prontuario": "1"
          }
         },
         {
          "id": "p2",
          "campos": {
           "sexo": "Feminino",
           "email": "maria@ex.com",
           "prontuario": "2"
          }
         },
         {
          "id": "p5",
          "campos": {
           "nasc": "1990-02-02",
           "prontuario": "6",
           "email": "enio@ex.com"
          }
         },
         {
          "id": "p3",
          "campos": {
           "cpf": "111.111.111-11",
           "prontuario": "8"
          }
         },
         {
          "id": "p4",
          "campos": {
           "prontuario": "9"
          }
         }
        ],
        "presentes": 0,
        "fora": [
         {
          "nome": "Caio R.",
          "motivo": "repete Caio Reis no arquivo (mesmo CPF)"
         },
         {
          "nome": "Jose da Conceicao",
          "motivo": "completa o cadastro de José da Conceição (mesmo CPF)"
         },
         {
          "nome": "Maria Souza",
          "motivo": "completa o cadastro de Mária Souza (mesmo nome)"
         },
         {
          "nome": "Ênio Bastos",
          "motivo": "completa o cadastro de Ênio Bastos (mesmo nome)"
         },
         {
          "nome": "Enio Bastos",
          "motivo": "completa o cadastro de Ênio Bastos (mesmo nome)"
         },
         {
          "nome": "Ana Lima",
          "motivo": "completa o cadastro de Ana Lima (mesmo nome)"
         },
         {
          "nome": "Ana Lima",
          "motivo": "completa o cadastro de Ana Lima (mesmo nome)"
         }
        ],
        "hist": {
         "agenda": [],
         "parcelas": [],
         "evol": []
        }
       },
       "r": {
        "texto": "Trazido de Sistema X: 6 pacientes novos e 5 cadastros completados.",
        "pacientes": [
         {
          "nome": "Mária Souza",
          "nasc": "1999-12-12",
          "prontuario": "3",
          "id": "pmxotvmo0pjess",
          "created": 1797346800000,
          "origem": "importacao",
          "imp": "impmxotvmo07lvee"
         },
         {
          "nome": "Caio Reis",
          "cpf": "111.222.333-96",
          "prontuario": "4",
          "tel": "(21) 3333-4444",
          "email": "caio@ex.com",
          "obs": "alérgico; dipirona",
          "id": "pmxotvmo1jom77",
          "created": 1797346800001,
          "origem": "importacao",
          "imp": "impmxotvmo07lvee"
         },
         {
          "nome": "Luís Gonçalves",
          "cpf": "011.144.477-35",
          "email": "luis@ex.com",
          "prontuario": "10",
          "obs": "obs nova",
          "id": "pmxotvmo2qlhll",
          "created": 1797346800002,
          "origem": "importacao",
          "imp": "impmxotvmo07lvee"
         },
         {
          "nome": "Bruno Éden",
          "email": "bruno@ex.com",
          "prontuario": "11",
          "id": "pmxotvmo3ti100",
          "created": 1797346800003,
          "origem": "importacao",
          "imp": "impmxotvmo07lvee"
         },
         {
          "nome": "Çécile Ñúñez",
          "nasc": "1985-07-30",
          "sexo": "Feminino",
          "tel": "(11) 91234-5678",
          "prontuario": "13",
          "id": "pmxotvmo42a8ee",
          "created": 1797346800004,
          "origem": "importacao",
          "imp": "impmxotvmo07lvee"
         },
         {
          "nome": "Çécile Ñúñez",
          "email": "cecile@ex.com",
          "prontuario": "14",
          "id": "pmxotvmo5di3ss",
          "created": 1797346800005,
          "origem": "importacao",
          "imp": "impmxotvmo07lvee"
         },
         {
          "id": "p1",
          "nome": "José da Conceição",
          "created": 1,
          "cpf": "529.982.247-25",
          "nasc": "1970-05-01",
          "sexo": "Masculino",
          "tel": "(11) 97777-1111",
          "email": "jose@ex.com",
          "prontuario": "1"
         },
         {
          "id": "p2",
          "nome": "Mária Souza",
          "created": 2,
          "tel": "(11) 98888-7777",
          "sexo": "Feminino",
          "email": "maria@ex.com",
          "prontuario": "2"
         },
         {
          "id": "p5",
          "nome": "Ênio Bastos",
          "created": 5,
          "cpf": "123.456.789-00",
          "email": "enio@ex.com",
          "nasc": "1990-02-02",
          "prontuario": "6"
         },
         {
          "id": "p3",
          "nome": "Ana Lima",
          "created": 3,
          "nasc": "1980-01-01",
          "cpf": "111.111.111-11",
          "prontuario": "8"
         },
         {
          "id": "p4",
          "nome": "Ana Lima",
          "created": 4,
          "prontuario": "9"
         }
        ],
        "appts": [],
        "registro": {
         "id": "impmxotvmo07lvee",
         "sis": "Sistema X",
         "arq": "pacientes.csv",
         "em": "2026-12-15T12:00",
         "novos": 6,
         "completados": 5,
         "criados": [
          "pmxotvmo0pjess",
          "pmxotvmo1jom77",
          "pmxotvmo2qlhll",
          "pmxotvmo3ti100",
          "pmxotvmo42a8ee",
          "pmxotvmo5di3ss"
         ],
         "comp": [
          {
           "id": "p1",
           "campos": [
            "sexo",
            "tel",
            "email",
            "prontuario"
           ]
          },
          {
           "id": "p2",
           "campos": [
            "sexo",
            "email",
            "prontuario"
           ]
          },
          {
           "id": "p5",
           "campos": [
            "nasc",
            "prontuario",
            "email"
           ]
          },
          {
           "id": "p3",
           "campos": [
            "cpf",
            "prontuario"
           ]
          },
          {
           "id": "p4",
           "campos": [
            "prontuario"
           ]
          }
         ],
         "nAg": 0,
         "nParc": 0,
         "nEvol": 0,
         "agendas": [],
         "comHist": []
        }
       }
      }"
    `);
  });
});
