import { describe, expect, it } from "vitest";

import { fontesLigadas, planejar } from "./programas";

describe("imaging programs poll", () => {
  it("turns on only the programs whose record says on", () => {
    expect(fontesLigadas({ sopro: { on: true }, nanopix: { on: false }, alliage: { on: "sim" } })).toEqual(["sopro"]);
    expect(fontesLigadas({})).toEqual([]);
  });

  const resposta = {
    pacientes: {
      "1": { nome: "Ana Souza", nasc: "1990-01-01" },
      "2": { nome: "João Lima", nasc: "1975-07-20", cpf: "52998224725" },
      "3": { nome: "Ninguém", nasc: "2000-01-01" },
    },
    imagens: [
      { chave: "np:a", fonte: "nanopix", pac: "1" },
      { chave: "np:b", fonte: "nanopix", pac: "1" },
      { chave: "np:b", fonte: "nanopix", pac: "1" },
      { chave: "np:c", fonte: "nanopix", pac: "2" },
      { chave: "np:d", fonte: "nanopix", pac: "2" },
      { chave: "np:e", fonte: "nanopix", pac: "3" },
      { chave: "np:f", fonte: "nanopix" },
    ],
  };
  const pacientes = {
    pA: { nome: "Ana Souza", nasc: "1990-01-01" },
    pJ: { nome: "Joao Lima", cpf: "529.982.247-25" },
    pJ2: { nome: "João Lima", nasc: "1975-07-20", cpf: "11144477735" },
  };

  it("copies linked patients' new images once and offers the others with their matches", () => {
    const r = planejar(resposta, { pA: "1" }, new Set(["np:a"]), pacientes);
    expect(r.copiar.map((c) => [c.pacId, c.imagem.chave])).toEqual([["pA", "np:b"]]);
    expect(r.oferecer).toEqual([
      { pac: "2", dados: resposta.pacientes["2"], candidatos: ["pJ"] },
      { pac: "3", dados: resposta.pacientes["3"], candidatos: [] },
    ]);
  });

  it("takes nothing twice on the next poll", () => {
    const primeira = planejar(resposta, { pA: "1", pJ: "2" }, new Set(), pacientes);
    expect(primeira.copiar.map((c) => c.imagem.chave)).toEqual(["np:a", "np:b", "np:c", "np:d"]);
    const tem = new Set(primeira.copiar.map((c) => c.imagem.chave));
    expect(planejar(resposta, { pA: "1", pJ: "2" }, tem, pacientes).copiar).toEqual([]);
  });

  it("reads SOPRO Imaging's numbered patients with the surname apart", () => {
    const sopro = {
      pacientes: { "5": { nome: "Ana", sobrenome: "Souza", nasc: "1990-01-01" } },
      imagens: [{ chave: "b956b120fcf61ca4b87e", fonte: "sopro", pac: 5 }],
    };
    expect(planejar(sopro, {}, new Set(), pacientes).oferecer).toEqual([{ pac: "5", dados: sopro.pacientes["5"], candidatos: ["pA"] }]);
    expect(planejar(sopro, { pA: "5" }, new Set(), pacientes).copiar.map((c) => c.pacId)).toEqual(["pA"]);
  });
});
