import { describe, expect, it } from "vitest";

import { govConferirArquivo, govPreparar, govProcurar, textoPronto } from "./govbr-folha";

/** A program that answers every request with `resposta`, recording what it was asked. */
function programa(resposta: (url: URL) => Response) {
  const pedidos: { metodo: string; url: URL; tipo: string | null; corpo: string }[] = [];
  const busca = (async (entrada: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(entrada), "http://127.0.0.1");
    const corpo = init?.body ? new TextDecoder().decode(init.body as ArrayBuffer) : "";
    pedidos.push({ metodo: init?.method ?? "GET", url, tipo: new Headers(init?.headers).get("Content-Type"), corpo });
    return resposta(url);
  }) as typeof fetch;
  return { busca, pedidos };
}

const PDF = new TextEncoder().encode("%PDF-1.7 tavik-doc:d1-abcd1234");

describe("preparar", () => {
  it("manda o PDF com o documento, o nome e a marca", async () => {
    const p = programa(() => new Response(JSON.stringify({ arquivo: "/x/Para assinar/Receita.pdf" })));
    expect(await govPreparar(p.busca, "d1", "Receita - Ana: 1/2", "tavik-doc:d1-abcd1234", PDF)).toBeNull();
    const [r] = p.pedidos;
    expect([r!.metodo, r!.url.pathname, r!.tipo, r!.corpo]).toEqual(["POST", "/assinatura/govbr/preparar", "application/pdf", "%PDF-1.7 tavik-doc:d1-abcd1234"]);
    expect(Object.fromEntries(r!.url.searchParams)).toEqual({ doc: "d1", nome: "Receita - Ana: 1/2", marca: "tavik-doc:d1-abcd1234" });
  });

  it("a recusa do programa vem com o texto dele", async () => {
    const p = programa(() => new Response("o arquivo passa de 50 MB", { status: 400 }));
    expect(await govPreparar(p.busca, "d1", "R", "m", PDF)).toBe("Não consegui preparar o PDF para assinar: o arquivo passa de 50 MB");
    const caiu = (async () => {
      throw new TypeError("sem rede");
    }) as typeof fetch;
    expect(await govPreparar(caiu, "d1", "R", "m", PDF)).toMatch(/^Não consegui preparar o PDF para assinar: /);
  });
});

describe("procurar e conferir", () => {
  it.each([
    [{ pronto: true, titular: "ANA DE SOUZA", quando: "" }, 200, { pronto: true, titular: "ANA DE SOUZA" }],
    [{ pronto: false }, 200, { pronto: false }],
    [{ pronto: false, erro: "a assinatura não cobre o arquivo inteiro" }, 200, { pronto: false, erro: "a assinatura não cobre o arquivo inteiro" }],
  ])("procurar %j", async (corpo, status, esperado) => {
    const p = programa(() => new Response(JSON.stringify(corpo), { status }));
    expect(await govProcurar(p.busca, "d 1")).toEqual(esperado);
    expect(p.pedidos[0]!.url.search).toBe("?doc=d%201");
  });

  it("conferir manda o arquivo escolhido e traz a recusa do programa", async () => {
    const ok = programa(() => new Response(JSON.stringify({ pronto: true, titular: "ANA" })));
    expect(await govConferirArquivo(ok.busca, "d1", PDF)).toEqual({ pronto: true, titular: "ANA" });
    expect([ok.pedidos[0]!.metodo, ok.pedidos[0]!.url.pathname + ok.pedidos[0]!.url.search, ok.pedidos[0]!.corpo]).toEqual([
      "POST",
      "/assinatura/govbr/conferir?doc=d1",
      "%PDF-1.7 tavik-doc:d1-abcd1234",
    ]);
    const nao = programa(() => new Response(JSON.stringify({ erro: "o arquivo passa de 60 MB" }), { status: 400 }));
    expect(await govConferirArquivo(nao.busca, "d1", PDF)).toEqual({ pronto: false, erro: "o arquivo passa de 60 MB" });
    const mudo = programa(() => new Response("documento inválido", { status: 400 }));
    expect(await govConferirArquivo(mudo.busca, "d1", PDF)).toEqual({ pronto: false, erro: "o programa respondeu 400" });
  });

  it("a mensagem de pronto leva o nome de quem assinou quando há", () => {
    expect(textoPronto("Receita", "Ana de Souza")).toBe("Pronto: Receita com a assinatura do gov.br de Ana de Souza.");
    expect(textoPronto("Receita", "")).toBe("Pronto: Receita com a assinatura do gov.br.");
  });
});
