import { describe, expect, it, vi } from "vitest";

import type { Documento } from "../../registros/tipos-paciente";
import type { Ctx } from "../tela";
import { govAssinado, govEsperaConferir, govFp, govPrepDe, LIMITE_LEVE, RECUSA_CONTROLE } from "./govbr";
import { bytes, MARCA, pdfAssinado } from "./govbr-apoio-teste";
import { camposGovCel, govAnexar, govCel, govCelPreparar, type PedidoCel } from "./govbr-cel";

const EM = "2026-03-02T13:00:00.000Z";
const doc = (o: Partial<Documento> = {}): Documento => ({ id: "d1", tipo: "receita", titulo: "Receita", corpo: "Amoxicilina 500 mg", data: "2026-03-02", prof: "pr1", ...o });

describe("govAnexar", () => {
  const preparado = () => govCelPreparar(doc(), MARCA, EM);

  it("o PDF assinado desta versão: o documento fica assinado fora do computador, à espera da conferência", () => {
    for (const onde of ["cel", "nav"] as const) {
      const r = govAnexar(preparado(), bytes(pdfAssinado()), onde, EM);
      expect(r).toEqual({ doc: { ...doc(), govbr: { em: EM, fp: govFp(doc()), marca: MARCA, [onde]: true } } });
      if ("doc" in r) expect([govAssinado(r.doc), govEsperaConferir(r.doc)]).toEqual([false, true]);
    }
  });

  const recusas: [string, Documento, Uint8Array, string][] = [
    ["sem preparo", doc(), bytes(pdfAssinado()), "O documento mudou depois de preparado para assinar. Toque em Assinar com gov.br de novo e assine o PDF novo."],
    ["editado depois do preparo", { ...govCelPreparar(doc(), MARCA, EM), corpo: "outro" }, bytes(pdfAssinado()), "O documento mudou depois de preparado para assinar. Toque em Assinar com gov.br de novo e assine o PDF novo."],
    ["grande demais", govCelPreparar(doc(), MARCA, EM), new Uint8Array(LIMITE_LEVE + 1), "Esse arquivo passa de 20 MB: não é o PDF deste documento."],
    ["não é PDF", govCelPreparar(doc(), MARCA, EM), bytes("GIF89a"), "Esse arquivo não serviu: o arquivo não é um PDF."],
    ["65 bytes a mais", govCelPreparar(doc(), MARCA, EM), bytes(pdfAssinado({ cauda: " ".repeat(65) })), "Esse arquivo não serviu: a assinatura não cobre o arquivo inteiro (o arquivo foi mexido depois de assinado)."],
  ];
  it.each(recusas)("%s", (_nome, d, pdf, erro) => {
    expect(govAnexar(d, pdf, "cel", EM)).toEqual({ erro });
  });
});

/** A page that notes what it was told, and a document kept in memory. */
function montar(inicial: Documento, o: Partial<PedidoCel> = {}) {
  let atual = inicial;
  const avisos: string[] = [];
  const folhas: string[] = [];
  let desenho: () => unknown = () => null;
  const ctx = {
    avisar: (t: string) => avisos.push(t),
    abrirFolha: (t: string, d: () => unknown) => {
      folhas.push(t);
      desenho = d;
    },
    desenhar: () => undefined,
    agora: () => Date.parse(EM),
  } as unknown as Ctx;
  const pedido: PedidoCel = {
    onde: "cel",
    doc: () => atual,
    fazerPdf: vi.fn(async (marca: string) => bytes(`%PDF-1.7 (${marca})`)),
    baixar: vi.fn(),
    gravar: (d) => {
      atual = d;
    },
    guardar: vi.fn(async () => undefined),
    ...o,
  };
  const anexar = async (pdf: string) => {
    const el = { files: [new File([bytes(pdf)], "assinado.pdf")], value: "x" };
    camposGovCel["doc-govcel-anexar"](el as unknown as HTMLElement, ctx);
    await vi.waitFor(() => expect(atual.govbr !== undefined || /role="alert"/.test(tela())).toBe(true));
  };
  // the sheet's text, the template's parts and values in order
  const texto = (t: unknown): string =>
    typeof t === "object" && t !== null && "strings" in t && "values" in t
      ? (t.strings as string[]).map((s, i) => s + (i < (t.values as unknown[]).length ? texto((t.values as unknown[])[i]) : "")).join("")
      : typeof t === "string" ? t : "";
  const tela = () => texto(desenho());
  return { ctx, pedido, avisos, folhas, anexar, tela, doc: () => atual, editar: (m: Partial<Documento>) => (atual = { ...atual, ...m }) };
}

describe("govCel", () => {
  it("receita de controle especial é recusada antes de fazer o PDF", () => {
    const m = montar(doc({ corpo: "Clonazepam 2 mg" }));
    govCel(m.ctx, m.pedido);
    expect(m.avisos).toEqual([RECUSA_CONTROLE]);
    expect(m.pedido.fazerPdf).not.toHaveBeenCalled();
  });

  it("baixa o PDF com a marca, e o PDF assinado anexado é guardado no aparelho", async () => {
    const m = montar(doc());
    govCel(m.ctx, m.pedido);
    await vi.waitFor(() => expect(m.folhas).toEqual(["Assinar com gov.br"]));
    const marca = govPrepDe(m.doc())?.marca ?? "";
    expect(marca).toMatch(/^tavik-doc:d1-[0-9a-z]{8}$/);
    expect(m.pedido.baixar).toHaveBeenCalledWith(bytes(`%PDF-1.7 (${marca})`));
    await m.anexar(pdfAssinado({ marca }));
    expect(m.doc().govbr).toEqual({ em: EM, fp: govFp(doc()), marca, cel: true });
    expect(m.doc().govPrep).toBeUndefined();
    expect(m.pedido.guardar).toHaveBeenCalledWith("d1", bytes(pdfAssinado({ marca })));
    expect(m.tela()).toContain("PDF assinado anexado. O computador confere a assinatura quando o documento chegar a ele.");
  });

  it("editar o texto e preparar de novo faz uma marca nova; o PDF da versão anterior é recusado", async () => {
    const m = montar(doc());
    govCel(m.ctx, m.pedido);
    await vi.waitFor(() => expect(m.doc().govPrep).toBeDefined());
    const velha = govPrepDe(m.doc())?.marca ?? "";
    m.editar({ corpo: "Amoxicilina 875 mg" });
    await m.anexar(pdfAssinado({ marca: velha }));
    expect(m.tela()).toContain("O documento mudou depois de preparado para assinar.");
    govCel(m.ctx, m.pedido);
    await vi.waitFor(() => expect(govPrepDe(m.doc())?.marca).not.toBe(velha));
    await m.anexar(pdfAssinado({ marca: velha }));
    expect(m.tela()).toContain("Esse arquivo não serviu: este PDF assinado é de uma versão anterior deste documento;");
    expect(m.doc().govbr).toBeUndefined();
    expect(m.pedido.guardar).not.toHaveBeenCalled();
  });

  it("sem conseguir guardar o arquivo, o documento não fica assinado", async () => {
    const m = montar(doc(), { guardar: vi.fn(async () => Promise.reject(new Error("cheio"))) });
    govCel(m.ctx, m.pedido);
    await vi.waitFor(() => expect(m.doc().govPrep).toBeDefined());
    m.pedido.gravar = vi.fn(m.pedido.gravar);
    await m.anexar(pdfAssinado({ marca: govPrepDe(m.doc())?.marca }));
    expect(m.tela()).toContain("Não consegui guardar o PDF assinado neste aparelho.");
    expect(m.pedido.gravar).not.toHaveBeenCalled();
    expect(m.doc().govbr).toBeUndefined();
  });
});
