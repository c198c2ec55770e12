import { describe, expect, it } from "vitest";

import { arquivoAssinado, assinarNoPrograma, type PedidoAssinatura } from "./assinar";

/** A program that answers the state and the signing route, recording what it was asked. */
function programa(profs: Record<string, unknown>, assinar: (url: URL, corpo: Uint8Array) => Response) {
  const pedidos: string[] = [];
  const busca = (async (entrada: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(entrada), "http://127.0.0.1");
    pedidos.push(`${init?.method ?? "GET"} ${url.pathname}`);
    if (url.pathname === "/assinatura/estado") return new Response(JSON.stringify({ profs }));
    return assinar(url, new Uint8Array(init?.body as ArrayBuffer));
  }) as typeof fetch;
  return { busca, pedidos };
}

const pedido = (): PedidoAssinatura => ({
  pdf: { bytes: new TextEncoder().encode("%PDF-1.7 doc"), arquivo: "Receita - Ana.pdf" },
  prof: { id: "pr1", nome: "Dra. Ana", cor: "#000000" },
  motivo: "Receita & atestado",
  local: "São Paulo - SP",
  anotar: () => {},
  salvar: () => {},
  imprimir: () => {},
  govbr: () => {},
});

describe("assinatura do documento pelo programa", () => {
  it("sem certificado do profissional não pede a assinatura", async () => {
    const p = programa({ pr2: { titular: "OUTRO" } }, () => new Response("nunca", { status: 500 }));
    expect(await assinarNoPrograma(p.busca, pedido())).toEqual({ f: "semCertificado", nome: "Dra. Ana" });
    expect(p.pedidos).toEqual(["GET /assinatura/estado"]);
  });

  it("manda o PDF com profissional, motivo e cidade e devolve os bytes assinados", async () => {
    let visto: { url: URL; corpo: string } | undefined;
    const p = programa({ pr1: { titular: "ANA DENTISTA" } }, (url, corpo) => {
      visto = { url, corpo: new TextDecoder().decode(corpo) };
      return new Response(new TextEncoder().encode("%PDF-1.7 doc assinado"), { headers: { "Content-Type": "application/pdf" } });
    });
    const r = await assinarNoPrograma(p.busca, pedido());
    expect(visto?.url.searchParams.get("prof")).toBe("pr1");
    expect(visto?.url.searchParams.get("motivo")).toBe("Receita & atestado");
    expect(visto?.url.searchParams.get("local")).toBe("São Paulo - SP");
    expect(visto?.corpo).toBe("%PDF-1.7 doc");
    expect(r.f).toBe("assinado");
    if (r.f !== "assinado") return;
    expect(r.titular).toBe("ANA DENTISTA");
    expect(r.pdf.arquivo).toBe("Receita - Ana-assinado.pdf");
    expect(new TextDecoder().decode(r.pdf.bytes)).toBe("%PDF-1.7 doc assinado");
  });

  it("uma recusa mostra o texto do programa", async () => {
    const p = programa({ pr1: { titular: "ANA" } }, () => new Response("o certificado venceu em 01/02/2026; renove e instale o novo\n", { status: 400 }));
    expect(await assinarNoPrograma(p.busca, pedido())).toEqual({ f: "recusado", texto: "o certificado venceu em 01/02/2026; renove e instale o novo" });
  });

  it("nome do arquivo assinado", () => {
    expect(arquivoAssinado("a.pdf")).toBe("a-assinado.pdf");
    expect(arquivoAssinado("a.PDF")).toBe("a-assinado.pdf");
    expect(arquivoAssinado("sem extensão")).toBe("sem extensão-assinado.pdf");
  });
});
