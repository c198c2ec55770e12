import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { jsPDF } from "jspdf";
import { afterAll, describe, expect, it } from "vitest";

import type { Profissional } from "../../registros/tipos-config";
import type { Documento, Paciente } from "../../registros/tipos-paciente";
import { blocosDoTexto, conteudoDoc, type Contexto } from "./conteudo";
import { textoAtestado, textoExames, textoReceita, textoRelatorio } from "./modelos";
import { MODELO_PADRAO } from "./orcamento";
import { gerarPdf, textoParaPdf, type CriarPdf } from "./pdf";
import { camposTermo, modelosTermo, preencherTermo, textoDoTermo } from "./termos";
import { MODELOS_TERMO } from "./termos-modelos";

const pasta = mkdtempSync(join(tmpdir(), "tavik-docs-"));
afterAll(() => rmSync(pasta, { recursive: true, force: true }));

const paciente: Paciente = {
  id: "p1",
  nome: "Conceição Araújo Guimarães",
  cpf: "52998224725",
  nasc: "1985-03-14",
  endereco: "Rua das Acácias, 120",
  cidadeP: "São Paulo",
  plano: { itens: [{ proc: "Tratamento endodôntico", dente: "36", status: "concluido", feito: "2026-02-10", valor: 1200 }] },
};
const prof: Profissional = { id: "pr1", nome: "Júlia Prado", trat: "Dra.", cro: "CRO-SP 123456", esps: ["Endodontia"], cor: "#1F5FA6" };
const perfil = { clinica: "Clínica Sorriso Pleno", endereco: "Av. Paulista, 1000", cidade: "São Paulo - SP", tel: "(11) 3333-4444" };
const ctx: Contexto = { paciente, prof, perfil, modeloOrc: { ...MODELO_PADRAO, vista: 5, parcelas: 6 } };

/** The PDF through the real checkers: qpdf must find no fault, pdftotext gives its text. */
function conferir(doc: Documento): string {
  const bytes = gerarPdf(jsPDF as unknown as CriarPdf, conteudoDoc(doc, ctx));
  expect(new TextDecoder().decode(bytes.slice(0, 5))).toBe("%PDF-");
  const arq = join(pasta, `${doc.id}.pdf`);
  writeFileSync(arq, bytes);
  execFileSync("qpdf", ["--check", arq]);
  return execFileSync("pdftotext", ["-enc", "UTF-8", arq, "-"], { encoding: "utf8" }).replace(/\s+/g, " ");
}

const doc = (tipo: Documento["tipo"], corpo: string, extra: Partial<Documento> = {}): Documento => ({
  id: `d-${tipo}-${extra.termo ?? ""}`,
  tipo,
  data: "2026-12-14",
  corpo,
  prof: "pr1",
  ...extra,
});

describe("PDF de cada documento", () => {
  it("a marca do gov.br vai nas palavras-chave, em texto que o programa acha nos bytes", () => {
    const marca = "tavik-doc:d-receita-0a1b2c3d";
    const bytes = gerarPdf(jsPDF as unknown as CriarPdf, conteudoDoc(doc("receita", "Dipirona"), ctx), marca);
    const arq = join(pasta, "marca.pdf");
    writeFileSync(arq, bytes);
    expect(execFileSync("pdfinfo", [arq], { encoding: "utf8" })).toMatch(new RegExp(`^Keywords:\\s+${marca}$`, "m"));
    expect(Buffer.from(bytes).includes(marca)).toBe(true);
    const sem = join(pasta, "sem-marca.pdf");
    writeFileSync(sem, gerarPdf(jsPDF as unknown as CriarPdf, conteudoDoc(doc("receita", "Dipirona"), ctx)));
    expect(execFileSync("pdfinfo", [sem], { encoding: "utf8" })).not.toMatch(/^Keywords:/m);
  });

  const casos: [string, Documento, string[]][] = [
    ["receita em duas vias", doc("receita", textoReceita(["dipirona", "amoxicilina", "clorexidina"]), { vias: 2 }), ["RECEITUÁRIO DE CONTROLE ESPECIAL", "Amoxicilina 500 mg", "1ª via", "2ª via", "Endereço: Rua das Acácias", "IDENTIFICAÇÃO DO EMITENTE", "Nome: Dra. Júlia Prado", "Inscrição no conselho: CRO-SP 123456", "Endereço: Av. Paulista, 1000", "Cidade: São Paulo - SP Telefone: (11) 3333-4444", "Idade: 41 anos Sexo: ______", "IDENTIFICAÇÃO DO COMPRADOR", "IDENTIFICAÇÃO DO FORNECEDOR"]],
    ["receita simples", doc("receita", textoReceita(["dipirona"])), ["RECEITUÁRIO", "Clínica Sorriso Pleno", "Av. Paulista, 1000", "(11) 3333-4444"]],
    ["atestado", doc("atestado", textoAtestado(paciente, { tipo: "afastamento", data: "2026-12-14", inicio: "", fim: "", dias: 2, cid: "K04.0" })), ["ATESTADO", "2 (dois) dias de afastamento", "CID-10: K04.0"]],
    ["relatório", doc("relatorio", textoRelatorio(paciente, "2026-01-05")), ["RELATÓRIO ODONTOLÓGICO", "10/02/2026: Tratamento endodôntico (dente 36)"]],
    ["pedido de exames", doc("exame", textoExames(["Radiografia panorâmica", "Tomografia computadorizada de feixe cônico"], "36 e 37", "lesão periapical")), ["SOLICITAÇÃO DE EXAMES", "feixe cônico - região: 36 e 37", "Indicação clínica: lesão periapical"]],
    [
      "orçamento",
      doc("orcamento", "Valores para pagamento em até 30 dias.", {
        itens: [{ proc: "Restauração", dente: "11", valor: 180 }, { proc: "Restauração", dente: "21", valor: 180 }, { proc: "Clareamento", valor: 0.1 }, { proc: "Clareamento", valor: 0.2 }],
        desconto: { tipo: "pct", v: 10 },
      }),
      ["ORÇAMENTO ODONTOLÓGICO", "11, 21", "R$ 360,00", "Subtotal R$ 360,30", "Desconto (10%) -R$ 36,03", "Total R$ 324,27", "À vista: R$ 308,06", "Parcelado: até 6x"],
    ],
  ];
  it.each(casos)("%s", (_nome, d, trechos) => {
    const texto = conferir(d);
    for (const t of ["Conceição Araújo Guimarães", "Dra. Júlia Prado", "CRO-SP 123456", "São Paulo - SP, 14 de dezembro de 2026.", ...trechos])
      expect(texto).toContain(t);
  });

  it.each(MODELOS_TERMO.map((m) => [m.id, m] as const))("termo %s", (_id, m) => {
    const corpo = preencherTermo(m.texto, camposTermo(paciente, prof, perfil, m.procedimento, "36"));
    expect(corpo).not.toMatch(/\{\w+\}/);
    const texto = conferir(doc("termo", corpo, { termo: m.id, titulo: m.titulo }));
    for (const t of ["Conceição Araújo Guimarães, CPF 529.982.247-25, nascido(a) em 14/03/1985", "Dra. Júlia Prado (CRO-SP 123456)", "Clínica Sorriso Pleno"])
      expect(texto).toContain(t);
  });
});

describe("modelos de termo", () => {
  it("são os 18 modelos, cada um com título, especialidade e texto completo", () => {
    expect(MODELOS_TERMO.map((m) => m.id)).toEqual([
      "tratamento-endodontico", "retratamento-endodontico", "cirurgia-parendodontica", "exodontia-simples", "exodontia-terceiro-molar",
      "implante-dentario", "enxerto-osseo-seio-maxilar", "clareamento-dental", "raspagem-periodontal", "cirurgia-periodontal",
      "restauracao-dentistica", "protese-fixa-nucleo", "protese-removivel", "facetas-lentes", "ortodontia", "anestesia-local",
      "uso-de-imagens", "recusa-de-tratamento",
    ]);
    for (const m of MODELOS_TERMO) {
      expect(m.titulo && m.especialidade && m.procedimento).toBeTruthy();
      expect(m.texto.split(/\s+/).length).toBeGreaterThan(200);
      for (const p of ["{paciente}", "{cpf}", "{nascimento}", "{responsavel}", "{profissional}", "{cro}", "{clinica}", "{procedimento}", "{dente}"])
        expect(m.texto).toContain(p);
    }
  });

  it("o que falta vira lacuna; sem responsável diz que não se aplica", () => {
    const p: Paciente = { id: "p2", nome: "Davi" };
    const campos = camposTermo(p, undefined, undefined, "", "");
    expect(preencherTermo("{paciente} {cpf} {responsavel} {cro} {dente} {outro}", campos)).toBe("Davi ______ não se aplica ______ ______ {outro}");
    const menor = camposTermo({ ...p, respNome: "Marta Lima", respParent: "mãe", respCpf: "11144477735" }, prof, perfil, "Exodontia", "85");
    expect(menor.responsavel).toBe("Marta Lima (mãe), CPF 111.444.777-35");
  });

  it.each(MODELOS_TERMO.map((m) => [m.id, m.texto]))("%s: com responsável, quem declara é o responsável", (_id, texto) => {
    const p: Paciente = { id: "p3", nome: "Ana Beatriz Lima", nasc: "2015-05-02" };
    const com = textoDoTermo(texto, camposTermo({ ...p, respNome: "Marta Lima", respParent: "mãe" }, prof, perfil, "Exodontia", "85"), true);
    expect(com).toMatch(/^Eu, Marta Lima \(mãe\), responsável legal por Ana Beatriz Lima, CPF ______, nascido\(a\) em 02\/05\/2015, declaro/);
    expect(com).not.toContain("Eu, Ana Beatriz");
    const adulto = textoDoTermo(texto, camposTermo({ ...p, nasc: "1980-05-02" }, prof, perfil, "Exodontia", "85"), false);
    expect(adulto).toMatch(/^Eu, Ana Beatriz Lima, CPF ______, nascido\(a\) em 02\/05\/1980 \(responsável legal, no caso de menor de idade ou incapaz: não se aplica\), declaro/);
  });

  it("o termo de um menor é declarado pelo responsável; o de um adulto, pelo paciente", () => {
    const modelo = MODELOS_TERMO[0]!.texto;
    const crianca: Paciente = { id: "p3", nome: "Ana Beatriz Lima", nasc: "2015-02-01", respNome: "Marta Lima", respParent: "mãe", respCpf: "11144477735" };
    const menor = textoDoTermo(modelo, camposTermo(crianca, prof, perfil, "", "85"), true);
    expect(menor.startsWith("Eu, Marta Lima (mãe), CPF 111.444.777-35, responsável legal por Ana Beatriz Lima, CPF ______, nascido(a) em 01/02/2015, declaro")).toBe(true);
    const semResponsavel = textoDoTermo(modelo, camposTermo({ ...crianca, respNome: "" }, prof, perfil, "", "85"), true);
    expect(semResponsavel.startsWith("Eu, ______, responsável legal por Ana Beatriz Lima")).toBe(true);
    const adulto = textoDoTermo(modelo, camposTermo({ id: "p4", nome: "Rui Souza" }, prof, perfil, "", "16"), false);
    expect(adulto.startsWith("Eu, Rui Souza, CPF ______")).toBe(true);
    expect(adulto).toContain("menor de idade ou incapaz: não se aplica), declaro");
  });

  it("um modelo da clínica vem antes e substitui o de mesmo id", () => {
    const l = modelosTermo({ lista: [{ id: "ortodontia", titulo: "Ortodontia (nosso)", texto: "Texto {paciente}" }, { id: "vazio", texto: " " }, "x"] });
    expect(l).toHaveLength(18);
    expect(l[0]).toMatchObject({ id: "ortodontia", titulo: "Ortodontia (nosso)" });
  });
});

describe("texto do corpo", () => {
  it("linhas em maiúsculas são títulos, '- ' itens, linhas em branco um espaço só", () => {
    expect(blocosDoTexto("USO ORAL\n\n\n1. Dipirona\n- tomar\n• à noite\nCID K04\n\n")).toEqual([
      { t: "titulo", texto: "USO ORAL" },
      { t: "espaco" },
      { t: "par", texto: "1. Dipirona" },
      { t: "item", texto: "tomar" },
      { t: "item", texto: "à noite" },
      { t: "par", texto: "CID K04" },
    ]);
  });

  it.each([
    ["Ação, ç, ã, é, ü, º, ª", "Ação, ç, ã, é, ü, º, ª"],
    ["“aspas” – travessão — … • €", "“aspas” – travessão — … • €"],
    ["dose ≥ 2 → 3 − 1", "dose >= 2 -> 3 - 1"],
    ["Ő ő ł 😀", "O o  "],
    ["a\u00a0b\tc", "a b    c"],
  ])("%s", (de, para) => expect(textoParaPdf(de)).toBe(para));
});
