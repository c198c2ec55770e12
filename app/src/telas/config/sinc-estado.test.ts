import { describe, expect, it } from "vitest";

import { aposLigarSinc, lerEstadoSinc, linhasDaSinc, passoSincInicial, textoAviso, textoGrande } from "./sinc-estado";

const ligada = { ligada: true, pendentes: 0, baixando: 0, enviada: "", recebida: "", conferida: "", erro: "", preparando: "", grandes: [], conflitos: [] };
const textos = (j: unknown) => linhasDaSinc(lerEstadoSinc(j)).map((l) => `${l.tom}: ${l.texto}`);

describe("the sync status in lines", () => {
  it("reads a status with no sync state and keys of the wrong type as empty", () => {
    expect(lerEstadoSinc({ ligada: "sim", pendentes: "3", grandes: {}, conflitos: [1, null], relogio: 2.5, computadores: null })).toMatchObject({
      ligada: false,
      pendentes: 0,
      grandes: [],
      conflitos: [],
      relogio: undefined,
      computadores: undefined,
    });
    expect(textos({ ligada: false, pendentes: 0 })).toEqual(["info: A sincronização está desligada neste computador."]);
    expect(textos({ ...ligada, estacao: true })[0]).toMatch(/^info: Este computador é uma estação/);
  });

  it("puts the failure, the clock and the gap before what waits, and the last round last", () => {
    const conferida = "2026-12-15T04:10:00-03:00";
    const linhas = textos({ ...ligada, erro: "sem internet", relogio: -7, lacuna: "faltaram 2 envio(s)", pendentes: 1, baixando: 3, conferida });
    expect(linhas.map((l) => l.split(":")[0])).toEqual(["erro", "aviso", "aviso", "andamento", "andamento", "info"]);
    expect(linhas[0]).toBe("erro: A última sincronização não deu certo: sem internet");
    expect(linhas[1]).toContain("7 minutos atrasado");
    expect(linhas[3]).toBe("andamento: 1 mudança deste computador esperando para ir aos outros.");
    expect(linhas[4]).toBe("andamento: 3 arquivos vindo dos outros computadores.");
    expect(textos({ ...ligada, relogio: 5, conferida })).toEqual([
      "aviso: O relógio deste computador está 5 minutos adiantado. Acerte a data e a hora do computador para as mudanças ficarem na ordem certa.",
      `ok: Última sincronização: 15/12/2026 às 04:10`,
    ]);
    expect(textos({ ...ligada, preparando: "Preparando a sincronização…" })).toEqual(["andamento: Preparando a sincronização…"]);
  });

  it.each([
    ["none", [], undefined],
    ["one", ["Recebidos/laudo.pdf"], "aviso: Este arquivo de outro computador não veio, porque a cópia dele na nuvem se perdeu ou estragou: Recebidos/laudo.pdf."],
    [
      "several, names of another type left out",
      ["Recebidos/laudo.pdf", 3, "Tomografias/exame-0001/00001_c.dcm"],
      "aviso: Estes 2 arquivos de outros computadores não vieram, porque a cópia deles na nuvem se perdeu ou estragou: Recebidos/laudo.pdf, Tomografias/exame-0001/00001_c.dcm.",
    ],
  ])("names the files the cloud lost: %s", (_caso, perdidos, linha) => {
    const linhas = textos({ ...ligada, perdidos, lacuna: "faltou um envio", baixando: 1 });
    expect(linhas.filter((l) => l.includes("se perdeu ou estragou"))).toEqual(linha ? [linha] : []);
    if (linha) expect(linhas.indexOf(linha)).toBe(linhas.indexOf("aviso: faltou um envio") + 1);
  });

  it("words a notice, a loss to a deletion and a change set aside", () => {
    expect(textoAviso({ k: "patients", id: "p1", conf: "cf-1", campo: "telefone", valor: "11 9999-0000", em: "", excluido: false })).toBe(
      "Paciente p1, campo telefone: ficou a versão de outro computador; a que perdeu era 11 9999-0000",
    );
    expect(textoAviso({ k: "patients", id: "p1", conf: "cf-2", campo: "registro[r1]", valor: { d: 1 }, em: "", excluido: false })).toContain('era {"d":1}');
    expect(textoAviso({ k: "agenda", id: "a1", conf: "cf-3", campo: "", valor: null, em: "", excluido: true })).toMatch(/^agenda a1: .*excluído/);
    expect(textoGrande({ k: "patients", id: "p9", em: "2026-12-15T04:10:00-03:00", tam: 2_621_440 })).toBe("Paciente p9 (2,5 MB), desde 15/12/2026 às 04:10");
  });
});

describe("turning sync on", () => {
  const recusa = (status: number, corpo: Record<string, unknown>) => ({ ok: false as const, status, corpo, texto: String(corpo.erro) });
  const senha = { erro: "Digite a senha de segurança da conta para este computador abrir os dados da nuvem.", senha: true };

  it("asks for the security password once, then shows the refusals of the password typed", () => {
    let p = aposLigarSinc(passoSincInicial(), recusa(428, senha));
    expect(p).toEqual({ fase: "senha", erro: "" });
    p = aposLigarSinc(p, recusa(400, { erro: "Senha de segurança (ou chave de recuperação) errada." }));
    expect(p).toEqual({ fase: "senha", erro: "Senha de segurança (ou chave de recuperação) errada." });
    p = aposLigarSinc(p, recusa(428, senha));
    expect(p).toEqual({ fase: "senha", erro: senha.erro });
    expect(aposLigarSinc(p, { ok: true, corpo: { ligada: true } })).toEqual(passoSincInicial());
  });

  it("keeps the first step with the program's sentence for an account without a cloud copy", () => {
    const semCopia = recusa(409, { erro: "Esta conta ainda não tem cópia na nuvem.", codigo: "sem-copia" });
    expect(aposLigarSinc(passoSincInicial(), semCopia)).toEqual({ fase: "ligar", erro: "Esta conta ainda não tem cópia na nuvem." });
  });
});
