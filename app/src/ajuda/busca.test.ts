import { describe, expect, it } from "vitest";

import { ABAS, SECOES } from "../casca/navegacao";
import { SECOES_CONFIG, TELAS } from "../telas/indice";
import { ABAS_PACIENTE } from "../telas/paciente/abas";
import { BASE_AJUDA, VOCABULARIO_AJUDA } from "./base";
import { type ArtigoAjuda, criarBusca, type Vocabulario } from "./busca";
import { chaveFonetica, distancia } from "./fonetica";

const vazio: Vocabulario = { abreviacoes: {}, sinonimos: {}, comuns: ["como", "de", "o", "a"] };
const artigo = (id: string, t: string, k: string[]): ArtigoAjuda => ({ id, t, k, r: "" });

describe("chaveFonetica", () => {
  it.each([
    ["chave", "xave"],
    ["shampoo", "xanpo"],
    ["hora", "ora"],
    ["querida", "kerida"],
    ["guerra", "gera"],
    ["piscina", "pisina"],
    ["cena", "sena"],
    ["casa", "kasa"],
    ["texto", "testo"],
    ["xarope", "xarope"],
    ["zebra", "sebra"],
    ["gente", "jente"],
    ["yuri", "iuri"],
    ["wagner", "vagner"],
    ["campo", "kanpo"],
    ["papel", "papeu"],
    ["falam", "falau"],
    ["cancao", "kankau"],
    ["filho", "filho"],
    ["ninho", "ninho"],
  ])("%s → %s", (p, k) => expect(chaveFonetica(p)).toBe(k));
});

describe("distancia", () => {
  it.each([
    ["agenda", "agenda", 0],
    ["agrnda", "agenda", 0.6], // r and e are neighbours
    ["agenda", "agendo", 0.8], // vowel for vowel
    ["agenda", "agenpa", 1],
    ["agennda", "agenda", 0.4], // a doubled letter typed once more
    ["agend", "agendd", 0.5],
    ["agnda", "agenda", 1],
    ["agneda", "agenda", 0.6], // transposition
  ])("%s → %s = %s", (a, b, d) => expect(distancia(a, b)).toBeCloseTo(d, 5));
});

describe("normalizar", () => {
  const base = [
    artigo("a", "Agenda do consultório", ["agenda", "paciente novo", "imposto de renda"]),
    artigo("b", "Financeiro", ["financeiro", "clareamento"]),
  ];
  const b = criarBusca(base, {
    abreviacoes: { pct: "paciente", ir: "imposto de renda" },
    sinonimos: { marcar: "agenda" },
    comuns: ["como", "de", "o", "a", "mais"],
  });
  it.each([
    ["lower case, accents and symbols", "Agénda!!  do   CONSULTÓRIO?", ["agenda", "do", "consultorio"]],
    ["a plus before a letter", "+paciente", ["mais", "paciente"]],
    ["abbreviation, also into several words", "pct IR", ["paciente", "imposto", "de", "renda"]],
    ["synonym", "marcar", ["agenda"]],
    ["repeated letters collapsed", "aggendaa", ["agenda"]],
    ["a phonetic twin", "finanseiro", ["financeiro"]],
    ["a slip on the keyboard", "agrnda", ["agenda"]],
    ["a known stem with an ending", "agendando", ["agendando"]],
    ["two words typed together", "pacientenovo", ["paciente", "novo"]],
    ["digits are never corrected", "f1 agenda2", ["f1", "agenda2"]],
    ["short words are never corrected", "xy", ["xy"]],
    ["a word too far from any other stays", "bicicleta", ["bicicleta"]],
  ])("%s", (_, q, esperado) => expect(b.normalizar(q)).toEqual(esperado));

  it("takes candidates only from the allowed first letters", () => {
    expect(b.corrigir("gaenda")).toBe("agenda"); // the word's second letter begins the candidate
    expect(b.corrigir("sgenda")).toBe("agenda"); // s is a keyboard neighbour of a
    expect(b.corrigir("xgenda")).toBe("xgenda"); // x is neither
  });
});

describe("buscar", () => {
  it.each([
    ["a whole phrase", ["marcar consulta"], "marcar consulta", true],
    ["up to two words between", ["marcar consulta"], "marcar uma nova consulta", true],
    ["not three words between", ["marcar consulta"], "marcar uma nova primeira consulta", false],
    ["= keeps the words together", ["=marcar consulta"], "marcar nova consulta", false],
    ["= with the words together", ["=marcar consulta"], "quero marcar consulta", true],
    ["the order counts", ["marcar consulta"], "consulta marcar", false],
    ["* matches a beginning", ["agend*"], "agendamentos", true],
  ])("%s", (_, k, q, acha) => {
    const b = criarBusca([artigo("x", "Xis", k)], vazio);
    expect(b.buscar(q).length > 0).toBe(acha);
  });

  it("weighs phrases by their length, by how many articles share them and by ~", () => {
    const b = criarBusca(
      [
        artigo("a", "A", ["marcar consulta"]),
        artigo("b", "B", ["consulta"]),
        artigo("c", "C", ["consulta~"]),
        artigo("d", "D", ["retorno", "consulta"]),
      ],
      vazio,
    );
    const pontos = Object.fromEntries(b.buscar("marcar consulta").map((x) => [x.artigo.id, x.pontos]));
    expect(pontos.a).toBeCloseTo(1.8 * 1.6, 5);
    expect(pontos.b).toBeCloseTo(1.6 / Math.SQRT2, 5);
    expect(pontos.c).toBeCloseTo(0.8, 5);
    expect(pontos.d).toBeCloseTo(1.6 / Math.SQRT2, 5);
    expect(b.buscar("marcar consulta").map((x) => x.artigo.id)).toEqual(["a", "b", "d", "c"]);
  });

  it("counts words already covered by a heavier phrase at 0.3 only", () => {
    const b = criarBusca([artigo("a", "A", ["marcar consulta", "consulta"])], vazio);
    expect(b.buscar("marcar consulta")[0]!.pontos).toBeCloseTo(1.8 * 1.6 + 1.6 * 0.3, 5);
  });

  it("adds 0.25 for each long title word in the question and ties go by id", () => {
    const b = criarBusca([artigo("z", "Agenda semanal", ["horario"]), artigo("m", "Agenda semanal", ["horario"])], vazio);
    const r = b.buscar("horario da agenda semanal");
    expect(r.map((x) => x.artigo.id)).toEqual(["m", "z"]);
    expect(r[0]!.pontos).toBeCloseTo(1.6 / Math.SQRT2 + 0.5, 5);
  });
});

describe("the help base", () => {
  const b = criarBusca(BASE_AJUDA, VOCABULARIO_AJUDA);
  it("has distinct ids and phrases for every article", () => {
    expect(new Set(BASE_AJUDA.map((a) => a.id)).size).toBe(BASE_AJUDA.length);
    for (const a of BASE_AJUDA) expect(a.k.length).toBeGreaterThan(0);
  });
  it.each([
    ["como deixo a tela escura", "cfg-tema"],
    ["aumentar o tamanho da letra", "cfg-tema"],
    ["atalhos do teclado", "atalhos"],
    ["como marcar consulta", "nova-consulta"],
    ["odontograma", "ficha-odontograma"],
    ["odontogrma", "ficha-odontograma"],
    ["receita de antibiotico", "receita"],
    ["termo pra menor de idade", "termo"],
    ["onde ponho o preço da restauração", "cfg-precos"],
    ["colocar o logo da clinica", "cfg-logo"],
    ["endereço da clinica no rodape", "cfg-clinica"],
    ["backup", "copias-automaticas"],
    ["arrastar consulta", "remarcar"],
    ["consulta toda semana", "repetir-consulta"],
    ["ver a agenda no google do celular", "cfg-google-agenda"],
  ])("%s → %s", (q, id) => expect(b.buscar(q)[0]?.artigo.id).toBe(id));
});

// the settings sections the page draws itself, outside the screen modules
const SECOES_DA_PAGINA = ["tema"];

describe("the help base follows the screens", () => {
  const b = criarBusca(BASE_AJUDA, VOCABULARIO_AJUDA);
  const primeiro = (q: string) => b.buscar(q)[0]?.artigo;
  const construidas = new Set(TELAS.map((t) => t.aba));
  const secoes = new Set([...SECOES_CONFIG.map((s) => s.id), ...SECOES_DA_PAGINA]);

  it.each(ABAS.filter((a) => construidas.has(a.id)).map((a) => [a.rotulo, a.id]))("the tab %s has its article", (rotulo, aba) =>
    expect(primeiro(rotulo)?.ir).toEqual({ aba }),
  );

  it.each(ABAS_PACIENTE.filter((a) => !a.porVir).map((a) => [a.rotulo]))("the chart tab %s has its article", (rotulo) => {
    const a = primeiro(`aba ${rotulo} do prontuario`);
    expect(a?.t).toContain(rotulo);
    expect(a?.ir).toEqual({ aba: "pacientes" });
  });

  it.each(SECOES.filter((s) => secoes.has(s.id)).map((s) => [s.titulo, s.id]))("the settings section %s has its article", (titulo, id) =>
    expect(primeiro(`${titulo} nas configuracoes`)?.ir).toEqual({ aba: "config", acao: id }),
  );

  it("sends nobody to a screen this version lacks, nor names one", () => {
    const faltam = [...ABAS.filter((a) => !construidas.has(a.id)).map((a) => a.rotulo), ...SECOES.filter((s) => !secoes.has(s.id)).map((s) => s.titulo)];
    for (const a of BASE_AJUDA) {
      if (a.ir?.aba !== "config") expect(a.ir === undefined || construidas.has(a.ir.aba), a.id).toBe(true);
      else if (a.ir.acao) expect(secoes.has(a.ir.acao), a.id).toBe(true);
      for (const nome of faltam) expect(a.r, `${a.id} fala de ${nome}`).not.toContain(`<b>${nome}</b>`);
      expect(a.r, a.id).not.toMatch(/lupa|Ditar|\bF8\b/);
    }
  });
});
