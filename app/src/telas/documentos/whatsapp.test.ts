import { describe, expect, it } from "vitest";

import { enviarPeloWhatsApp, type EnvioDoc } from "./whatsapp";

/** A program that answers the WhatsApp state and the two hand-over routes, recording the posts. */
function programa(api: boolean, responder: (url: URL) => Response) {
  const posts: { url: URL; corpo: string; tipo: string }[] = [];
  const busca = (async (entrada: RequestInfo | URL, init?: RequestInit) => {
    const url = new URL(String(entrada), "http://127.0.0.1");
    if (url.pathname === "/whatsapp/estado") return new Response(JSON.stringify({ api }));
    const cab = new Headers(init?.headers);
    posts.push({ url, corpo: new TextDecoder().decode(init?.body as ArrayBuffer), tipo: cab.get("content-type") ?? "" });
    return responder(url);
  }) as typeof fetch;
  return { busca, posts };
}

const envio = (): EnvioDoc => ({
  pdf: { bytes: new TextEncoder().encode("%PDF-1.7 receita"), arquivo: "Receita - Ana & Bia.pdf" },
  pid: "p1",
  nome: "Ana Lima",
  tel: "(11) 98765-4321",
  descricao: "Receita",
});

describe("Enviar pelo WhatsApp", () => {
  it("com o número da clínica ligado, o PDF vai por /whatsapp/enviar", async () => {
    const p = programa(true, () => new Response(JSON.stringify({ ok: true, id: "wamid.1" })));
    expect(await enviarPeloWhatsApp(p.busca, envio())).toEqual({ ok: true, texto: "PDF enviado pelo WhatsApp." });
    expect(p.posts).toHaveLength(1);
    const { url, corpo, tipo } = p.posts[0]!;
    expect(url.pathname).toBe("/whatsapp/enviar");
    expect(Object.fromEntries(url.searchParams)).toEqual({
      para: "(11) 98765-4321",
      arquivo: "Receita - Ana & Bia.pdf",
      nome: "Ana Lima",
      descricao: "Receita",
      pid: "p1",
    });
    expect(corpo).toBe("%PDF-1.7 receita");
    expect(tipo).toBe("application/pdf");
  });

  it("sem ele, o PDF vai por /whatsapp/abrir com o arquivo", async () => {
    for (const [copiado, texto] of [
      [true, "PDF copiado: cole-o na conversa do WhatsApp que se abriu."],
      [false, "PDF salvo em Enviados pelo WhatsApp: anexe-o na conversa que se abriu."],
    ] as const) {
      const p = programa(false, () => new Response(JSON.stringify({ ok: true, modo: "web", arquivo: "/x.pdf", copiado })));
      expect(await enviarPeloWhatsApp(p.busca, envio())).toEqual({ ok: true, texto });
      const { url, corpo } = p.posts[0]!;
      expect(url.pathname).toBe("/whatsapp/abrir");
      expect(Object.fromEntries(url.searchParams)).toEqual({ para: "(11) 98765-4321", arquivo: "Receita - Ana & Bia.pdf" });
      expect(corpo).toBe("%PDF-1.7 receita");
    }
  });

  it("uma recusa mostra a frase do programa", async () => {
    const p = programa(true, () => new Response(JSON.stringify({ erro: "Telefone do paciente incompleto (precisa de DDD)." }), { status: 502 }));
    expect(await enviarPeloWhatsApp(p.busca, envio())).toEqual({ ok: false, texto: "Telefone do paciente incompleto (precisa de DDD)." });
    const q = programa(false, () => new Response("erro interno do Tavik", { status: 500 }));
    expect(await enviarPeloWhatsApp(q.busca, envio())).toEqual({ ok: false, texto: "Não consegui entregar o PDF ao WhatsApp." });
  });
});
