import { describe, expect, it } from "vitest";

import { acoesAssinaturaProf, blocoAssinatura } from "./assinatura-prof";
import { plano } from "../testes/desenho";
import type { Ctx } from "./tela";

/** A page context over a program whose "usar-windows" answers when the test says. */
function montar(papel: "dentista" | "recepcao" = "dentista") {
  const relogios: { f: () => void; ms: number; feito: boolean }[] = [];
  let responder: (r: Response) => void = () => {};
  const fetch = (async (url: RequestInfo | URL) => {
    const u = String(url);
    if (u.startsWith("/assinatura/estado")) return new Response(JSON.stringify({ profs: {} }));
    return new Promise<Response>((ok) => (responder = ok));
  }) as typeof globalThis.fetch;
  const amb = {
    fetch,
    setTimeout: (f: () => void, ms: number) => {
      relogios.push({ f, ms, feito: false });
      return relogios.length as unknown as ReturnType<typeof setTimeout>;
    },
    clearTimeout: (t: unknown) => {
      const r = relogios[Number(t) - 1];
      if (r) r.feito = true;
    },
  };
  const ctx = { papel: () => papel, programa: () => ({ amb }), desenhar: () => {}, avisar: () => {} } as unknown as Ctx;
  const passar = (ms: number) => {
    for (const r of relogios.filter((x) => !x.feito && x.ms === ms)) {
      r.feito = true;
      r.f();
    }
  };
  return { ctx, passar, responder: (r: Response) => responder(r) };
}

const esperarTarefas = () => new Promise((r) => setTimeout(r, 0));
const botao = (prof: string, sha1: string) => ({ dataset: { prof, sha1 } }) as unknown as HTMLElement;
const PIN = "pode estar esperando o PIN";

describe("assinatura digital do profissional", () => {
  it("não aparece para a recepção", () => {
    const { ctx } = montar("recepcao");
    expect(plano(blocoAssinatura(ctx, { id: "pr1", cor: "#000000" }))).toBe("");
  });

  it("uma escolha que demora avisa do PIN até a resposta", async () => {
    const { ctx, passar, responder } = montar();
    const prof = { id: "pr7", cor: "#000000" };
    acoesAssinaturaProf["cfg-assin-usar"](botao("pr7", "AB".repeat(20)), ctx);
    await esperarTarefas();
    expect(plano(blocoAssinatura(ctx, prof))).not.toContain(PIN);
    passar(1200);
    expect(plano(blocoAssinatura(ctx, prof))).toContain(PIN);
    responder(new Response(JSON.stringify({ titular: "ANA", cadeiaCompleta: true })));
    await esperarTarefas();
    await esperarTarefas();
    const depois = plano(blocoAssinatura(ctx, prof));
    expect(depois).not.toContain(PIN);
    expect(depois).toContain("Certificado escolhido.");
  });

  it("uma resposta rápida não mostra o aviso do PIN; a recusa do programa aparece", async () => {
    const { ctx, passar, responder } = montar();
    const prof = { id: "pr8", cor: "#000000" };
    acoesAssinaturaProf["cfg-assin-usar"](botao("pr8", "CD".repeat(20)), ctx);
    await esperarTarefas();
    responder(new Response("Este e-CPF é de outra pessoa.\n", { status: 400 }));
    await esperarTarefas();
    await esperarTarefas();
    passar(1200);
    const texto = plano(blocoAssinatura(ctx, prof));
    expect(texto).not.toContain(PIN);
    expect(texto).toContain("Este e-CPF é de outra pessoa.");
  });
});
