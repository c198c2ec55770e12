import { expect, it } from "vitest";

import { conteudoRecibo } from "./recibo";

it("writes the amount in figures and in words, for the guardian who paid", () => {
  const p = { id: "p1", nome: "Ana Lima", respNome: "Marta Lima", respCpf: "11144477735", plano: { itens: [{ id: "i1", proc: "Restauração", dente: "16", valor: 1200.5, status: "aprovado" as const }] } };
  const c = conteudoRecibo(p, { id: "g1", data: "2026-12-16", valor: 1200.5, forma: "Pix" }, undefined, { id: "perfil", cidade: "Recife - PE" });
  expect(c.subtitulo).toBe("R$\u00a01.200,50");
  expect(c.blocos[0]).toEqual({
    t: "par",
    texto:
      "Recebi de Marta Lima, CPF 111.444.777-35, a quantia de R$\u00a01.200,50 (mil e duzentos reais e cinquenta centavos), paga em 16/12/2026 (Pix), referente a Restauração (dente 16) de Ana Lima.",
  });
});
