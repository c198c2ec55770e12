import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { join } from "node:path";

import { describe, expect, it } from "vitest";

import { deBase64, paraBase64 } from "../registros/base64";
import type { CelApi } from "./api";
import { lojaNaMemoria } from "./apoio-teste";
import { chaveDoAparelho, Cofre } from "./cofre";
import {
  abrirArquivoChaves,
  abrirEnvelope,
  argon2DaBiblioteca,
  chaveDoTitularChegou,
  codigoDaChave,
  guardarChaveClinica,
  juntarComSenha,
  lerChaveClinica,
  MSG_ARQUIVO_ESTRANHO,
  MSG_CHAVE_ERRADA,
  MSG_ENVELOPE,
  MSG_RECUSADO,
  normRecuperacao,
  novoPar,
  parametros,
  pedidoEmEspera,
  pedirAoTitular,
  type ParChave,
} from "./juntar";

// made by the program's own code (tests/cloud/vetores_test.cpp) and checked there too
const ler = (nome: string) => JSON.parse(readFileSync(join(__dirname, "../../../tests/vetores/selados", nome), "utf8"));
const hex = (b: Uint8Array) => Buffer.from(b).toString("hex");
// the very file the build copies into the page's library folder
const argon2 = argon2DaBiblioteca(createRequire(import.meta.url)("hash-wasm/dist/argon2.umd.min.js"));

describe("chave de recuperação digitada", () => {
  it.each([
    ["ABCD-EFGH-JKLM-NPQR-STUV-WXYZ", "ABCDEFGHJKLMNPQRSTUVWXYZ"],
    ["abcd efgh jklm npqr stuv wxyz", "ABCDEFGHJKLMNPQRSTUVWXYZ"],
    [" 2345\t6789-ABCD\nEFGH-JKLM-NPQR ", "23456789ABCDEFGHJKLMNPQR"],
    ["ABCD-EFGH-JKLM-NPQR-STUV-WXY", null],
    ["ABCD-EFGH-JKLM-NPQR-STUV-WXYZ2", null],
    ["ABCD-EFGH-JKLM-NPQR-STUV-WXYI", null],
    ["ABCD-EFGH-JKLM-NPQR-STUV-WXY0", null],
    ["ABCD_EFGH-JKLM-NPQR-STUV-WXYZ", null],
  ])("%s", (t, esperado) => expect(normRecuperacao(t)).toBe(esperado));
});

describe("parâmetros do Argon2id", () => {
  it.each([
    [{ t: 1, m: 8192, p: 1 }, { t: 1, m: 8192, p: 1 }],
    [{ t: 20, m: 1048576, p: 16 }, { t: 20, m: 1048576, p: 16 }],
    [{ t: 21, m: 65536, p: 4 }, { t: 3, m: 65536, p: 4 }],
    [{ t: 2, m: 8191, p: 4 }, { t: 3, m: 65536, p: 4 }],
    [{ t: 2, m: 16384, p: 0 }, { t: 3, m: 65536, p: 4 }],
    [{ t: 2, m: 16384, p: 17 }, { t: 3, m: 65536, p: 4 }],
    [{ t: 0, m: 16384, p: 2 }, { t: 3, m: 65536, p: 4 }],
  ])("%o", (dados, esperado) => expect(parametros(dados)).toEqual(esperado));
});

describe("arquivo de chaves feito pelo programa", () => {
  const v = ler("chaves.json");
  const recDigitada = (v.recuperacao as string).toLowerCase().replaceAll("-", " ");

  it.each([
    ["a senha de segurança", v.senha],
    ["a chave de recuperação", v.recuperacao],
    ["a chave de recuperação em minúsculas com espaços", recDigitada],
  ])("abre com %s", async (_, digitado) => {
    expect(hex(await abrirArquivoChaves(v.arquivo, digitado, argon2))).toBe(v.chave);
  });

  it("abre com os parâmetros do próprio arquivo e, fora dos limites, com os padrões", async () => {
    for (const w of [v.leve, v.foraDosLimites]) {
      expect(hex(await abrirArquivoChaves({ formato: "tavik-nuvem-chaves", versao: 1, senha: w }, v.senha, argon2))).toBe(v.chave);
    }
  });

  it("uma senha errada dá um erro claro", async () => {
    await expect(abrirArquivoChaves(v.arquivo, v.senha + "x", argon2)).rejects.toThrow(MSG_CHAVE_ERRADA);
  });

  it.each([
    ["não é objeto", [1, 2]],
    ["sem formato", { versao: 1, senha: v.arquivo.senha }],
    ["embrulho sem números", { ...v.arquivo, senha: { ...v.arquivo.senha, t: "3" } }],
    ["embrulho que não é objeto", { ...v.arquivo, senha: "x" }],
  ])("formato estranho: %s", async (_, arquivo) => {
    await expect(abrirArquivoChaves(arquivo, v.senha, argon2)).rejects.toThrow(MSG_ARQUIVO_ESTRANHO);
  });

  it.each([
    ["sal que não é Base64", { sal: "@@@@" }],
    ["sal curto demais para o Argon2id", { sal: "AAAA" }],
    ["nonce de 8 bytes", { nonce: "AAAAAAAAAAA=" }],
    ["outro kdf", { kdf: "scrypt" }],
    ["chave mexida", { chave: paraBase64(deBase64(v.leve.chave).map((b: number, i: number) => (i === 3 ? b ^ 1 : b))) }],
  ])("embrulho estragado (%s): o mesmo erro da senha errada", async (_, troca) => {
    const arquivo = { formato: "tavik-nuvem-chaves", versao: 1, senha: { ...v.leve, ...troca } };
    await expect(abrirArquivoChaves(arquivo, v.senha, argon2)).rejects.toThrow(MSG_CHAVE_ERRADA);
  });
});

describe("chave entregue pelo titular", () => {
  const v = ler("envelope.json");
  const b64url = (b: Uint8Array) => paraBase64(b).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  const parDoVetor: ParChave = {
    pub: v.pub,
    privada: { kty: "OKP", crv: "X25519", d: b64url(deBase64(v.privada)), x: b64url(deBase64(v.pub)) },
  };

  it("o código de 21 números é o do programa", async () => {
    expect(await codigoDaChave(v.pub)).toBe(v.codigo);
    expect((await codigoDaChave("qualquer texto")).replace(/ /g, "")).toMatch(/^\d{21}$/);
  });

  it("o envelope feito pelo programa abre", async () => {
    expect(hex(await abrirEnvelope(v.envelope, parDoVetor))).toBe(v.chave);
  });

  it.each([
    ["não é Base64", () => "@@"],
    ["91 bytes", () => paraBase64(deBase64(v.envelope).slice(0, 91))],
    ["um byte mudado", () => paraBase64(deBase64(v.envelope).map((b: number, i: number) => (i === 60 ? b ^ 1 : b)))],
    ["chave pública do remetente trocada", () => paraBase64(deBase64(v.envelope).map((b: number, i: number) => (i === 5 ? b ^ 1 : b)))],
  ])("envelope estragado (%s)", async (_, env) => {
    await expect(abrirEnvelope(env(), parDoVetor)).rejects.toThrow(MSG_ENVELOPE);
  });

  it("não abre com o par de outro aparelho", async () => {
    await expect(abrirEnvelope(v.envelope, await novoPar())).rejects.toThrow(MSG_ENVELOPE);
  });

  it("um par novo tem a chave pública de 32 bytes que o serviço aceita", async () => {
    const p = await novoPar();
    expect(deBase64(p.pub)).toHaveLength(32);
    expect(p.privada.d).toBeTruthy();
  });
});

it("a chave da clínica fica selada em \"cofre\"", async () => {
  const loja = lojaNaMemoria();
  const cofre = new Cofre(loja, await chaveDoAparelho(new Uint8Array(32).fill(7)));
  expect(await lerChaveClinica(cofre)).toBeUndefined();
  const chave = new Uint8Array(32).fill(9);
  await guardarChaveClinica(cofre, chave);
  expect(JSON.stringify(loja.mapa.get("cofre"))).not.toContain(paraBase64(chave));
  expect(hex((await lerChaveClinica(cofre))!)).toBe(hex(chave));
});

describe("juntar pelo serviço", () => {
  const novoCofre = async () => {
    const loja = lojaNaMemoria();
    return { loja, cofre: new Cofre(loja, await chaveDoAparelho(new Uint8Array(32).fill(3))) };
  };
  // the service's answers by route, and the requests it got
  const servico = (respostas: Record<string, unknown[]>) => {
    const pedidos: [string, string, unknown][] = [];
    const api = (async (metodo: string, caminho: string, corpo?: unknown) => {
      pedidos.push([metodo, caminho, corpo]);
      const r = respostas[metodo + " " + caminho]?.shift();
      if (r instanceof Error) throw r;
      return r;
    }) as CelApi;
    return { api, pedidos };
  };

  it("com a senha: o arquivo de chaves da conta abre e a chave vai para \"cofre\"", async () => {
    const v = ler("chaves.json");
    const { cofre } = await novoCofre();
    const { api, pedidos } = servico({ "GET /api/nuvem/chaves": [v.arquivo, v.arquivo] });
    await expect(juntarComSenha(api, cofre, "errada", argon2)).rejects.toThrow(MSG_CHAVE_ERRADA);
    expect(await lerChaveClinica(cofre)).toBeUndefined();
    await juntarComSenha(api, cofre, v.senha, argon2);
    expect(hex((await lerChaveClinica(cofre))!)).toBe(v.chave);
    expect(pedidos.map((p) => p[1])).toEqual(["/api/nuvem/chaves", "/api/nuvem/chaves"]);
  });

  it("pedindo ao titular: o código, a espera e o envelope feito por outra implementação", async () => {
    const { loja, cofre } = await novoCofre();
    const chave = "42".repeat(32);
    const s = servico({ "POST /api/conta/chave/pedir": [{ ok: true }, { ok: true }], "GET /api/conta/chave/minha": [{ pendente: true, embrulho: "", nenhum: false }] });
    const codigo = await pedirAoTitular(s.api, cofre);
    const pub = (s.pedidos[0]![2] as { pub: string }).pub;
    expect(codigo).toBe(await codigoDaChave(pub));
    // asked again, the same pair and code
    expect(await pedirAoTitular(s.api, cofre)).toBe(codigo);
    expect((s.pedidos[1]![2] as { pub: string }).pub).toBe(pub);
    expect(await pedidoEmEspera(cofre)).toBe(codigo);
    expect(await chaveDoTitularChegou(s.api, cofre)).toBe(false);

    // the program's hand-over written again from its description (tests/backup/membros_oracle.py)
    const oraculo = join(__dirname, "../../../tests/backup/membros_oracle.py");
    const envelope = execFileSync("/usr/bin/python3", [oraculo, "embrulhar", chave, pub], { encoding: "utf8" }).trim();
    const chegou = servico({ "GET /api/conta/chave/minha": [{ pendente: false, embrulho: envelope, nenhum: false }] });
    expect(await chaveDoTitularChegou(chegou.api, cofre)).toBe(true);
    expect(hex((await lerChaveClinica(cofre))!)).toBe(chave);
    expect(loja.mapa.has("par")).toBe(false);
    expect(await pedidoEmEspera(cofre)).toBeUndefined();
  });

  it("um pedido recusado ou vencido diz para pedir de novo e esquece o par", async () => {
    const { loja, cofre } = await novoCofre();
    const s = servico({ "POST /api/conta/chave/pedir": [{ ok: true }], "GET /api/conta/chave/minha": [{ pendente: false, embrulho: "", nenhum: true }] });
    await pedirAoTitular(s.api, cofre);
    await expect(chaveDoTitularChegou(s.api, cofre)).rejects.toThrow(MSG_RECUSADO);
    expect(loja.mapa.has("par")).toBe(false);
    expect(await lerChaveClinica(cofre)).toBeUndefined();
  });

  it("um envelope estragado não guarda nada", async () => {
    const { cofre } = await novoCofre();
    const s = servico({ "POST /api/conta/chave/pedir": [{ ok: true }], "GET /api/conta/chave/minha": [{ pendente: false, embrulho: paraBase64(new Uint8Array(92)), nenhum: false }] });
    await pedirAoTitular(s.api, cofre);
    await expect(chaveDoTitularChegou(s.api, cofre)).rejects.toThrow(MSG_ENVELOPE);
    expect(await lerChaveClinica(cofre)).toBeUndefined();
  });
});
