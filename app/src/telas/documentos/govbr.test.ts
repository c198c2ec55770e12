import { describe, expect, it } from "vitest";

import type { Documento, Paciente } from "../../registros/tipos-paciente";
import {
  controleEspecial,
  govAntesDoLeve,
  govAssinado,
  govConferir,
  govConfTodos,
  govEsperaConferir,
  govFp,
  govLeve,
  LIMITE_LEVE,
  nomeTitular,
  novaMarca,
} from "./govbr";
import { bytes, MARCA, pdfAssinado } from "./govbr-apoio-teste";

describe("govLeve", () => {
  const casos: [string, string, string | null][] = [
    ["o PDF assinado desta versão", pdfAssinado(), null],
    ["não é um PDF", "GIF89a" + pdfAssinado().slice(5), "o arquivo não é um PDF"],
    ["sem ByteRange", "%PDF-1.7\n/Contents <00>\n%%EOF\n", "o PDF não tem assinatura digital (no Assinador, baixe o arquivo depois de assinar)"],
    ["65 bytes a mais", pdfAssinado({ cauda: " ".repeat(65) }), "a assinatura não cobre o arquivo inteiro (o arquivo foi mexido depois de assinado)"],
    ["64 bytes a mais passam", pdfAssinado({ cauda: " ".repeat(64) }), null],
    ["faixa que não começa em 0", pdfAssinado({ faixa: (b, c, d) => `[1 ${b} ${c} ${d}]` }), "a assinatura não cobre o arquivo inteiro (o arquivo foi mexido depois de assinado)"],
    ["faixa [0 0 0 0]", pdfAssinado({ faixa: () => "[0 0 0 0]" }), "a assinatura não cobre o arquivo inteiro (o arquivo foi mexido depois de assinado)"],
    ["faixa além do fim", pdfAssinado({ faixa: (b, c, d) => `[0 ${b} ${c} ${d + 1}]` }), "a assinatura não cobre o arquivo inteiro (o arquivo foi mexido depois de assinado)"],
    ["hexadecimal estragado", pdfAssinado({ gap: "<30820z0b0c>" }), "a assinatura do PDF está estragada"],
    ["lacuna sem os sinais", pdfAssinado({ gap: "(30820a0b0c)" }), "a assinatura do PDF está estragada"],
    [
      "marca anterior do mesmo documento",
      pdfAssinado({ marca: "tavik-doc:d1-zzzz9999" }),
      "este PDF assinado é de uma versão anterior deste documento; toque em Assinar com gov.br de novo e assine o PDF novo",
    ],
    ["outro documento", pdfAssinado({ marca: "tavik-doc:d2-abcd1234" }), "este PDF assinado não é este documento"],
  ];
  it.each(casos)("%s", (_nome, pdf, esperado) => {
    expect(govLeve(bytes(pdf), MARCA)).toBe(esperado);
  });

  it("a última /ByteRange decide: uma atualização depois da assinatura não passa", () => {
    const assinado = pdfAssinado();
    const atualizacao = `3 0 obj <</ByteRange [0 10 20 30]>> endobj\n%%EOF\n`;
    expect(govLeve(bytes(assinado + atualizacao), MARCA)).toBe("a assinatura não cobre o arquivo inteiro (o arquivo foi mexido depois de assinado)");
  });
});

const doc = (o: Partial<Documento> = {}): Documento => ({ id: "d1", tipo: "receita", titulo: "Receita", corpo: "Amoxicilina 500 mg", data: "2026-03-02", prof: "pr1", ...o });

describe("controle especial", () => {
  it.each([
    ["Codeína 30 mg", true],
    ["tomar TRAMADOL à noite", true],
    ["Clonazepam 2mg", true],
    ["Pregabalina 75 mg", true],
    ["amitriptilina 25 mg", true],
    ["Amoxicilina 500 mg", false],
    ["Ibuprofeno; não usar codeína? não", true],
    ["paracetamol (sem fentanil)", true],
    ["anticodeina", false],
  ])("%s", (corpo, recusa) => {
    expect(controleEspecial(doc({ corpo }))).toBe(recusa);
  });

  it("só a receita é recusada", () => {
    expect(controleEspecial(doc({ tipo: "atestado", corpo: "Diazepam" }))).toBe(false);
  });
});

describe("marca, impressão e titular", () => {
  it("a marca tem o documento e 8 caracteres de base 36", () => {
    const seq = [0, 0.5, 0.999, 0.1, 0.2, 0.3, 0.4, 0.6];
    let i = 0;
    expect(novaMarca("d1", () => seq[i++ % seq.length] ?? 0)).toBe("tavik-doc:d1-0iz37ael");
    expect(novaMarca("d1")).toMatch(/^tavik-doc:d1-[0-9a-z]{8}$/);
    expect(novaMarca("d1")).not.toBe(novaMarca("d1"));
  });

  it("editar o texto, a data ou o profissional muda a impressão", () => {
    const fp = govFp(doc());
    expect(govFp(doc())).toBe(fp);
    for (const o of [{ corpo: "Amoxicilina 875 mg" }, { data: "2026-03-03" }, { prof: "pr2" }, { titulo: "Outra" }]) {
      expect(govFp(doc(o))).not.toBe(fp);
    }
  });

  it.each([
    ["MARIA DA SILVA E SOUZA", "Maria da Silva e Souza"],
    ["  joão  DOS santos ", "João dos Santos"],
    ["DE OLIVEIRA", "De Oliveira"],
  ])("%s → %s", (de, para) => {
    expect(nomeTitular(de)).toBe(para);
  });
});

describe("estado da assinatura do documento", () => {
  it("editar o texto desfaz a assinatura", () => {
    const d = doc();
    d.govbr = { em: "2026-03-02T10:00", titular: "Ana", fp: govFp(d) };
    expect(govAssinado(d)).toBe(true);
    d.corpo = "Amoxicilina 875 mg";
    expect(govAssinado(d)).toBe(false);
  });

  it("assinado no celular só conta depois de conferido pelo computador", () => {
    const d = doc();
    d.govbr = { em: "2026-03-02T10:00", fp: govFp(d), marca: MARCA, cel: true };
    expect([govAssinado(d), govEsperaConferir(d)]).toEqual([false, true]);
    d.govbr = { ...(d.govbr as object), conf: "2026-03-02T10:01" };
    expect([govAssinado(d), govEsperaConferir(d)]).toEqual([true, false]);
    d.govbr = { em: "2026-03-02T10:00", fp: govFp(d), marca: MARCA, nav: true, erro: "não confere" };
    expect([govAssinado(d), govEsperaConferir(d)]).toEqual([false, false]);
  });

  it("antes do teste leve: preparo mudado ou arquivo grande demais", () => {
    const d = doc();
    expect(govAntesDoLeve(d, 10)).toMatch(/^O documento mudou/);
    d.govPrep = { marca: MARCA, fp: govFp(d), em: "2026-03-02T10:00" };
    expect(govAntesDoLeve(d, LIMITE_LEVE)).toBeNull();
    expect(govAntesDoLeve(d, LIMITE_LEVE + 1)).toBe("Esse arquivo passa de 20 MB: não é o PDF deste documento.");
    d.corpo = "outro";
    expect(govAntesDoLeve(d, 10)).toMatch(/^O documento mudou/);
  });
});

describe("govConferir", () => {
  const com = (status: number, corpo: unknown) => {
    const pedidos: string[] = [];
    const busca = (async (u: RequestInfo | URL, init?: RequestInit) => {
      pedidos.push(`${init?.method} ${String(u)}`);
      return new Response(JSON.stringify(corpo), { status });
    }) as typeof fetch;
    return { busca, pedidos };
  };

  it("pronto marca a conferência com o nome do titular", async () => {
    const p = com(200, { pronto: true, titular: "ANA DE SOUZA", quando: "" });
    expect(await govConferir(p.busca, "d1", MARCA, "2026-03-02T10:00")).toEqual({ conf: "2026-03-02T10:00", titular: "Ana de Souza" });
    expect(p.pedidos).toEqual([`POST /assinatura/govbr/conferir-arquivo?doc=d1&marca=${encodeURIComponent(MARCA)}`]);
  });

  it("recusa guarda o erro em até 200 caracteres; 404 e falta de resposta esperam a próxima vez", async () => {
    expect(await govConferir(com(400, { erro: "x".repeat(300) }).busca, "d1", MARCA, "t")).toEqual({ erro: "x".repeat(200) });
    expect(await govConferir(com(404, { falta: true, erro: "ainda não chegou" }).busca, "d1", MARCA, "t")).toBeNull();
    const caiu = (async () => {
      throw new TypeError("sem rede");
    }) as typeof fetch;
    expect(await govConferir(caiu, "d1", MARCA, "t")).toBeNull();
  });
});

describe("govConfTodos", () => {
  it("pergunta só pelos que esperam e aplica as respostas nos dados lidos de novo", async () => {
    const base = doc();
    const esperando = { ...base, id: "d1", govbr: { em: "t0", fp: govFp(base), marca: MARCA, cel: true } };
    const recusado = { ...base, id: "d2", govbr: { em: "t0", fp: govFp(base), marca: "tavik-doc:d2-aaaaaaaa", nav: true } };
    const editado = { ...base, id: "d3", corpo: "mudou", govbr: { em: "t0", fp: govFp(base), marca: "tavik-doc:d3-aaaaaaaa", cel: true } };
    const daMesa = { ...base, id: "d4", govbr: { em: "t0", fp: govFp(base), titular: "Ana" } };
    const falta = { ...base, id: "d5", govbr: { em: "t0", fp: govFp(base), marca: "tavik-doc:d5-aaaaaaaa", cel: true } };
    let dados: Paciente[] = [{ id: "p1", nome: "Rui", docs: [esperando, recusado, editado, daMesa, falta] }, { id: "p2", nome: "Bia", docs: [] }];
    const pedidos: string[] = [];
    const busca = (async (u: RequestInfo | URL) => {
      const doc = new URL(String(u), "http://x").searchParams.get("doc")!;
      pedidos.push(doc);
      if (doc === "d1") {
        // the patient is edited while the program answers: the edit stays
        dados = [{ ...dados[0]!, nome: "Rui Costa" }, dados[1]!];
        return new Response(JSON.stringify({ pronto: true, titular: "RUI DA COSTA" }));
      }
      if (doc === "d5") return new Response(JSON.stringify({ falta: true }), { status: 404 });
      return new Response(JSON.stringify({ erro: "a assinatura não é do gov.br" }), { status: 400 });
    }) as typeof fetch;
    const mud = await govConfTodos(busca, () => dados, "t1");
    expect(pedidos).toEqual(["d1", "d2", "d5"]);
    expect(mud.map((p) => p.nome)).toEqual(["Rui Costa"]);
    const docs = mud[0]!.docs!;
    expect(docs[0]!.govbr).toMatchObject({ conf: "t1", titular: "Rui da Costa" });
    expect(govAssinado(docs[0]!)).toBe(true);
    expect(docs[1]!.govbr).toMatchObject({ erro: "a assinatura não é do gov.br" });
    expect(docs[2]).toBe(editado);
    expect(docs[4]).toBe(falta);
  });
});
