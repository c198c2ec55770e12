import { describe, expect, it } from "vitest";

import type { Obj } from "../registros/json";
import { json, montar, relogioFalso } from "./apoio-teste";
import { abrirRespostaDoLink, concluirFormulario, enviarFormulario, respostasSemPaciente, rodadaFormularios } from "./formularios";

relogioFalso();

const b64 = (b: Uint8Array): string => btoa(String.fromCharCode(...b));
const utf8 = (t: string) => new TextEncoder().encode(t);
const hex = async (t: string) =>
  Array.from(new Uint8Array(await crypto.subtle.digest("SHA-256", utf8(t))), (x) => x.toString(16).padStart(2, "0")).join("");

/** What the patient's page posts: {"corpo", "hash"} sealed under "tavik-form-v1|" id "|resposta". */
async function selarResposta(chave: Uint8Array<ArrayBuffer>, id: string, corpo: string, pacHash: string): Promise<string> {
  const k = await crypto.subtle.importKey("raw", chave, "AES-GCM", false, ["encrypt"]);
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const claro = utf8(JSON.stringify({ corpo, hash: await hex(`${pacHash}\n${corpo}`) }));
  const selado = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv, additionalData: utf8(`tavik-form-v1|${id}|resposta`) }, k, claro));
  const tudo = new Uint8Array(12 + selado.length);
  tudo.set(iv);
  tudo.set(selado, 12);
  return b64(tudo);
}

const recebido = (id: string, pid: string, extra: Obj = {}): Obj => ({
  id, pid, tipo: "anamnese", chave: "", estado: "recebido",
  resposta: { nome: "Lia", queixa: "Dor", respostas: { alergias: { r: "nao" } } },
  respondido: "2025-03-10T14:00:05Z", ip: "200.1.2.3", ua: "Celular", hash: "ab".repeat(32), conferido: true, ...extra,
});

describe("collecting the program's forms", () => {
  it("applies each answer, confirms it, and keeps one of a missing patient for the home screen", async () => {
    const m = montar();
    m.c.db.patients = { p1: { id: "p1", nome: "Lia Souza" } } as never;
    m.prog
      .ao("GET /formularios/estado", () => json({ conta: false, abertos: [], recebidos: [recebido("F1", "p1"), recebido("F2", "sumiu"), recebido("F3", "p1", { resposta: undefined })], vencidos: [] }))
      .ao("POST /formularios/concluir", () => json({ ok: true }));
    await rodadaFormularios(m.c);
    const p = m.c.db.patients.p1 as unknown as Obj;
    expect(p.anamnese).toEqual({ queixa: "Dor", alergias: "Nega alergias" });
    expect((p.anamAssin as Obj).id).toBe("F1");
    expect(m.prog.feitos("POST /formularios/concluir").map((q) => q.corpo)).toEqual([
      { id: "F1", descartar: false },
      { id: "F3", descartar: false },
    ]);
    expect(respostasSemPaciente(m.c).map((r) => r.id)).toEqual(["F2"]);
    expect(m.pagina.avisos.map((a) => a.texto)).toEqual([
      "Lia Souza respondeu a ficha de saúde pelo link.",
      "Chegou por link a resposta de um paciente que não está mais nos dados (a ficha de saúde).",
    ]);
    // the next poll announces the kept one no more and never applies an answer twice
    m.prog.ao("GET /formularios/estado", () => json({ conta: false, recebidos: [recebido("F1", "p1"), recebido("F2", "sumiu")] }));
    await rodadaFormularios(m.c);
    expect(m.pagina.avisos).toHaveLength(2);
    expect((m.c.db.patients.p1 as unknown as Obj).anamnese).toEqual({ queixa: "Dor", alergias: "Nega alergias" });
    expect(m.pagina.mudancas).toBe(1);
    // dropped from the home screen: the program's copy goes, unread
    expect(await concluirFormulario(m.c, "F2", true)).toBe(true);
    expect(m.prog.feitos("POST /formularios/concluir").at(-1)!.corpo).toEqual({ id: "F2", descartar: true });
    expect(respostasSemPaciente(m.c)).toEqual([]);
  });

  it("sends a package for 7 days and gives the program's refusal", async () => {
    const m = montar();
    m.prog.ao("POST /formularios/criar", (q) => ((q.corpo as Obj).dias === 7 ? json({ id: "F1", link: "https://x/f/F1#k", expira: "e" }) : json({}, 400)));
    const pedido = { pid: "p1", docId: "", tipo: "anamnese", rotulo: "a ficha de saúde", pacote: { v: 1 } };
    expect(await enviarFormulario(m.c.amb.fetch, pedido)).toEqual({ id: "F1", link: "https://x/f/F1#k", expira: "e" });
    m.prog.ao("POST /formularios/criar", () => json({ erro: "Esta parte é do prontuário clínico", codigo: "so-clinica" }, 403));
    expect(await enviarFormulario(m.c.amb.fetch, pedido)).toEqual({ erro: "Esta parte é do prontuário clínico" });
  });
});

describe("links sealed by the page", () => {
  const chave = crypto.getRandomValues(new Uint8Array(32));
  const id = "PaginaSelouEsteId_1";
  const link = { id, chave: b64(chave), tipo: "anamnese", docId: "", pacHash: "cd".repeat(32), estado: "aberto" };

  it("opens an answer with the link's key and checks its binding hash", async () => {
    const env = await selarResposta(chave, id, '{"queixa":"Dor"}', link.pacHash);
    expect(await abrirRespostaDoLink(link, env)).toMatchObject({ resposta: { queixa: "Dor" }, conferido: true });
    expect((await abrirRespostaDoLink({ ...link, pacHash: "00" }, env)).conferido).toBe(false);
    await expect(abrirRespostaDoLink(link, b64(new Uint8Array(27)))).rejects.toThrow("resposta estragada");
    await expect(abrirRespostaDoLink(link, b64(new Uint8Array(28)))).rejects.toThrow("a resposta não abriu com a chave do link");
    await expect(abrirRespostaDoLink({ ...link, id: "OutroIdDeFormulario" }, env)).rejects.toThrow("a resposta não abriu com a chave do link");
  });

  it("are collected with the form poll: answered ones applied and deleted, gone ones dropped, marked ones deleted", async () => {
    const m = montar();
    const gone = { ...link, id: "SumiuDoServico_123" };
    const marcado = { ...link, id: "MarcadoParaApagar_1", estado: "apagar" };
    m.c.db.patients = { p1: { id: "p1", nome: "Lia Souza", fpLinks: [link, gone, marcado] } } as never;
    const env = await selarResposta(chave, id, '{"queixa":"Dor","respostas":{}}', link.pacHash);
    m.prog
      .ao("GET /formularios/estado", () => json({ conta: true, recebidos: [] }))
      .ao("GET /formularios/conta/prontos", () => json({ formularios: [{ id, respondido: "2025-03-10T14:00:05Z", vencido: false }] }))
      .ao(`GET /formularios/conta/${id}/resposta`, () => json({ resposta: env, respondido: "2025-03-10T14:00:05Z", ip: "1.2.3.4", ua: "Cel" }))
      .ao(`DELETE /formularios/conta/${id}`, () => json({ ok: true }))
      .ao(`DELETE /formularios/conta/${marcado.id}`, () => json({ ok: true }));
    await rodadaFormularios(m.c);
    const p = m.c.db.patients.p1 as unknown as Obj;
    expect(p.anamnese).toEqual({ queixa: "Dor" });
    expect(p.anamAssin).toMatchObject({ id, ok: true });
    expect(p.fpLinks).toBeUndefined();
    expect(m.prog.feitos(`DELETE /formularios/conta/${id}`)).toHaveLength(1);
    expect(m.prog.feitos(`DELETE /formularios/conta/${marcado.id}`)).toHaveLength(1);
  });

  it("keeps every link while the ready list cannot be read", async () => {
    const m = montar();
    m.c.db.patients = { p1: { id: "p1", nome: "Lia Souza", fpLinks: [link] } } as never;
    m.prog
      .ao("GET /formularios/estado", () => json({ conta: true, recebidos: [] }))
      .ao("GET /formularios/conta/prontos", () => json({ erro: "sem conexão" }, 503));
    await rodadaFormularios(m.c);
    expect((m.c.db.patients.p1 as unknown as Obj).fpLinks).toEqual([link]);
  });
});
