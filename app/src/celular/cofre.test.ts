import { describe, expect, it } from "vitest";

import { lojaNaMemoria } from "./apoio-teste";
import { abrirBio, embrulharBio } from "./bio";
import { abrirSelado, apagarDados, chaveDoAparelho, Cofre, lerMeta, selar } from "./cofre";
import { aleatorio } from "./pin";

describe("entradas seladas", () => {
  it("guardam o JSON cifrado e abrem só com a chave e o nome certos", async () => {
    const chave = await chaveDoAparelho(aleatorio(32));
    const loja = lojaNaMemoria();
    const c = new Cofre(loja, chave);
    const ap = { comp: "ap-1", nomeAp: "Celular", token: "tvk_segredo", conta: { nome: "Clínica Sorriso" } };
    await c.gravar("ap", ap);
    const bruto = loja.mapa.get("ap") as { k: number; iv: string; ct: string };
    expect(Object.keys(bruto)).toEqual(["k", "iv", "ct"]);
    expect(bruto.k).toBe(2);
    expect(JSON.stringify(bruto)).not.toMatch(/tvk_segredo|Sorriso|ap-1/);
    expect(await c.ler("ap")).toEqual(ap);
    expect(await c.ler("dados")).toBeUndefined();
    // another key, or the entry moved under another name, does not open
    await expect(abrirSelado(await chaveDoAparelho(aleatorio(32)), "ap", bruto)).rejects.toThrow();
    await expect(abrirSelado(chave, "dados", bruto)).rejects.toThrow();
    await expect(abrirSelado(chave, "ap", { k: 1, iv: bruto.iv, ct: bruto.ct })).rejects.toThrow("não está selada");
    // two seals of the same value differ (fresh nonce)
    expect((await selar(chave, "ap", ap)).iv).not.toBe(bruto.iv);
  });

  it("apagar os dados deixa a conta, o PIN e o meta", async () => {
    const loja = lojaNaMemoria();
    for (const k of ["ap", "pin", "pinS", "bio", "cofre", "dados", "disp", "par", "meta", "b:1", "b:2"]) await loja.gravar(k, { k });
    await apagarDados(loja);
    expect([...loja.mapa.keys()].sort()).toEqual(["ap", "bio", "cofre", "disp", "meta", "par", "pin", "pinS"]);
    expect(await lerMeta(lojaNaMemoria())).toEqual({});
  });
});

describe("biometria", () => {
  it("o resultado de 32 bytes do PRF embrulha a chave; outro resultado não abre", async () => {
    const chave = aleatorio(32);
    const prf = aleatorio(32);
    const r = await embrulharBio(prf, aleatorio(16), aleatorio(32), chave);
    expect(await abrirBio(r, prf)).toEqual(chave);
    expect(await abrirBio(r, aleatorio(32))).toBeNull();
    await expect(embrulharBio(aleatorio(31), aleatorio(16), aleatorio(32), chave)).rejects.toThrow("32 bytes");
  });
});
