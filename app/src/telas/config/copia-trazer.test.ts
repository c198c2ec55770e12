import { describe, expect, it } from "vitest";

import { json, montar } from "../../servidor/apoio-teste";
import type { Ctx } from "../tela";
import { comecar, comparar, fasePassos } from "./copia-trazer";

const comparacao = { aqui: { pacientes: 5, mudou: 0, tem: true }, nuvem: { pacientes: 3, mudou: 0, tem: true }, soAqui: 2 };

function pagina() {
  const m = montar();
  const ctx = {
    programa: () => m.c,
    desenhar: () => undefined,
    pedirDesenho: () => undefined,
    agora: () => Date.now(),
  } as unknown as Ctx;
  m.prog.ao("GET /sistema/nuvem/restaurar", () => json({ rodando: true, fase: "Baixando" }));
  m.prog.ao("POST /sistema/nuvem/restaurar", () => json({ ok: true }));
  return { m, ctx };
}

describe("bringing data from the cloud", () => {
  it("for every computer sends the patients only here that the user saw, and forgets the secret", async () => {
    const { m, ctx } = pagina();
    m.prog.ao("POST /sistema/nuvem/comparar", () => json({ ok: true, comparacao, sincroniza: true }));
    await comparar(ctx, m.c, "a senha", "20261213T203912Z-0a1b2c3d");
    expect(fasePassos()).toMatchObject({ fase: "confirmar", soAqui: 2, sincroniza: true });
    expect(fasePassos().comparacao).toBe("Neste computador: 5 pacientes. Na nuvem: 3 pacientes.");
    await comecar(ctx, m.c, "todos");
    expect(m.prog.feitos("POST /sistema/nuvem/restaurar").map((p) => p.corpo)).toEqual([
      { segredo: "a senha", versao: "20261213T203912Z-0a1b2c3d", sinc: "todos", somem: 2 },
    ]);
    expect(fasePassos()).toMatchObject({ fase: "acompanhar", segredo: "" });
  });

  it("without sync replaces here, and a refusal of the comparison keeps the sheet where it was", async () => {
    const { m, ctx } = pagina();
    let resposta = json({ erro: "A senha de segurança (ou a chave de recuperação) não abre a cópia na nuvem." }, 400);
    m.prog.ao("POST /sistema/nuvem/comparar", () => resposta);
    await expect(comparar(ctx, m.c, "errada", "")).rejects.toThrow("não abre a cópia na nuvem");
    resposta = json({ ok: true, comparacao, sincroniza: false });
    await comparar(ctx, m.c, "certa", "");
    await comecar(ctx, m.c, "");
    expect(m.prog.feitos("POST /sistema/nuvem/restaurar").map((p) => p.corpo)).toEqual([{ segredo: "certa", versao: "", sinc: "", somem: 0 }]);
  });
});
