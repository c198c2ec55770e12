import { describe, expect, it } from "vitest";

import { corrigir, juntarDentes, trocaDeUmaPalavra } from "./texto";

describe("juntarDentes", () => {
  it.each([
    ["dente um seis com cárie", "dente 16 com cárie"],
    ["Dente 1 6, canal MV", "Dente 16, canal MV"],
    ["dentes um seis e um sete", "dentes 16 e 17"],
    ["dentes 1 6, 4 7 e 3 6 com cárie", "dentes 16, 47 e 36 com cárie"],
    ["elemento cinco cinco", "elemento 55"],
    ["dente quatro seis.", "dente 46."],
    ["dente 16 com 2 3 milímetros", "dente 16 com 2 3 milímetros"], // a tooth list ends at other words
    ["dois três canais", "dois três canais"], // no tooth word before
    ["dente nove um", "dente nove um"], // not a tooth
    ["dente seis seis", "dente seis seis"], // deciduous 66 does not exist
    ["dente 16", "dente 16"],
  ])("%j → %j", (de, para) => expect(juntarDentes(de)).toBe(para));
});

describe("corrigir", () => {
  const c = { molibilidade: "mobilidade", "hipoclorido de sódio": "hipoclorito de sódio", "canal mv": "canal MV" };
  it.each([
    ["Molibilidade grau dois", "Mobilidade grau dois"],
    ["irrigação com hipoclorido de sódio", "irrigação com hipoclorito de sódio"],
    ["canal mv com 21", "canal MV com 21"],
    ["molibilidades", "molibilidades"], // whole words only
    ["sem nada a corrigir", "sem nada a corrigir"],
  ])("%j → %j", (de, para) => expect(corrigir(de, c)).toBe(para));
  it("leaves the text as it is without corrections", () => expect(corrigir("a.b", {})).toBe("a.b"));
});

describe("trocaDeUmaPalavra", () => {
  it.each([
    ["dente com molibilidade grau 2", "dente com mobilidade grau 2", { de: "molibilidade", para: "mobilidade" }],
    ["irrigação com hipoclorido.", "irrigação com hipoclorito.", { de: "hipoclorido", para: "hipoclorito" }],
    ["sem mudança", "sem mudança", undefined],
    ["Sem mudança", "sem mudança", undefined], // only the case changed
    ["duas palavras trocadas aqui", "duas letras mudadas aqui", undefined],
    ["uma palavra", "uma palavra a mais", undefined],
  ])("%j → %j", (a, b, r) => expect(trocaDeUmaPalavra(a, b)).toEqual(r));
});
