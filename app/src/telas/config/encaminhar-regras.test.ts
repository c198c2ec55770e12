import { describe, expect, it } from "vitest";

import { corpoDoCartao, erroDoCartao, lerEstadoEnc } from "./encaminhar-regras";

describe("cartões de encaminhamento", () => {
  it("confere o nome e o WhatsApp", () => {
    const casos: [string, string, string][] = [
      ["Bi", "", "Informe o nome do colega."],
      ["  Bia  ", "", ""],
      ["Bia", "(81) 99999-0000", ""],
      ["Bia", "81 9999-0000", ""],
      ["Bia", "+55 81 99999-0000", ""],
      ["Bia", "9999-0000", "WhatsApp com DDD, por exemplo (81) 99999-0000."],
      ["Bia", "x", "WhatsApp com DDD, por exemplo (81) 99999-0000."],
    ];
    for (const [c, t, e] of casos) expect(erroDoCartao(c, t), `${c} ${t}`).toBe(e);
  });

  it("monta o cartão com a clínica", () => {
    const perfil = { clinica: "Clínica Sorriso", cidade: "Recife - PE", tel: "(81) 3333-4444", logo: "javascript:x" };
    expect(corpoDoCartao(" Bia ", "", true, perfil, "Dra. Ana · CRO 123", "ID")).toEqual({
      colega: "Bia",
      tel: "",
      avisar: true,
      clinica: { nome: "Clínica Sorriso", sub: "Recife - PE · (81) 3333-4444", logo: "" },
      dentista: "Dra. Ana · CRO 123",
      area: true,
      id: "ID",
    });
    expect(corpoDoCartao("Bia", "", false, {}, "Dra. Ana").clinica).toEqual({ nome: "Dra. Ana", sub: "", logo: "" });
  });

  it("lê o estado do programa", () => {
    const e = lerEstadoEnc({
      conta: true,
      links: [{ id: "a", colega: "Bia", estado: "ativo", n: 2, link: "L", aceitePend: { tel: "11", em: "x" } }, "lixo"],
      avisos: null,
    });
    expect(e.conta).toBe(true);
    expect(e.links).toHaveLength(1);
    expect(e.links[0]!.aceitePend).toEqual({ tel: "11", nome: "", em: "x" });
    expect(e.links[0]!.aceite).toBeUndefined();
    expect(e.avisos).toEqual([]);
    expect(lerEstadoEnc(undefined)).toEqual({ conta: false, links: [], avisos: [] });
  });
});
