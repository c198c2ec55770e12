import { describe, expect, it } from "vitest";

import { json, montar } from "../../servidor/apoio-teste";
import { plano } from "../../testes/desenho";
import type { Ctx, Desenho } from "../tela";
import { abrirTrazer, comecar, comparar, fasePassos } from "./copia-trazer";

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

describe("a restore that ended with files the cloud lost", () => {
  const ERRO = "um pedaço de um arquivo veio estragado ou adulterado da nuvem; a restauração parou para não trazer nada errado";
  it.each([
    ["none", undefined, []],
    ["one", ["tavik/Recebidos/exame.pdf"], ["Este arquivo não veio, porque a cópia dele na nuvem se perdeu ou estragou:", "<li>Recebidos/exame.pdf</li>"]],
    [
      "several, an image folder's named by its root",
      ["tavik/Recebidos/exame.pdf", "tavik/Tomografias/T1/corte001.dcm", "sopro/P1/img.jpg"],
      [
        "Estes 3 arquivos não vieram, porque a cópia deles na nuvem se perdeu ou estragou:",
        "<li>Recebidos/exame.pdf</li><li>Tomografias/T1/corte001.dcm</li><li>sopro/P1/img.jpg</li>",
      ],
    ],
  ] as const)("%s", async (_caso, perdidos, textos) => {
    const m = montar();
    let desenho: (() => Desenho) | undefined;
    let lido = () => {};
    const ctx = {
      programa: () => m.c,
      desenhar: () => undefined,
      pedirDesenho: () => lido(),
      agora: () => Date.now(),
      abrirFolha: (_titulo: string, d: () => Desenho) => {
        desenho = d;
      },
    } as unknown as Ctx;
    m.prog.ao("GET /sistema/nuvem/restaurar", () => json({ rodando: false, erro: ERRO, pronto: false, avisos: [], ...(perdidos ? { perdidos } : {}) }));
    m.prog.ao("GET /sistema/nuvem/versoes", () => json({ lista: [{ id: "v1" }] }));
    m.prog.ao("POST /sistema/nuvem/comparar", () => json({ ok: true, comparacao, sincroniza: false }));
    m.prog.ao("POST /sistema/nuvem/restaurar", () => json({ ok: true }));
    abrirTrazer(ctx);
    await comparar(ctx, m.c, "a senha", "");
    const leitura = new Promise<void>((r) => (lido = r));
    await comecar(ctx, m.c, "");
    await leitura;
    const texto = plano(desenho!());
    expect(texto).toContain(ERRO);
    for (const t of textos) expect(texto).toContain(t);
    expect(texto.includes("<li>")).toBe(perdidos !== undefined);
  });
});
