import { describe, expect, it } from "vitest";

import { DIA, parteValida, situacaoSinc, textoApagado, travaAoVoltar } from "./prazos";

const agora = Date.UTC(2026, 5, 15, 12);
const MIN = 60_000;

describe("prazos do celular", () => {
  it.each([
    [undefined, false],
    [agora - 5 * MIN, false],
    [agora - 5 * MIN - 1, true],
    [agora - 6 * MIN, true],
  ])("oculta desde %s trava: %s", (desde, trava) => {
    expect(travaAoVoltar(desde, agora)).toBe(trava);
  });

  it.each([
    [undefined, { tipo: "ok" }],
    [agora - 19 * DIA - 23 * 60 * MIN, { tipo: "ok" }],
    [agora - 20 * DIA, { tipo: "aviso", dias: 20 }],
    [agora - 21 * DIA, { tipo: "aviso", dias: 21 }],
    [agora - 30 * DIA, { tipo: "aviso", dias: 30 }],
    [agora - 30 * DIA - 1, { tipo: "apagar", dias: 30 }],
    [agora - 31 * DIA, { tipo: "apagar", dias: 31 }],
  ])("última sincronização %s", (ult, esperado) => {
    expect(situacaoSinc(ult, agora)).toEqual(esperado);
  });

  it.each([
    [undefined, false],
    [agora - 6 * DIA, true],
    [agora - 7 * DIA + 1, true],
    [agora - 7 * DIA, false],
    [agora - 8 * DIA, false],
    // a confirmation "in the future" (the clock was moved back) is not trusted
    [agora + DIA, false],
  ])("parte confirmada em %s vale: %s", (conf, vale) => {
    expect(parteValida(conf, agora)).toBe(vale);
  });

  it("o texto do apagamento conta o que se perdeu", () => {
    expect(textoApagado(31, 0)).toBe(
      "Por segurança, o Tavik apagou os dados deste celular porque ele ficou 31 dias sem sincronizar. Com internet, eles voltam.",
    );
    expect(textoApagado(31, 1)).toMatch(/voltam\. 1 mudança feita aqui ainda não tinha sido enviada e se perdeu\.$/);
    expect(textoApagado(40, 3)).toMatch(/40 dias.*voltam\. 3 mudanças feitas aqui ainda não tinham sido enviadas e se perderam\.$/);
  });
});
