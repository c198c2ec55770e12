import { describe, expect, it } from "vitest";

import { conferirLegenda, contarLegenda, legendaTemDadoDoPaciente, limitesLegenda, temDesconto, temForaDaOdontologia } from "./legenda";
import { REGRAS_LEGENDA } from "./palavras";

// rule id → captions it must catch, near misses it must leave alone
const CASOS: [string, string[], string[]][] = [
  ["garantido", ["Resultado GARANTIDO!", "Garantia de sorriso bonito", "garantimos seu conforto"], ["Guardamos a radiografia na garagem digital"]],
  ["semDor", ["Canal sem dor", "Tratamento indolor", "Não dói nada"], ["Canal com conforto", "Tratamos a dor de dente"]],
  ["superlativo", ["O melhor dentista da cidade", "Tratamento exclusivo", "Resultado lindíssimo", "A única clínica com isso"], ["O sorriso melhora a cada sessão", "Canal em sessão única"]],
  ["cem", ["Eficácia de 100%", "100 % seguro", "cem por cento natural"], ["Atendemos há 100 anos", "10% dos casos"]],
  ["cura", ["Cura da periodontite", "Um sorriso para sempre", "Nunca mais sinta sensibilidade"], ["Troca do curativo na segunda sessão", "Sempre com acompanhamento"]],
  ["sensacionalismo", ["Um milagre!", "Resultado incrível", "Transformação impressionante"], ["Tomamos a impressão do arco", "Caso clínico de lesão periapical"]],
  ["gratis", ["Avaliação grátis", "Consulta gratuita", "Promoção de clareamento", "50% de desconto"], ["Graças ao acompanhamento", "Ofertamos-lhe atenção"]],
  ["preco", ["Por apenas R$ 99,90", "Em até 10x sem juros", "Aceitamos Pix e cartão", "Preço especial"], ["Preciso de uma revisão", "Escove os dentes 3x ao dia", "Parceria com a faculdade"]],
  ["sorteio", ["Sorteio de um clareamento", "Ganhe um brinde", "Concorra a um kit"], ["Boa sorte na prova", "Ganhamos experiência"]],
  ["urgencia", ["Últimas vagas!", "Só hoje", "Agende já", "Aproveite"], ["Marque sua avaliação", "Agende quando puder"]],
  ["popular", ["Clareamento popular"], ["Saúde bucal da população"]],
  ["especialista", ["Especialista em implantes", "Clínica especializada"], ["Atendimento especial para crianças"]],
  ["antesDepois", ["Antes e depois do clareamento", "ANTES/DEPOIS", "antes x depois"], ["Antes do tratamento a dor era forte", "Depois do canal, a coroa"]],
  ["colega", ["Diferente dos outros dentistas", "Melhor que outras clínicas", "Canal mal feito por outro"], ["Outros cuidados depois da extração", "O outro dente ficou bem"]],
  ["imediato", ["Sem riscos", "Resultado imediato", "Sorriso novo em 1 dia"], ["Explicamos os riscos do tratamento", "Sorriso novo depois de um mês"]],
];

describe("caption check", () => {
  it("has the 15 rules, each with label, suggestion and rule cited", () => {
    expect(REGRAS_LEGENDA).toHaveLength(15);
    for (const r of REGRAS_LEGENDA) expect(r.rotulo && r.sugestao && r.regra && r.termos.length).toBeTruthy();
    expect(new Set(CASOS.map((c) => c[0]))).toEqual(new Set(REGRAS_LEGENDA.map((r) => r.id)));
  });

  describe.each(CASOS)("%s", (id, pega, deixa) => {
    it.each(pega)("catches %j", (t) => expect(conferirLegenda(t).map((a) => a.id)).toContain(id));
    it.each(deixa)("leaves %j alone", (t) => expect(conferirLegenda(t).map((a) => a.id)).not.toContain(id));
  });

  it("answers the label, suggestion, rule and the matched entry", () => {
    expect(conferirLegenda("Canal SEM DOR")).toEqual([
      { id: "semDor", rotulo: "sem dor", sugestao: "“com anestesia” ou “com conforto”", regra: "Res. 196, art. 2º, § 1º", termo: "sem dor" },
    ]);
    expect(conferirLegenda("Canal com conforto e anestesia, com acompanhamento.")).toEqual([]);
  });

  it.each([
    ["Desconto de 20% no clareamento", true, false],
    ["Clareamento com 30% off", true, false],
    ["Fazemos rinoplastia e lipoaspiração", false, true],
    ["Harmonização orofacial com toxina", false, false],
  ])("%j: discount %s, outside dentistry %s", (t, desc, fora) => {
    expect(temDesconto(t)).toBe(desc);
    expect(temForaDaOdontologia(t)).toBe(fora);
  });
});

describe("Instagram's limits", () => {
  const tags = (n: number) => Array.from({ length: n }, (_, i) => `#tag${i}`).join(" ");
  const mencoes = (n: number) => Array.from({ length: n }, (_, i) => `@perfil_${i}`).join(" ");
  it.each([
    ["a".repeat(2200), 0],
    ["a".repeat(2201), 1],
    ["😀".repeat(2200), 0],
    [tags(30), 0],
    [tags(31), 1],
    [mencoes(20), 0],
    [mencoes(21), 1],
    [`${tags(31)} ${mencoes(21)}`, 2],
  ])("%#: %i refusals", (t, n) => expect(limitesLegenda(t)).toHaveLength(n));

  it("says what is over", () => {
    expect(limitesLegenda("x".repeat(2201))).toEqual(["A legenda tem 2201 caracteres: o Instagram aceita até 2.200."]);
    expect(limitesLegenda(tags(31))).toEqual(["A legenda tem 31 hashtags: o Instagram aceita até 30."]);
    expect(limitesLegenda(mencoes(21))).toEqual(["A legenda tem 21 menções: o Instagram aceita até 20."]);
  });

  it("counts tags and mentions only where a word starts", () => {
    expect(contarLegenda("contato@clinica.com.br e C#sharp, &#39; #ok @ok")).toEqual({ caracteres: 47, hashtags: 1, mencoes: 1 });
  });
});

describe("patient's data in the caption", () => {
  const p = { nome: "Ana Beatriz de Souza", cpf: "529.982.247-25", nasc: "2010-03-05", tel: "(11) 98765-4321" };
  it.each([
    ["Caso da Beatriz", true],
    ["caso da ana", true],
    ["CPF 52998224725", true],
    ["Nascida em 05/03/2010", true],
    ["Ligue 98765-4321", true],
    ["Caso de canal no 36", false],
    ["Dente de siso", false],
  ])("%j → %s", (t, sim) => expect(legendaTemDadoDoPaciente(t, p)).toBe(sim));
});
