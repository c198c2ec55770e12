import { describe, expect, it } from "vitest";
import { conferirJSON } from "../testes/conferir-json";
import { paraBase64 } from "./base64";
import { dadosVazios, type DadosClinica } from "./colecoes";
import { documentoProtegido, documentoSimples, montarCopia } from "./copia";
import { derivarChaveCopia, type ChaveCopia } from "./copia-cripto";
import { MSG_ITERACOES, MSG_NAO_E_COPIA, MSG_SEM_CHAVE, MSG_SENHA_ERRADA } from "./copia-mensagens";
import { idLimpo } from "./ids";
import type { Obj } from "./json";
import { normalizar } from "./normalizar";
import { abrirProtegido, lerArquivoCopia, restaurarColecoes } from "./restaurar";

const T0 = Date.UTC(2025, 2, 10, 12, 30, 45);
const ctx = { hoje: "2025-03-10" };
const SENHA = "três palavras quaisquer";
const IT = 1000;
const SAL = paraBase64(new Uint8Array(16).fill(7));

function clinica(): DadosClinica {
  return normalizar(
    {
      patients: {
        p1: { nome: "Maria \"Mari\" d'Ávila", obs: "linha 1\nlinha 2\t\u0000\u001f\u2028\u2029 \ud800 😀 <script>", teeth: { "11": { status: "concluido" } } },
      },
      appts: { a1: { pid: "p1", date: "2025-03-11", time: "9:00", dur: 30 } },
      config: { perfil: { clinica: "Clínica Sorriso", meta: 1e21, taxaDeb: -0 } },
      fin: { f1: { tipo: "receita", valor: 5e-324 } },
      wa: { "wamid.X": { id: "wamid.X", texto: "olá" } },
      mat: { m1: { tipo: "item", nome: "Lima K" } },
      acessos: { "ac20250310-abc123": { dia: "2025-03-10", ap: "PC", ev: [{ id: "e1", t: "2025-03-10T09:00", acao: "abriu", pid: "p1" }] } },
    },
    ctx,
  );
}

const comSenha = (d: DadosClinica, copia: Obj = { s: SAL, it: IT }): DadosClinica => ({
  ...d,
  config: { ...d.config, seguranca: { senha: { s: "x", it: 210000, h: "y" }, copia } },
});

const chave = (s = SAL, it = IT): Promise<ChaveCopia> => derivarChaveCopia(SENHA, s, it);

/** Answers the password prompts in turn, noting what each prompt was told. */
function senhas(...respostas: (string | null)[]) {
  const avisos: (string | undefined)[] = [];
  return {
    avisos,
    pedirSenha: async (erro?: string) => {
      avisos.push(erro);
      return respostas.shift() ?? null;
    },
  };
}

describe("plain backup document", () => {
  it("carries six collections and no access log", () => {
    const dados = clinica();
    const doc = JSON.parse(documentoSimples(dados, T0));
    expect(Object.keys(doc)).toEqual(["formato", "versao", "gerado_em", "dados"]);
    expect(doc).toMatchObject({ formato: "tavik-backup", versao: 1, gerado_em: "2025-03-10T12:30:45" });
    expect(Object.keys(doc.dados).sort()).toEqual(["appts", "config", "fin", "mat", "patients", "wa"]);
    expect(doc.dados.patients).toEqual(JSON.parse(JSON.stringify(dados.patients)));
  });
});

describe("protected backup document", () => {
  it("opens again with its password and gives back the plain document's data", async () => {
    const dados = clinica();
    const texto = await documentoProtegido(dados, await chave(), T0);
    const doc = JSON.parse(texto);
    expect(doc).toMatchObject({ formato: "tavik-backup-cripto", versao: 1, gerado_em: "2025-03-10T12:30:45", kdf: { alg: "PBKDF2-SHA256", it: IT, sal: SAL } });
    expect(texto).not.toContain("Maria");
    const lido = lerArquivoCopia(texto);
    if (!("protegido" in lido)) throw new Error("esperava um documento protegido");
    const s = senhas(SENHA);
    expect(await abrirProtegido(lido.protegido, s)).toEqual(JSON.parse(documentoSimples(dados, T0)).dados);
    expect(s.avisos).toEqual([undefined]);
  });

  it.each<[string, (string | null)[], (string | undefined)[], "abre" | "erro" | "desistiu"]>([
    ["three wrong passwords", ["a", "b", "c", "d"], [undefined, MSG_SENHA_ERRADA, MSG_SENHA_ERRADA], "erro"],
    ["a wrong password, then the right one", ["a", SENHA], [undefined, MSG_SENHA_ERRADA], "abre"],
    ["giving up at the second prompt", ["a", null], [undefined, MSG_SENHA_ERRADA], "desistiu"],
  ])("%s", async (_, respostas, avisos, fim) => {
    const lido = lerArquivoCopia(await documentoProtegido(clinica(), await chave(), T0));
    if (!("protegido" in lido)) throw new Error("esperava um documento protegido");
    const s = senhas(...respostas);
    const aberto = abrirProtegido(lido.protegido, s);
    if (fim === "erro") await expect(aberto).rejects.toThrow(MSG_SENHA_ERRADA);
    else if (fim === "desistiu") expect(await aberto).toBeNull();
    else expect(await aberto).toHaveProperty("patients");
    expect(s.avisos).toEqual(avisos);
  });

  it("does not open when a byte of it was changed", async () => {
    const doc = JSON.parse(await documentoProtegido(clinica(), await chave(), T0));
    const ct = Uint8Array.from(atob(doc.dados), (c) => c.charCodeAt(0));
    ct[10]! ^= 1;
    doc.dados = paraBase64(ct);
    const lido = lerArquivoCopia(JSON.stringify(doc));
    if (!("protegido" in lido)) throw new Error("esperava um documento protegido");
    await expect(abrirProtegido(lido.protegido, senhas(SENHA, SENHA, SENHA))).rejects.toThrow(MSG_SENHA_ERRADA);
  });

  it.each<[string, () => Promise<ChaveCopia>, number]>([
    ["opens with this computer's key when the salt is the same", () => chave(), 0],
    ["asks for the password when this computer's key has another salt", () => chave(paraBase64(new Uint8Array(16).fill(9))), 1],
  ])("%s", async (_, chaveLocal, perguntas) => {
    const lido = lerArquivoCopia(await documentoProtegido(clinica(), await chave(), T0));
    if (!("protegido" in lido)) throw new Error("esperava um documento protegido");
    const s = senhas(SENHA);
    expect(await abrirProtegido(lido.protegido, { chaveLocal: await chaveLocal(), pedirSenha: s.pedirSenha })).toHaveProperty("patients");
    expect(s.avisos).toHaveLength(perguntas);
  });

  it.each<[unknown, boolean]>([
    [0, false],
    [-1, false],
    [5_000_001, false],
    [1.5, false],
    ["1000", false],
    [null, false],
    [1, true],
    [5_000_000, true],
  ])("iteration count %j is %s", (it, aceito) => {
    const doc = { formato: "tavik-backup-cripto", versao: 1, gerado_em: "x", kdf: { alg: "PBKDF2-SHA256", it, sal: SAL }, iv: paraBase64(new Uint8Array(12)), dados: "AAAA" };
    if (aceito) expect(lerArquivoCopia(JSON.stringify(doc))).toHaveProperty("protegido.it", it);
    else expect(() => lerArquivoCopia(JSON.stringify(doc))).toThrow(MSG_ITERACOES);
  });

  it("refuses to derive a key with an iteration count out of bounds", async () => {
    await expect(derivarChaveCopia(SENHA, SAL, 5_000_001)).rejects.toThrow(MSG_ITERACOES);
  });
});

describe("choosing the document to save", () => {
  it.each<[string, DadosClinica, () => Promise<ChaveCopia | undefined>, "simples" | "protegida" | "pendente"]>([
    ["without a security password, plain", clinica(), async () => undefined, "simples"],
    ["with a password and this computer's key, protected", comSenha(clinica()), () => chave(), "protegida"],
    ["with a password and no key here, pending", comSenha(clinica()), async () => undefined, "pendente"],
    ["with a key of an older salt, pending", comSenha(clinica()), () => chave(paraBase64(new Uint8Array(16))), "pendente"],
    ["with a key of another iteration count, pending", comSenha(clinica(), { s: SAL, it: IT + 1 }), () => chave(), "pendente"],
  ])("%s", async (_, dados, chaveLocal, tipo) => {
    const c = await montarCopia(dados, await chaveLocal(), T0);
    if (tipo === "pendente") expect(c).toEqual({ pendente: MSG_SEM_CHAVE });
    else expect(c).toMatchObject({ protegida: tipo === "protegida" });
  });
});

describe("reading backup files", () => {
  it.each<[string, string]>([
    ["text that is not JSON", "isto não é json"],
    ["a list", "[]"],
    ["an object without collections", '{"nome":"x"}'],
    ["a plain document whose data has no collections", '{"formato":"tavik-backup","versao":1,"dados":{"x":{}}}'],
    ["a protected document without its key parameters", '{"formato":"tavik-backup-cripto","versao":1,"iv":"","dados":""}'],
    ["a protected document with another algorithm", `{"formato":"tavik-backup-cripto","kdf":{"alg":"scrypt","it":1,"sal":"${SAL}"},"iv":"AAAAAAAAAAAAAAAA","dados":"AAAA"}`],
    ["a protected document with a short iv", `{"formato":"tavik-backup-cripto","kdf":{"alg":"PBKDF2-SHA256","it":1,"sal":"${SAL}"},"iv":"AAAA","dados":"AAAA"}`],
    ["a protected document whose salt is not Base64", `{"formato":"tavik-backup-cripto","kdf":{"alg":"PBKDF2-SHA256","it":1,"sal":"sal?"},"iv":"AAAAAAAAAAAAAAAA","dados":"AAAA"}`],
    ["a protected document whose data is not Base64", `{"formato":"tavik-backup-cripto","kdf":{"alg":"PBKDF2-SHA256","it":1,"sal":"${SAL}"},"iv":"AAAAAAAAAAAAAAAA","dados":"!!"}`],
  ])("refuses %s", (_, texto) => {
    expect(() => lerArquivoCopia(texto)).toThrow(MSG_NAO_E_COPIA);
  });

  it.each<[string, object]>([
    ["the data file", { formato: "tavik-dados", versao: 1, salvo_em: 1, dados: { patients: { p1: { nome: "A" } } } }],
    ["a bare object of collections", { patients: { p1: { nome: "A" } } }],
    ["a plain document", { formato: "tavik-backup", versao: 1, dados: { patients: { p1: { nome: "A" } } } }],
  ])("accepts %s", (_, doc) => {
    expect(lerArquivoCopia(JSON.stringify(doc))).toEqual({ colecoes: { patients: { p1: { nome: "A" } } } });
  });
});

describe("restoring", () => {
  it("replaces the records it carries, keeps the others and never shortens the access log", () => {
    const atual = normalizar(
      {
        patients: { p1: { nome: "Antigo", registro: [{ t: "2025-01-01T10:00", c: "Prontuário", acao: "criado" }] }, p2: { nome: "Fica" } },
        acessos: { ac1: { dia: "2025-03-10", ev: [{ id: "e1", t: "2025-03-10T09:00" }, { id: "e2", t: "2025-03-10T10:00" }] } },
      },
      ctx,
    );
    const r = restaurarColecoes(
      atual,
      {
        patients: { p1: { nome: "Restaurado" }, "p 3": { nome: "Novo" }, p4: "lixo", p5: null },
        appts: { a1: { time: "8:00" } },
        acessos: { ac1: { ev: [{ id: "e1", t: "2025-03-10T09:00" }] } },
        outra: { x: {} },
      },
      ctx,
    );
    expect(Object.keys(r.patients).sort()).toEqual(["p1", "p2", idLimpo("p 3")].sort());
    expect(r.patients.p1).toEqual({ id: "p1", nome: "Restaurado" });
    expect(r.patients.p2!.nome).toBe("Fica");
    expect(r.appts.a1!.time).toBe("08:00");
    expect(r.acessos.ac1!.ev.map((e) => e.id)).toEqual(["e1", "e2"]);
    expect(atual.patients.p1!.nome).toBe("Antigo");
  });
});

describe("what the program's backup checker accepts", () => {
  const cabecalho = (b: Uint8Array): string => new TextDecoder().decode(b.subarray(0, 200));

  it.each<[string, () => Promise<string>, string]>([
    ["a plain document", async () => documentoSimples(clinica(), T0), '"tavik-backup"'],
    ["a protected document", async () => documentoProtegido(clinica(), await chave(), T0), '"tavik-backup-cripto"'],
    ["a plain document of an empty data set", async () => documentoSimples(dadosVazios(), T0), '"tavik-backup"'],
  ])("%s is one well-formed value with its format word in the first 200 bytes", async (_, fazer, palavra) => {
    const b = new TextEncoder().encode(await fazer());
    expect(b.length).toBeGreaterThanOrEqual(20);
    expect(cabecalho(b)).toContain(palavra);
    expect(conferirJSON(b)).toBeNull();
  });

  it.each<[string, (d: DadosClinica) => Promise<string>]>([
    ["plain", async (d) => documentoSimples(d, T0)],
    ["protected", async (d) => documentoProtegido(d, await chave(), T0)],
  ])("a %s document of a deeply nested record stays within the nesting limit", async (_, fazer) => {
    let fundo: unknown = [];
    for (let i = 0; i < 4000; i++) fundo = [fundo];
    const b = new TextEncoder().encode(await fazer({ ...dadosVazios(), config: { fundo: { v: fundo } } }));
    expect(conferirJSON(b)).toBeNull();
  });
});
