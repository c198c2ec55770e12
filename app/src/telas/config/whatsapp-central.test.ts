import { describe, expect, it } from "vitest";

import { corpoLigar, modoCentral } from "./whatsapp-central";

describe("modoCentral", () => {
  it.each([
    ["sem resposta ainda", undefined, "lendo"],
    ["número próprio pronto, mesmo ligado", { aqui: false, proprio: true, ligado: true }, "proprio"],
    ["ligado aqui", { aqui: true, proprio: false, ligado: true }, "aqui"],
    ["ligado aqui com o serviço fora do ar", { aqui: true, proprio: false, erro: "sem rede" }, "aqui"],
    ["serviço fora do ar", { aqui: false, proprio: false, erro: "sem rede" }, "erro"],
    ["serviço sem o número", { aqui: false, proprio: false, ligado: false, disponivel: false }, "indisponivel"],
    ["ligado em outro computador", { aqui: false, proprio: false, ligado: true, disponivel: true }, "desligado"],
    ["desligado", { aqui: false, proprio: false, ligado: false, disponivel: true }, "desligado"],
  ])("%s", (_n, e, modo) => {
    expect(modoCentral(e)).toBe(modo);
  });
});

describe("corpoLigar", () => {
  const estado = { termos: "Os avisos da clínica saem pelo número do Tavik." };
  it("leva os termos que a página mostrou e os campos aparados", () => {
    expect(corpoLigar({ clinica: "  Sorriso ", tel: " 11 3333-4444 ", aceite: true }, estado)).toEqual({
      clinica: "Sorriso",
      tel: "11 3333-4444",
      aceite: true,
      termo: estado.termos,
    });
  });
  it.each([
    ["sem clínica", { clinica: " ", tel: "", aceite: true }, "Escreva o nome da clínica como os pacientes a conhecem."],
    ["sem aceite", { clinica: "Sorriso", tel: "", aceite: false }, "Para ligar, marque que leu e aceita os termos."],
  ])("%s", (_n, campos, erro) => {
    expect(corpoLigar(campos, estado)).toBe(erro);
  });
});
