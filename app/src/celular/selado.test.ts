import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { afterAll, describe, expect, it } from "vitest";

import { deBase64 } from "../registros/base64";
import { abrir, abrirBloco, derivarSegredos, ErroSelado, hkdfChave, idBloco, MSG_BLOCO_ESTRAGADO, rotuloBloco, rotuloLote, selar } from "./selado";

// made by the program's own code (tests/cloud/vetores_test.cpp) and checked there too
const vetores = join(__dirname, "../../../tests/vetores/selados");
const ler = (nome: string) => JSON.parse(readFileSync(join(vetores, nome), "utf8"));

const deHex = (h: string) => new Uint8Array(h.match(/../g)!.map((x) => parseInt(x, 16)));
const hex = (b: Uint8Array) => Buffer.from(b).toString("hex");
const sha256 = (b: Uint8Array) => createHash("sha256").update(b).digest("hex");

describe("sub-chaves e ids de bloco iguais aos do programa", () => {
  it.each(ler("subchaves.json").casos as { chave: string; cifra: string; nome: string; prova: string; gear: string[]; blocos: { conteudo: string; id: string }[] }[])(
    "chave $chave",
    async (c) => {
      const chave = deHex(c.chave);
      const s = await derivarSegredos(chave);
      expect(hex(await hkdfChave(chave, "cifra", 32))).toBe(c.cifra);
      expect(hex(await hkdfChave(chave, "nome", 32))).toBe(c.nome);
      expect(s.prova).toBe(c.prova);
      expect(Array.from(s.gear, String)).toEqual(c.gear);
      for (const b of c.blocos) expect(await idBloco(s, deBase64(b.conteudo))).toBe(b.id);
    },
  );
});

describe("objetos selados pelo programa", () => {
  const v = ler("objetos.json") as {
    chave: string;
    objetos: { caso: string; rotulo: string; objeto: string; carga?: string; sha256?: string; tamanho?: number; recusado?: boolean }[];
  };
  it.each(v.objetos)("$caso", async (o) => {
    const s = await derivarSegredos(deHex(v.chave));
    const aberto = abrir(s, deBase64(o.objeto), o.rotulo);
    if (o.recusado) {
      await expect(aberto).rejects.toBeInstanceOf(ErroSelado);
      await expect(aberto).rejects.toThrow(MSG_BLOCO_ESTRAGADO);
    } else if (o.sha256) {
      const r = await aberto;
      expect(r.length).toBe(o.tamanho);
      expect(sha256(r)).toBe(o.sha256);
    } else {
      expect(hex(await aberto)).toBe(hex(deBase64(o.carga!)));
    }
    // one case inflates 64 MiB: slow on a busy two-core machine, never stuck
  }, 120_000);
});


describe("objetos selados no celular", () => {
  const chave = deHex("0f".repeat(32));
  const pasta = mkdtempSync(join(tmpdir(), "selado-"));
  afterAll(() => rmSync(pasta, { recursive: true, force: true }));
  // the independent implementation the program's own tests use opens what the phone sealed
  const pyAbrir = (objeto: Uint8Array, rotulo: string) => {
    writeFileSync(join(pasta, "obj"), objeto);
    execFileSync("/usr/bin/python3", [join(__dirname, "../../../tests/cloud/selo_independente.py"), "abrir", hex(chave), rotulo, join(pasta, "obj"), join(pasta, "saida")]);
    return new Uint8Array(readFileSync(join(pasta, "saida")));
  };
  const json = new TextEncoder().encode(Array.from({ length: 3000 }, (_, i) => `{"id":"p${i}","nome":"Maria"}`).join(","));
  const aleatorio = (n: number) => {
    const r = new Uint8Array(n);
    for (let i = 0; i < n; i += 65536) crypto.getRandomValues(r.subarray(i, i + 65536));
    return r;
  };
  const casos: [string, Uint8Array, "cru" | "comprimido"][] = [
    ["vazio", new Uint8Array(0), "cru"],
    ["256 bytes repetidos ficam crus", new Uint8Array(256).fill(97), "cru"],
    ["257 bytes repetidos são comprimidos", new Uint8Array(257).fill(97), "comprimido"],
    ["JSON comprimido", json, "comprimido"],
    ["300 KiB aleatórios ficam crus sem comprimir o todo", aleatorio(300 << 10), "cru"],
  ];
  it.each(casos)("%s", async (_, carga, forma) => {
    const s = await derivarSegredos(chave);
    const rotulo = rotuloLote("CEL-1", "abc");
    const obj = await selar(s, carga, rotulo);
    expect(hex(obj.subarray(0, 4))).toBe(hex(new TextEncoder().encode("TNB1")));
    if (forma === "cru") expect(obj.length).toBe(4 + 12 + 1 + carga.length + 16);
    else expect(obj.length).toBeLessThan(carga.length * 0.95);
    expect(Buffer.from(pyAbrir(obj, rotulo)).equals(carga)).toBe(true);
    expect(Buffer.from(await abrir(s, obj, rotulo)).equals(carga)).toBe(true);
    await expect(abrir(s, obj, rotulo + "x")).rejects.toThrow(MSG_BLOCO_ESTRAGADO);
  });

  it("uma chave que não tem 32 bytes é recusada", async () => {
    for (const n of [0, 31, 33]) await expect(derivarSegredos(new Uint8Array(n))).rejects.toThrow("chave de dados inválida");
  });

  it("um bloco abre só com o id do seu conteúdo", async () => {
    const s = await derivarSegredos(chave);
    const conteudo = new TextEncoder().encode("radiografia");
    const id = await idBloco(s, conteudo);
    expect(hex(await abrirBloco(s, id, await selar(s, conteudo, rotuloBloco(id))))).toBe(hex(conteudo));
    // sealed under the right label for an id its content does not give
    const outro = "0".repeat(64);
    await expect(abrirBloco(s, outro, await selar(s, conteudo, rotuloBloco(outro)))).rejects.toThrow(MSG_BLOCO_ESTRAGADO);
  });
});
