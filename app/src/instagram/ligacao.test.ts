import { describe, expect, it, vi } from "vitest";

import { deBase64 } from "../registros/base64";
import { json, montar, relogioFalso, semResposta } from "../servidor/apoio-teste";
import { desligarGuardando, desligarPendente, esperarLigado, formularioPublicar, ligar, novaChave, publicar } from "./ligacao";

relogioFalso();

describe("Instagram link", () => {
  it("makes a key of 32 random bytes that travels only in the body", async () => {
    const chave = novaChave();
    expect(deBase64(chave)).toHaveLength(32);
    expect(novaChave()).not.toBe(chave);
    const { amb, prog } = montar();
    prog.ao("POST /instagram/ligar", () => json({ url: "x" }));
    await ligar(amb, chave);
    const [p] = prog.feitos("POST /instagram/ligar");
    expect(p!.corpo).toEqual({ chave });
    expect(p!.consulta.toString()).toBe("");
    expect(JSON.stringify(p!.cabecalhos)).not.toContain(chave);
  });

  it("asks for the state every 3 s and stops at the link", async () => {
    const { amb, prog } = montar();
    let n = 0;
    prog.ao("GET /instagram/estado", () => json(++n < 3 ? { ligado: false, conta: true } : { ligado: true, usuario: "clinica", usados: 2, limite: 50, conta: true }));
    const fim = esperarLigado(amb);
    await vi.advanceTimersByTimeAsync(2999);
    expect(n).toBe(0);
    await vi.advanceTimersByTimeAsync(6001);
    expect(await fim).toEqual({ ligado: true, usuario: "clinica", usados: 2, limite: 50, conta: true });
    expect(n).toBe(3);
  });

  it("gives up after 60 looks", async () => {
    const { amb, prog } = montar();
    prog.ao("GET /instagram/estado", () => json({ ligado: false }));
    const fim = esperarLigado(amb);
    await vi.advanceTimersByTimeAsync(61 * 3000);
    expect(await fim).toBeUndefined();
    expect(prog.feitos("GET /instagram/estado")).toHaveLength(60);
  });

  it("keeps a failed unlink pending and sends it again later", async () => {
    const { amb, prog } = montar();
    prog.ao("POST /instagram/desligar", semResposta);
    const primeiro = await desligarGuardando(amb, { id: "instagram", chave: "k" });
    expect(primeiro.cfg).toEqual({ id: "instagram", chave: "", desligarPend: true });
    expect(primeiro.erro).toBe("O Tavik não respondeu. Tente de novo.");
    prog.ao("POST /instagram/desligar", () => json({ ok: true }));
    expect(await desligarPendente(amb, primeiro.cfg)).toEqual({ id: "instagram", chave: "", desligarPend: false });
    expect(prog.feitos("POST /instagram/desligar")).toHaveLength(2);
    expect(await desligarPendente(amb, { id: "instagram", chave: "" })).toEqual({ id: "instagram", chave: "" });
    expect(prog.feitos("POST /instagram/desligar")).toHaveLength(2);
  });

  it("publishes a form with the key, the kind, the caption and the screens in order", async () => {
    const telas = [new Blob(["a"], { type: "image/jpeg" }), new Blob(["b"], { type: "image/jpeg" })];
    const f = formularioPublicar({ chave: "K", tipo: "feed", legenda: "Canal do 36", telas });
    expect([...f.keys()]).toEqual(["chave", "tipo", "legenda", "tela", "tela"]);
    expect(f.getAll("tela").map((x) => (x as File).name)).toEqual(["tela-1.jpg", "tela-2.jpg"]);
    expect(formularioPublicar({ chave: "K", tipo: "story", legenda: "x", telas }).get("legenda")).toBe("");

    const { amb, prog } = montar();
    prog.ao("POST /instagram/publicar", () => json({ usados: 3, limite: 50, links: ["https://instagram.com/p/1"], midias: ["m1"] }));
    expect(await publicar(amb, { chave: "K", tipo: "feed", legenda: "", telas })).toEqual({ usados: 3, limite: 50, links: ["https://instagram.com/p/1"], midias: ["m1"] });
    prog.ao("POST /instagram/publicar", () => json({ erro: "A cota do mês acabou." }, 429));
    await expect(publicar(amb, { chave: "K", tipo: "feed", legenda: "", telas })).rejects.toMatchObject({ message: "A cota do mês acabou.", status: 429 });
  });
});
