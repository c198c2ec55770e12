import { describe, expect, it } from "vitest";

import type { Imagem } from "../registros/tipos-paciente";
import { MODELOS, modelosPermitidos, primeiraTela, type ImagemTela, type Tela } from "./modelos";
import { avisos, confirmacaoPublicar, cotaDoPost, recusas, TEXTO_COTA_ACABOU, type Contexto, type Postagem } from "./postagem";
import { comGiro, comHist, comPost, itemPost, MAX_GIRO, MAX_HIST, type ItemPost } from "./registros";

const rxLimpa = (id: string, extra: Partial<ImagemTela> = {}): ImagemTela => ({ id, origem: "rx", texto: "limpa", corte: { x: 0, y: 0, w: 10, h: 10 }, ...extra });
const foto = (id: string, extra: Partial<ImagemTela> = {}): ImagemTela => ({ id, origem: "foto", ...extra });

const post = (telas: Tela[], extra: Partial<Postagem> = {}): Postagem => ({ fmt: "4x5", telas, legenda: "Tratamento de canal do 36.", aut: "pr1", prof: "pr1", data: "2026-06-10", ...extra });
const ctx = (extra: Partial<Contexto> = {}): Contexto => ({ paciente: { nome: "Carla Mendes", nasc: "1990-01-01" }, consentimento: true, cro: "SP-12345", confirmados: [], ...extra });
const casoLimpo: Tela = { modelo: "caso", imagens: [rxLimpa("x1", { etapa: "diag" }), rxLimpa("x2", { etapa: "res" })] };

describe("refusals", () => {
  it.each<[string, Tela[], string]>([
    ["a clinical screen without images", [{ modelo: "ad", imagens: [foto("m1")] }], "A tela 1 está sem imagem."],
    ["an educational screen without text", [casoLimpo, { modelo: "edu", imagens: [], texto: "  " }], "A tela 2 está sem texto."],
    ["a radiograph with burned-in text", [{ modelo: "rx", imagens: [rxLimpa("x1", { texto: "texto" })] }], "A radiografia da tela 1 mostra texto gravado (nome, registro ou datas): recorte a imagem."],
    ["a radiograph not yet checked", [{ modelo: "rx", imagens: [{ id: "x1", origem: "rx" }] }], "A radiografia da tela 1 ainda não foi conferida."],
    ["eleven screens", Array.from({ length: 11 }, () => ({ modelo: "edu" as const, imagens: [], texto: "Escove" })), "Uma postagem tem de 1 a 10 telas."],
  ])("%s", (_, telas, texto) => expect(recusas(post(telas), ctx())).toContain(texto));

  it("refuses a professional without CRO and patient images without consent", () => {
    expect(recusas(post([casoLimpo]), ctx({ cro: " " }))).toContain("Quem publica precisa do CRO cadastrado em Configurações → Profissionais.");
    expect(recusas(post([casoLimpo]), ctx({ consentimento: false }))).toContain("A tela 1 usa imagens do paciente sem a autorização de uso de imagens.");
  });

  it("refuses a caption over the limits", () => {
    expect(recusas(post([casoLimpo], { legenda: "a".repeat(2201) }), ctx({ confirmados: ["Imagem de paciente no perfil da clínica"] }))).toEqual([
      "A legenda tem 2201 caracteres: o Instagram aceita até 2.200.",
    ]);
  });

  it("passes once every warning is confirmed, and not before", () => {
    const p = post([casoLimpo]);
    expect(recusas(p, ctx())).toEqual(["Confirme os avisos: Imagem de paciente no perfil da clínica."]);
    expect(recusas(p, ctx({ confirmados: avisos(p, ctx()) }))).toEqual([]);
  });

  it("without consent offers only the models without patient images", () => {
    expect(modelosPermitidos(false)).toEqual(["edu", "orient", "pr", "prof", "time", "aviso", "data", "lembrete"]);
    expect(modelosPermitidos(true)).toHaveLength(13);
    expect(Object.keys(MODELOS)).toHaveLength(13);
  });
});

describe("warnings", () => {
  it.each<[string, Postagem, Partial<Contexto>, string]>([
    ["a 17-year-old patient", post([casoLimpo], { data: "2026-06-10" }), { paciente: { nome: "Lia", nasc: "2008-06-11" } }, "Paciente menor de idade"],
    ["another professional's case", post([casoLimpo], { prof: "pr2" }), {}, "Caso de outro profissional"],
    ["the patient's name in the caption", post([casoLimpo], { legenda: "O sorriso da Carla!" }), {}, "Dado do paciente na legenda"],
    ["a procedure in progress", post([{ modelo: "ad", imagens: [foto("m1", { etapa: "diag" }), foto("m2", { etapa: "durante" })] }]), {}, "Imagem do procedimento em andamento"],
    ["a photo that may show the face", post([{ modelo: "ad", imagens: [foto("m1", { rosto: true }), foto("m2")] }]), {}, "Foto que pode mostrar o rosto"],
    ["text found on a photo", post([{ modelo: "ad", imagens: [foto("m1", { texto: "texto" }), foto("m2")] }]), {}, "Texto na foto"],
    ["the professional's own photo", post([{ modelo: "prof", imagens: [{ id: "eu", origem: "propria" }], texto: "Dra. Carla" }]), {}, "Foto sua ou do consultório"],
    ["an uncropped radiograph where no text was found", post([{ modelo: "rx", imagens: [{ id: "x1", origem: "rx", texto: "limpa" }] }]), {}, "Texto gravado nas imagens"],
    ["words the dental council refuses", post([casoLimpo], { legenda: "Canal sem dor" }), {}, "Expressões que o CFO não aceita"],
    ["a screen text with them too", post([{ modelo: "edu", imagens: [], texto: "Resultado garantido" }]), {}, "Expressões que o CFO não aceita"],
    ["a procedure outside dentistry", post([casoLimpo], { legenda: "Também fazemos depilação" }), {}, "Procedimento fora da Odontologia"],
    ["a discount", post([casoLimpo], { legenda: "20% de desconto" }), {}, "Desconto"],
  ])("%s", (_, p, c, aviso) => expect(avisos(p, ctx(c))).toContain(aviso));

  it.each<[string, Postagem, Partial<Contexto>, string]>([
    ["an 18-year-old on the birthday", post([casoLimpo], { data: "2026-06-11" }), { paciente: { nome: "Lia", nasc: "2008-06-11" } }, "Paciente menor de idade"],
    ["a minor without patient images", post([{ modelo: "edu", imagens: [], texto: "Escove" }]), { paciente: { nome: "Lia", nasc: "2015-01-01" } }, "Paciente menor de idade"],
    ["the professional's own case", post([casoLimpo]), {}, "Caso de outro profissional"],
    ["a cropped radiograph", post([casoLimpo]), {}, "Texto gravado nas imagens"],
  ])("not for %s", (_, p, c, aviso) => expect(avisos(p, ctx(c))).not.toContain(aviso));

  it("lists only what applies, in the fixed order", () => {
    expect(avisos(post([{ modelo: "edu", imagens: [], texto: "Passe o fio dental" }]), ctx())).toEqual([]);
  });
});

describe("quota", () => {
  it.each([
    ["9x16", 4, 4],
    ["9x16", 1, 1],
    ["4x5", 3, 1],
    ["1x1", 10, 1],
  ] as const)("%s with %i screens counts %i", (fmt, n, conta) => expect(cotaDoPost(fmt, n)).toBe(conta));

  it("names the account and what the post costs", () => {
    expect(confirmacaoPublicar("clinica.sorriso", "9x16", 4, 10, 50)).toEqual({
      pergunta: "Publicar na conta @clinica.sorriso? Este story de 4 telas conta 4 na cota do mês (10 de 50 usadas até agora).",
    });
    expect(confirmacaoPublicar("clinica.sorriso", "4x5", 3, 10, 50)).toEqual({
      pergunta: "Publicar na conta @clinica.sorriso? Esta postagem do feed conta 1 na cota do mês (10 de 50 usadas até agora).",
    });
  });

  it.each([
    ["9x16", 4, 47, 50, true],
    ["9x16", 3, 47, 50, false],
    ["4x5", 3, 50, 50, true],
    ["4x5", 3, 49, 50, false],
  ] as const)("%s of %i screens with %i of %i used: used up %s", (fmt, n, usados, limite, acabou) => {
    expect(confirmacaoPublicar("c", fmt, n, usados, limite)).toEqual(acabou ? { acabou: TEXTO_COTA_ACABOU } : expect.objectContaining({ pergunta: expect.any(String) }));
  });
});

describe("first screen", () => {
  const rx = (id: string, dente: string, data: string): Imagem => ({ id, dente, data });
  const ft = (id: string, data: string, etq = "Intraoral"): Imagem => ({ id, data, etq });

  it("takes the first and last radiographs of the main tooth with the latest photo behind", () => {
    const t = primeiraTela([rx("x3", "36", "2026-05-01"), rx("x1", "36", "2026-01-10"), rx("x9", "11", "2026-02-01"), rx("x2", "36", "2026-03-01")], [ft("m1", "2026-01-10"), ft("m2", "2026-05-01", "Sorriso")]);
    expect(t).toEqual({
      modelo: "caso",
      imagens: [{ id: "x1", origem: "rx", etapa: "diag" }, { id: "x3", origem: "rx", etapa: "res" }],
      fundo: { id: "m2", origem: "foto", rosto: true },
      titulo: "Dente 36",
    });
  });

  it.each<[string, Imagem[], Imagem[], Tela]>([
    ["first and last photos", [rx("x1", "36", "2026-01-10")], [ft("m2", "2026-05-01", "Final"), ft("m1", "2026-01-01", "Inicial"), ft("m3", "2026-03-01")],
      { modelo: "ad", imagens: [{ id: "m1", origem: "foto", etapa: "diag" }, { id: "m2", origem: "foto", etapa: "res" }] }],
    ["the one photo", [], [ft("m1", "2026-01-01", "Inicial")], { modelo: "ficha", imagens: [{ id: "m1", origem: "foto", etapa: "diag" }] }],
    ["no image at all", [], [], { modelo: "edu", imagens: [] }],
  ])("else %s", (_, r, f, esperado) => expect(primeiraTela(r, f)).toEqual(esperado));
});

describe("records", () => {
  const dados = { fmt: "4x5" as const, telas: [{ ...casoLimpo, titulo: "Canal do 36" }, { modelo: "edu" as const, imagens: [], texto: "Escove" }], estilo: "limpo", aut: "pr1", prof: "pr1", legenda: "Canal", conf: ["Desconto"] };
  const agora = new Date(2026, 5, 10, 14, 30).getTime();

  it("makes the posts item with its publication", () => {
    const pub = { em: "2026-06-10T14:31", usuario: "clinica", midias: ["17900"], link: "https://www.instagram.com/p/abc/" };
    const item = itemPost(dados, "publicado", agora, pub);
    expect(item).toEqual({
      id: expect.stringMatching(/^ig[0-9a-z]+$/),
      em: "2026-06-10T14:30",
      fmt: "4x5",
      telas: 2,
      modelos: ["caso", "edu"],
      estilo: "limpo",
      imgs: ["x1", "x2"],
      etapas: ["diag", "res"],
      aut: "pr1",
      prof: "pr1",
      titulo: "Canal do 36",
      legenda: "Canal",
      conf: ["Desconto"],
      sit: "publicado",
      pub,
    });
    expect(comPost([item], { ...item, sit: "baixado" })).toEqual([{ ...item, sit: "baixado" }]);
  });

  it(`keeps the last ${MAX_HIST} posts without patient and the last ${MAX_GIRO} looks`, () => {
    let hist: ItemPost[] = [];
    for (let i = 0; i < 61; i++) hist = comHist(hist, { ...itemPost(dados, "baixado", agora), id: `ig${i}` });
    expect(hist.map((h) => h.id)).toEqual(Array.from({ length: 60 }, (_, i) => `ig${i + 1}`));

    const visual = (cor: string) => ({ estilo: "limpo", cor, grade: "2", titPos: "topo", fundo: "cor" });
    let giro = Array.from({ length: 12 }, (_, i) => ({ ...visual(`c${i}`), em: "2026-01-01T10:00" }));
    giro = comGiro(giro, visual("c3"), agora);
    expect(giro).toHaveLength(12);
    expect(giro.at(-1)).toEqual({ ...visual("c3"), em: "2026-06-10T14:30" });
    giro = comGiro(giro, visual("nova"), agora);
    expect(giro.map((g) => g.cor)).toEqual(["c1", "c2", "c4", "c5", "c6", "c7", "c8", "c9", "c10", "c11", "c3", "nova"]);
  });
});
