import { describe, expect, it } from "vitest";
import { dadosVazios } from "../registros/colecoes";
import { montar, texto, type Montagem } from "./apoio-teste";
import { criarRelatos, nomesParaTirar, relatoDe, tirarNomes } from "./relatos";

function clinica(...nomes: unknown[]) {
  const db = dadosVazios();
  nomes.forEach((nome, i) => (db.patients[`p${i}`] = { id: `p${i}`, nome } as never));
  return db;
}

describe("patient names out of reports", () => {
  it("takes whole names of 3 or more characters and their words of 4 or more, longest first", () => {
    expect(nomesParaTirar(clinica("Ana Maria da Silva", "Li", " Bo ", "Zé Luís", 42, "Ana Maria da Silva"))).toEqual([
      "Ana Maria da Silva",
      "Zé Luís",
      "Maria",
      "Silva",
      "Luís",
    ]);
  });

  it.each([
    ["the whole name, before its words", "falhou em Ana Maria da Silva", "falhou em <nome>"],
    ["a word alone", "paciente silva sem CPF", "paciente <nome> sem CPF"],
    ["without regard to case, accents included", "LUÍS e luís", "<nome> e <nome>"],
    ["inside other words too", "Mariana", "<nome>na"],
    ["short words of a name stay", "Ana e da ficam", "Ana e da ficam"],
    ["a name with regex characters", "erro: (J.) Souza+ [x]", "erro: <nome> [x]"],
  ])("replaces %s", (_, t, esperado) => {
    const nomes = nomesParaTirar(clinica("Ana Maria da Silva", "Zé Luís", "(J.) Souza+"));
    expect(tirarNomes(t, nomes)).toBe(esperado);
  });
});

describe("sending reports", () => {
  function pagina(): { m: Montagem; relatar: ReturnType<typeof criarRelatos>; corpos: () => unknown[] } {
    const m = montar();
    m.c.db = clinica("Ana Maria da Silva");
    m.prog.ao("POST /conta/erro", () => texto("{}"));
    return { m, relatar: criarRelatos(m.c), corpos: () => m.prog.feitos("POST /conta/erro").map((p) => p.corpo) };
  }

  it("posts the kind, the screen, the scrubbed message and stack, and the graphics adapter", () => {
    const { relatar, corpos } = pagina();
    const erro = new TypeError("Cannot read 'x' of Maria");
    erro.stack = "TypeError: Cannot read 'x' of Maria\n    at abrir (app.js:1:2)";
    relatar(relatoDe("js", erro, "ao abrir o prontuário de Ana Maria da Silva"));
    expect(corpos()).toEqual([
      {
        tipo: "js",
        area: "agenda",
        mensagem: "TypeError: Cannot read 'x' of <nome>",
        pilha: "ao abrir o prontuário de <nome>\nTypeError: Cannot read 'x' of <nome>\n    at abrir (app.js:1:2)",
        placa: "ANGLE (Teste)",
      },
    ]);
  });

  it("cuts the message to 800 and the stack to 6000 characters", () => {
    const { relatar, corpos } = pagina();
    relatar({ tipo: "ajuda", mensagem: "m".repeat(900), pilha: "p".repeat(7000) });
    const [c] = corpos() as { mensagem: string; pilha: string }[];
    expect([c!.mensagem.length, c!.pilha.length]).toEqual([800, 6000]);
  });

  it.each(["", "   ", "ResizeObserver loop completed with undelivered notifications.", "AbortError: signal is aborted without reason", "The user aborted a request."])(
    "drops %j",
    (mensagem) => {
      const { relatar, corpos } = pagina();
      relatar({ tipo: "js", mensagem });
      expect(corpos()).toEqual([]);
    },
  );

  it("sends a kind and message once, and at most 25 reports per page load", () => {
    const { relatar, corpos } = pagina();
    relatar({ tipo: "js", mensagem: "x falhou" });
    relatar({ tipo: "js", mensagem: "x falhou", pilha: "outra pilha" });
    relatar({ tipo: "ditado", mensagem: "x falhou" });
    // the same once scrubbed
    relatar({ tipo: "js", mensagem: "Silva" });
    relatar({ tipo: "js", mensagem: "Maria" });
    expect(corpos()).toHaveLength(3);
    for (let i = 0; i < 40; i++) relatar({ tipo: "js", mensagem: `erro ${i}` });
    expect(corpos()).toHaveLength(25);
  });

  it("never throws when the report cannot be sent", async () => {
    const { m, relatar } = pagina();
    m.prog.ao("POST /conta/erro", () => Promise.reject(new TypeError("Failed to fetch")));
    expect(() => relatar({ tipo: "js", mensagem: "x" })).not.toThrow();
    await new Promise((ok) => setTimeout(ok, 0));
  });
});
