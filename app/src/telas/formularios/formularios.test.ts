import { describe, expect, it } from "vitest";

import type { Obj } from "../../registros/json";
import type { Documento, Paciente } from "../../registros/tipos-paciente";
import { aplicarResposta, type RespostaForm } from "./aplicar";
import { hashFp, impressaoDoc, pacoteAnamnese, pacoteDocumento, type CtxPacote } from "./pacote";

const T = Date.UTC(2025, 2, 10, 15, 0, 0);
const ctx: CtxPacote = { config: { perfil: { clinica: "Clínica Sorriso" } }, hoje: "2025-03-10" };

const orcamento = (extra: Partial<Documento> = {}): Documento => ({
  id: "d1",
  tipo: "orcamento",
  titulo: "Orçamento",
  corpo: "",
  data: "2025-03-10",
  itens: [
    { id: "i1", dente: "36", proc: "Restauração", valor: 150 },
    { id: "i2", dente: "", proc: "Limpeza", valor: 120.5 },
  ],
  ...extra,
});

const paciente = (extra: Partial<Paciente> = {}): Paciente => ({
  id: "p1",
  nome: "Lia Souza",
  tel: "81999990000",
  plano: {
    itens: [
      { id: "i1", proc: "Restauração", dente: "36", valor: 150, status: "proposto" },
      { id: "i2", proc: "Limpeza", valor: 120.5, status: "proposto" },
      { id: "i3", proc: "Canal", dente: "11", valor: 800, status: "proposto" },
    ],
  },
  ...extra,
});

const resposta = (extra: Partial<RespostaForm> = {}, doc: Obj = {}): RespostaForm => ({
  id: "F1",
  pid: "p1",
  docId: "",
  tipo: "anamnese",
  resposta: { nome: "Lia Souza", quando: "2025-03-10T14:00:00Z", decl: "Declaro", img: "data:image/png;base64,iVBORw0KGgo=", ...doc },
  respondido: "2025-03-10T14:00:05Z",
  ip: "200.1.2.3",
  ua: "Celular",
  hash: "ab".repeat(32),
  conferido: true,
  ...extra,
});

const aplicada = (p: Paciente | undefined, r: RespostaForm): Paciente => {
  const a = aplicarResposta(p, r, T);
  if (a.tipo !== "aplicada") throw new Error(a.tipo);
  return a.pac;
};

describe("the document's fingerprint", () => {
  // values computed apart, in Python, over the UTF-16 units of the same JSON text
  it.each([
    ["a budget with its items", orcamento(), "imiaks.64"],
    ["a term with an astral character, quotes and radiographs", { id: "d2", tipo: "termo", titulo: "Termo de consentimento", corpo: 'Autorizo o tratamento 😀\n"aspas"', data: "2025-03-10", rx: ["rx1", "rx2"] } as Documento, "g39wk.81"],
  ])("%s", (_nome, doc, esperado) => {
    expect(impressaoDoc(doc)).toBe(esperado);
  });

  it("wraps at 2^32 and keeps the length of the text", () => {
    expect(hashFp("")).toBe("45h.0");
    expect(hashFp("a".repeat(20)).endsWith(".20")).toBe(true);
    expect(impressaoDoc(orcamento({ itens: [{ id: "i1", dente: "36", proc: "Restauração", valor: 160 }] }))).not.toBe("imiaks.64");
  });
});

describe("the package", () => {
  it("leaves the pregnancy question out for a male patient and sends only the data that are filled", () => {
    const ks = (p: Obj) => (p.perguntas as { k: string }[]).map((q) => q.k);
    expect(ks(pacoteAnamnese(paciente({ sexo: "Feminino" }), ctx))).toContain("gestante");
    const homem = pacoteAnamnese(paciente({ sexo: "Masculino" }), ctx);
    expect(ks(homem)).not.toContain("gestante");
    expect(homem.dados).toEqual({ tel: "81999990000" });
    expect(homem.clinica).toMatchObject({ nome: "Clínica Sorriso" });
    expect(homem.comoConheceu).toMatchObject({ t: "Como você conheceu o consultório?" });
    expect(pacoteAnamnese(paciente({ comoChegou: "Instagram" }), ctx).comoConheceu).toBeUndefined();
  });

  it("names the guardian of a minor only", () => {
    expect(pacoteAnamnese(paciente({ nasc: "2015-01-01", respNome: "Rui Souza" }), ctx).paciente).toEqual({ nome: "Lia Souza", resp: "Rui Souza" });
    expect(pacoteAnamnese(paciente({ nasc: "1990-01-01", respNome: "Rui Souza" }), ctx).paciente).toEqual({ nome: "Lia Souza" });
  });

  it("carries the budget's items and total, and refuses a term with a blank to fill", () => {
    const p = pacoteDocumento(paciente(), orcamento(), ctx)!;
    expect(p.itens).toEqual([
      { dente: "36", proc: "Restauração", valor: 150 },
      { dente: "", proc: "Limpeza", valor: 120.5 },
    ]);
    expect(p.total).toBe(27050);
    expect(p.documento).toEqual({ titulo: "Orçamento", corpo: "", data: "2025-03-10" });
    const termo: Documento = { id: "d2", tipo: "termo", titulo: "Termo", corpo: "Eu, ______, autorizo", data: "2025-03-10" };
    expect(pacoteDocumento(paciente(), termo, ctx)).toBeUndefined();
    expect(pacoteDocumento(paciente(), { ...termo, corpo: "Eu, Lia, autorizo" }, ctx)?.declaracao).toBe("Eu, Lia, autorizo");
  });
});

describe("applying a questionnaire", () => {
  const respostas = {
    queixa: "Dor ao mastigar",
    dados: { tel: "11888887777", email: "lia@exemplo.com", nasc: "1990-02-03" },
    respostas: { alergias: { r: "nao" }, diabetes: { r: "sim", det: "tipo 2" }, fumante: { r: "nao" }, meds: { r: "sim", det: "metformina" } },
    comoConheceu: "Instagram",
    mkt: true,
    perguntas: [{ k: "alergias", t: "Alergia?" }],
  };

  it("fills only empty fields, appends the complaint and sets the flags answered yes", () => {
    const p = aplicada(paciente({ anamnese: { queixa: "Sensibilidade" } }), resposta({}, respostas));
    expect(p.tel).toBe("81999990000");
    expect(p.email).toBe("lia@exemplo.com");
    expect(p.nasc).toBe("1990-02-03");
    expect(p.anamnese).toEqual({
      queixa: "Sensibilidade\nDor ao mastigar",
      diabetes: true,
      alergias: "Nega alergias",
      meds: "metformina",
      outras: "Diabetes: tipo 2",
    });
    expect(p.comoChegou).toBe("Instagram");
    expect(p.anamAssin).toEqual({ id: "F1", em: "2025-03-10T11:00", nome: "Lia Souza", ok: true });
    expect((p.fichas as Obj[])[0]).toMatchObject({ id: "F1", img: "data:image/png;base64,iVBORw0KGgo=", ip: "200.1.2.3", perguntas: respostas.perguntas });
  });

  it('writes "Nega alergias" only into an empty field and only for a no', () => {
    const com = aplicada(paciente({ anamnese: { alergias: "dipirona" } }), resposta({}, respostas));
    expect(com.anamnese?.alergias).toBe("dipirona");
    const sim = aplicada(paciente(), resposta({}, { ...respostas, respostas: { alergias: { r: "sim", det: "látex" } } }));
    expect(sim.anamnese?.alergias).toBe("látex");
    const nada = aplicada(paciente(), resposta({}, { ...respostas, respostas: {} }));
    expect(nada.anamnese?.alergias).toBeUndefined();
  });

  it("skips an answer applied twice and keeps the last five sheets", () => {
    let p = paciente();
    for (let i = 0; i < 7; i++) p = aplicada(p, resposta({ id: `F${i}` }, respostas));
    expect(aplicarResposta(p, resposta({ id: "F6" }, respostas), T)).toEqual({ tipo: "repetida" });
    expect((p.fichas as Obj[]).map((f) => f.id)).toEqual(["F2", "F3", "F4", "F5", "F6"]);
    expect(p.anamnese?.queixa).toBe(Array(7).fill("Dor ao mastigar").join("\n"));
  });

  it("drops a signature image that is not PNG data", () => {
    const p = aplicada(paciente(), resposta({}, { ...respostas, img: "javascript:alert(1)" }));
    expect((p.fichas as Obj[])[0]!.img).toBeUndefined();
  });

  it("keeps the answer of a patient not in the data for the home screen", () => {
    expect(aplicarResposta(undefined, resposta(), T).tipo).toBe("semPaciente");
  });
});

describe("applying a signed document", () => {
  const enviado = (d: Documento): Documento => ({ ...d, assinEnvio: { id: "F1", em: "2025-03-10T10:00", fp: impressaoDoc(d) } });
  const status = (p: Paciente) => p.plano!.itens!.map((i) => i.status);

  it("approves the budget's plan items while the fingerprint matches", () => {
    const p = aplicada(paciente({ docs: [enviado(orcamento())] }), resposta({ tipo: "orcamento", docId: "d1" }));
    expect(status(p)).toEqual(["aprovado", "aprovado", "proposto"]);
    expect(p.docs![0]!.assinPac).toMatchObject({ id: "F1", fp: "imiaks.64", ok: true, nome: "Lia Souza" });
  });

  it("leaves them proposed after the budget was edited, or when the binding hash failed", () => {
    const editado = { ...enviado(orcamento()), itens: [{ id: "i1", dente: "36", proc: "Restauração", valor: 200 }] };
    const p = aplicada(paciente({ docs: [editado] }), resposta({ tipo: "orcamento", docId: "d1" }));
    expect(status(p)).toEqual(["proposto", "proposto", "proposto"]);
    expect(p.docs![0]!.assinPac).toMatchObject({ id: "F1", fp: "imiaks.64" });
    const falso = aplicada(paciente({ docs: [enviado(orcamento())] }), resposta({ tipo: "orcamento", docId: "d1", conferido: false }));
    expect(status(falso)).toEqual(["proposto", "proposto", "proposto"]);
  });

  it("records a signature of a deleted document only in the chart's trail, once", () => {
    const p = aplicada(paciente({ docs: [] }), resposta({ tipo: "termo", docId: "d9" }));
    expect(p.docs).toEqual([]);
    expect(p.registro).toEqual([
      { t: "2025-03-10T12:00", c: "Assinatura do paciente por link (o termo de consentimento)", para: "Lia Souza, documento excluído", fid: "F1" },
    ]);
    expect(aplicarResposta(p, resposta({ tipo: "termo", docId: "d9" }), T)).toEqual({ tipo: "repetida" });
  });
});
