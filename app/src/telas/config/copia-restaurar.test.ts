import { describe, expect, it } from "vitest";

import { lerRestauro, lerVersoes, linhaRestauro, pedidoRestaurar, segundosAte, textoSoAqui, textoVersao } from "./copia-restaurar";
import { dataHora } from "./copia-nuvem";

const AGORA = Date.parse("2026-12-15T10:00:00Z");

describe("the versions", () => {
  it("keeps those with an id, in the program's order", () => {
    const v = lerVersoes({ lista: [{ id: "b", criada: "2026-12-14T10:00:00Z", computador: "Recepção", arquivos: 1234 }, { criada: "x" }, 3, { id: "a", arquivos: "9" }], baseNome: "Recepção" });
    expect(v.map((x) => x.id)).toEqual(["b", "a"]);
    expect(textoVersao(v[0]!)).toBe(`${dataHora("2026-12-14T10:00:00Z")}, do computador Recepção, 1.234 arquivos`);
    expect(textoVersao(v[1]!)).toBe("a");
    expect(lerVersoes(null)).toEqual([]);
  });
});

describe("where the restore stands", () => {
  it.each([
    ["never started", {}, ""],
    ["downloading", { rodando: true, fase: "Baixando", feito: 1, total: 3, arquivos: 7, prontos: 2 }, "Baixando da nuvem: 33% (2 de 7 arquivos)"],
    ["a version with no files", { rodando: true, fase: "Baixando" }, "Baixando da nuvem"],
    ["placing", { rodando: true, fase: "Colocando no lugar", feito: 3, total: 3 }, "Colocando os arquivos no lugar…"],
    ["failed for good", { erro: "disco cheio" }, "disco cheio"],
    ["waiting for the next attempt", { erro: "Sem conexão.", proxima: "2026-12-15T07:00:20-03:00" }, "Sem conexão. Próxima tentativa em 20 s."],
    ["the attempt is due", { erro: "Sem conexão.", proxima: "2026-12-15T09:59:00Z" }, "Sem conexão. Próxima tentativa em 0 s."],
    ["done", { pronto: true, fase: "Pronto", avisos: ["a"] }, "Os dados da nuvem estão neste computador."],
  ])("%s", (_caso, resposta, linha) => {
    expect(linhaRestauro(lerRestauro(resposta), AGORA)).toBe(linha);
  });

  it("reads nothing of a wrong type", () => {
    const e = lerRestauro({ avisos: ["um", 2], rodando: "sim", proxima: "depois" });
    expect(e.avisos).toEqual(["um"]);
    expect(e.rodando).toBe(false);
    expect(segundosAte(e, AGORA)).toBeNull();
  });
});

describe("the request and the patients only here", () => {
  it("sends the confirmed number only for every computer", () => {
    expect(pedidoRestaurar("s", "", "todos", 3)).toEqual({ segredo: "s", versao: "", sinc: "todos", somem: 3 });
    expect(pedidoRestaurar("s", "v", "desligar", 3)).toEqual({ segredo: "s", versao: "v", sinc: "desligar", somem: 0 });
    expect(pedidoRestaurar("s", "", "", 3).somem).toBe(0);
  });
  it.each([
    [0, "todos", ""],
    [1, "todos", "1 paciente existe só neste computador e sairia de todos os computadores da conta."],
    [3, "todos", "3 pacientes existem só neste computador e sairiam de todos os computadores da conta."],
    [2, "", "2 pacientes existem só neste computador e ficam guardados na cópia dos dados de antes."],
  ] as const)("%i, %s", (n, modo, texto) => {
    expect(textoSoAqui(n, modo)).toBe(texto);
  });
});
