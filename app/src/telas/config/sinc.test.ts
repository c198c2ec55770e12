import { describe, expect, it } from "vitest";

import { json, montar } from "../../servidor/apoio-teste";
import type { Ctx } from "../tela";
import { blocoSinc, desligarSinc, estadoSinc, ligarSinc, sincronizarAgora } from "./sinc";

const pagina0 = { ligada: false, pendentes: 0, baixando: 0, enviada: "", recebida: "", conferida: "", erro: "", preparando: "", grandes: [], conflitos: [] };

function pagina() {
  const m = montar();
  const avisos: string[] = [];
  const ctx = {
    programa: () => m.c,
    desenhar: () => undefined,
    pedirDesenho: () => undefined,
    agora: () => Date.now(),
    avisar: (t: string) => avisos.push(t),
  } as unknown as Ctx;
  return { m, ctx, avisos };
}

describe("the sync block's requests", () => {
  it("turns on with the password only after the program asked for it, and keeps none of it", async () => {
    const { m, ctx, avisos } = pagina();
    m.prog.ao("POST /sinc/ligar", (p) =>
      (p.corpo as { senha: string }).senha === "senha certa"
        ? json({ ...pagina0, ligada: true, preparando: "Preparando a sincronização…" })
        : json({ erro: "Digite a senha de segurança da conta para este computador abrir os dados da nuvem.", senha: true }, 428),
    );
    await ligarSinc(ctx, "");
    expect(estadoSinc().passo).toEqual({ fase: "senha", erro: "" });
    await ligarSinc(ctx, "senha certa");
    expect(m.prog.feitos("POST /sinc/ligar").map((p) => p.corpo)).toEqual([{ senha: "" }, { senha: "senha certa" }]);
    expect(estadoSinc().passo.fase).toBe("ligar");
    expect(estadoSinc().estado?.ligada).toBe(true);
    expect(JSON.stringify(estadoSinc())).not.toContain("senha certa");
    expect(avisos).toHaveLength(1);
  });

  it("turns off for every computer with apagar, and shows a refusal without changing the status", async () => {
    const { m, ctx, avisos } = pagina();
    let resposta = json({ erro: "não consegui falar com o serviço" }, 400);
    m.prog.ao("POST /sinc/desligar", () => resposta);
    await desligarSinc(ctx, true);
    expect(estadoSinc().erro).toBe("não consegui falar com o serviço");
    resposta = json({ ...pagina0 });
    await desligarSinc(ctx, false);
    expect(m.prog.feitos("POST /sinc/desligar").map((p) => p.corpo)).toEqual([{ apagar: true }, { apagar: false }]);
    expect(estadoSinc()).toMatchObject({ erro: "", desligarTodos: false });
    expect(avisos).toEqual(["A sincronização foi desligada neste computador."]);
  });

  it("a round now counts what came, and says nothing good when the round failed", async () => {
    const { m, ctx, avisos } = pagina();
    let corpo: Record<string, unknown> = { ...pagina0, ligada: true, recebidas: 3 };
    m.prog.ao("POST /sinc/agora", () => json(corpo));
    await sincronizarAgora(ctx);
    expect(avisos).toEqual(["Sincronizado: 3 mudanças recebidas."]);
    corpo = { ...pagina0, ligada: true, recebidas: 0, erro: "o serviço não respondeu" };
    await sincronizarAgora(ctx);
    expect(avisos).toHaveLength(1);
    expect(estadoSinc().estado?.erro).toBe("o serviço não respondeu");
  });
});

describe("the sync block's status", () => {
  it("asks the service for the account's computers once a minute, the status every 15 s", async () => {
    const m = montar();
    let agora = 1_000_000;
    const ctx = {
      programa: () => m.c,
      desenhar: () => undefined,
      pedirDesenho: () => undefined,
      agora: () => agora,
      papel: () => "titular",
    } as unknown as Ctx;
    m.prog.ao("GET /sinc/estado", () => json({ ...pagina0, ligada: true, computadores: [{ id: "c1", nome: "Sala 1", este: true }] }));
    for (const passo of [0, 10_000, 15_000, 30_000, 45_000, 60_000, 70_000]) {
      agora = 1_000_000 + passo;
      blocoSinc(ctx, m.c);
      await new Promise((r) => setTimeout(r, 0));
    }
    // 10 s and 70 s are too soon for another read
    expect(m.prog.feitos("GET /sinc/estado").map((p) => p.consulta.get("servico") ?? "-")).toEqual(["1", "-", "-", "-", "1"]);
    expect(estadoSinc().estado?.computadores).toEqual([{ id: "c1", nome: "Sala 1", este: true }]);
  });
});
