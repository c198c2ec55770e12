import { execFileSync } from "node:child_process";
import { createHmac } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, describe, expect, it } from "vitest";
import { agAbrir, agAbrirEnvio, agNovoLink, agSelar, agTk, deB64Qualquer, paraB64URL } from "./agendar-cripto";

// The colleague's side is Python's cryptography, written from the formats alone.
const colega = new URL("../../../tests/fakes/colega_agendar.py", import.meta.url).pathname;
const dir = mkdtempSync(join(tmpdir(), "agendar-"));
afterAll(() => rmSync(dir, { recursive: true, force: true }));
const py = (...args: string[]): string => execFileSync("python3", [colega, ...args], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }).trim();

function selarNoColega(pub: string, id: string, conteudo: unknown): string {
  const arq = join(dir, "envio.json");
  writeFileSync(arq, JSON.stringify(conteudo));
  return py("selar-envio", `--pub=${pub}`, `--link=${id}`, `--json=${arq}`);
}

describe("as chaves e os selos do link de agendamento", () => {
  it("um link novo tem id, chave e par P-256 nos tamanhos do formato", async () => {
    const l = await agNovoLink(Date.UTC(2026, 2, 10, 12));
    expect(deB64Qualquer(l.id)).toHaveLength(16);
    expect(l.id).toMatch(/^[A-Za-z0-9_-]{22}$/);
    expect(deB64Qualquer(l.k)).toHaveLength(32);
    const pub = deB64Qualquer(l.pub);
    expect(pub).toHaveLength(65);
    expect(pub[0]).toBe(4);
    expect(l.criado).toBe("2026-03-10T12:00:00.000Z");
    expect((await agNovoLink(0)).id).not.toBe(l.id);
  });

  it("o colega abre o cabeçalho e a vitrine com a chave do fragmento, só com o id e a parte certos", async () => {
    const l = await agNovoLink(0);
    const cab = { profissional: "Dra. Ana", dur: 60, pub: l.pub, clinica: { nome: "Sorriso" } };
    const selado = await agSelar(l.k, l.id, "cabecalho", cab);
    expect(JSON.parse(py("abrir", `--k=${l.k}`, `--link=${l.id}`, "--parte=cabecalho", `--selado=${selado}`))).toEqual(cab);
    expect(await agAbrir(l.k, l.id, "cabecalho", selado)).toEqual(cab);
    expect(() => py("abrir", `--k=${l.k}`, `--link=${l.id}`, "--parte=vitrine", `--selado=${selado}`)).toThrow();
    const outro = await agNovoLink(0);
    expect(() => py("abrir", `--k=${l.k}`, `--link=${outro.id}`, "--parte=cabecalho", `--selado=${selado}`)).toThrow();
    await expect(agAbrir(outro.k, l.id, "cabecalho", selado)).rejects.toThrow();
  });

  it("o bilhete é o início do HMAC-SHA256 com a chave privada do link", async () => {
    const l = await agNovoLink(0);
    const tk = await agTk(l.priv, l.id, "2026-03-10T09:00", 60);
    const esperado = createHmac("sha256", Buffer.from(deB64Qualquer(l.priv)))
      .update(`tavik-agenda-bilhete-v1|${l.id}|tk|2026-03-10T09:00|60`)
      .digest()
      .subarray(0, 16);
    expect(tk).toBe(paraB64URL(esperado));
    expect(tk).toMatch(/^[A-Za-z0-9_-]{22}$/);
    expect(await agTk(l.priv, l.id, "2026-03-10T09:00", 30)).not.toBe(tk);
    expect(await agTk(l.priv, l.id, "2026-03-10T10:00", 60)).not.toBe(tk);
  });

  it("abre o pedido que o colega selou para a chave pública do link, e nenhum outro", async () => {
    const l = await agNovoLink(0);
    const pedido = { paciente: { nome: "João", tel: "81999990000" }, ini: "2026-03-10T09:00", dur: 60, tk: "x" };
    const envio = selarNoColega(l.pub, l.id, pedido);
    expect(await agAbrirEnvio(l.priv, l.id, envio)).toEqual(pedido);
    // the URL-safe form of the same bytes
    expect(await agAbrirEnvio(l.priv, l.id, envio.replace(/\+/g, "-").replace(/\//g, "_"))).toEqual(pedido);
    const outro = await agNovoLink(0);
    await expect(agAbrirEnvio(l.priv, outro.id, envio)).rejects.toThrow();
    await expect(agAbrirEnvio(outro.priv, l.id, envio)).rejects.toThrow();
    const b = deB64Qualquer(envio);
    const v2 = Uint8Array.from(b);
    v2[0] = 2;
    await expect(agAbrirEnvio(l.priv, l.id, paraB64URL(v2))).rejects.toThrow("formato");
    await expect(agAbrirEnvio(l.priv, l.id, paraB64URL(b.subarray(0, 93)))).rejects.toThrow("formato");
    const virado = Uint8Array.from(b);
    virado[90]! ^= 1;
    await expect(agAbrirEnvio(l.priv, l.id, paraB64URL(virado))).rejects.toThrow();
  });
});
