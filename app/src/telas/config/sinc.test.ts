import { describe, expect, it } from "vitest";

import { json, montar } from "../../servidor/apoio-teste";
import type { Ctx } from "../tela";
import { desligarSinc, estadoSinc, ligarSinc, sincronizarAgora } from "./sinc";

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
