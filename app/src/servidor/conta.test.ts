import { describe, expect, it, vi } from "vitest";
import { json, montar, relogioFalso, semResposta, texto, type Montagem } from "./apoio-teste";
import { backupLogo } from "./backup";
import { contaAbrir, contaAposEntrar, contaEstado, sairDoPrograma, trocarConta } from "./conta";
import { discoMudar } from "./disco";
import { FILA as CHAVE_FILA } from "../armazenamento";

relogioFalso();

describe("switching to another account", () => {
  it.each(["janela", "reiniciar"])("stops writing and closes this window 1.5 s after the program answers %j", async (abrir) => {
    const m = montar();
    contaAbrir(m.c, { abrir });
    expect(m.c.PASTA.trocando).toBe(true);
    expect(m.pagina.telas).toEqual(["conta"]);
    await vi.advanceTimersByTimeAsync(1499);
    expect(m.pagina.fechou).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(m.pagina.fechou).toBe(1);
  });

  it.each([undefined, "", "pergunta"])("does nothing when the program answers %j", (abrir) => {
    const m = montar();
    contaAbrir(m.c, { abrir });
    expect(m.c.PASTA.trocando).toBe(false);
  });

  // a plain browser's tab opened by the user: window.close() does nothing there
  it.each([
    ["janela", "a".repeat(64), { recarregou: 1, ficou: undefined }],
    ["reiniciar", undefined, { recarregou: 0, ficou: true }],
    ["janela", "curto", { recarregou: 0, ficou: true }],
  ])("a tab still open 1.5 s after closing itself for %j goes on or says where the address is", async (abrir, k, esperado) => {
    const m = montar();
    contaAbrir(m.c, { abrir, k });
    await vi.advanceTimersByTimeAsync(1500);
    expect({ recarregou: m.pagina.recarregou, ficou: m.c.PASTA.ficou }).toEqual({ recarregou: 0, ficou: undefined });
    await vi.advanceTimersByTimeAsync(1500);
    expect({ recarregou: m.pagina.recarregou, ficou: m.c.PASTA.ficou }).toEqual(esperado);
  });

  it("when the program restarts into another account, watches every 0.7 s and reloads once the folder changed", async () => {
    const m = montar();
    let pasta = "c1";
    m.prog.ao("GET /conta/estado", () => json({ pasta }));
    contaEstado(m.c, { liberado: false, motivo: "reiniciando", pasta: "c1" });
    expect(m.pagina.telas).toEqual(["conta"]);
    await vi.advanceTimersByTimeAsync(2100);
    expect(m.prog.feitos("GET /conta/estado")).toHaveLength(3);
    m.prog.ao("GET /conta/estado", semResposta);
    await vi.advanceTimersByTimeAsync(1400);
    pasta = "c2";
    m.prog.ao("GET /conta/estado", () => json({ pasta }));
    await vi.advanceTimersByTimeAsync(700);
    expect(m.pagina.recarregou).toBe(1);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(m.prog.feitos("GET /conta/estado")).toHaveLength(6);
  });

  it("gives up watching after 60 s", async () => {
    const m = montar();
    m.prog.ao("GET /conta/estado", () => json({ pasta: "c1" }));
    trocarConta(m.c, false);
    await vi.advanceTimersByTimeAsync(120_000);
    expect(m.prog.feitos("GET /conta/estado").length).toBeLessThanOrEqual(Math.ceil(60_000 / 700));
    expect(m.pagina.recarregou).toBe(0);
  });

  it("writes nothing more once switching", async () => {
    const m = montar();
    m.prog.ao("POST /dados/mudar", () => json({ rev: 1, juntados: [] }));
    m.prog.ao("GET /conta/estado", () => json({ pasta: "c1" }));
    trocarConta(m.c, false);
    discoMudar(m.c, "patients", "p1", { id: "p1", nome: "Ana" });
    backupLogo(m.c);
    await vi.advanceTimersByTimeAsync(600_000);
    expect(m.prog.feitos("POST /dados/mudar")).toEqual([]);
    expect(m.prog.feitos("POST /backup")).toEqual([]);
    expect(m.local.getItem(CHAVE_FILA)).toBeNull();
  });

  it("takes whether usage counting is on from the account state", () => {
    const m = montar();
    contaEstado(m.c, { uso: true });
    expect(m.c.uso.ligado).toBe(true);
    contaEstado(m.c, {});
    expect(m.c.uso.ligado).toBe(false);
    expect(m.pagina.estadosConta).toEqual([{ uso: true }, {}]);
  });
});

describe("the account state", () => {
  it.each([
    [{ liberado: true, pasta: "c1" }, []],
    [{ usar: false, liberado: true }, []],
    [{ liberado: false, motivo: "entrar", pasta: "-" }, ["conta"]],
    [{ liberado: false, motivo: "pergunta", pergunta: 3, pasta: "-" }, ["conta"]],
  ])("%j shows the account screen %j", (r, telas) => {
    const m = montar();
    contaEstado(m.c, r);
    expect(m.pagina.telas).toEqual(telas);
    expect(m.c.conta).toBe(r);
    expect(m.c.PASTA.trocando).toBe(false);
  });

  it("after a sign-in that opened nothing, reads the state: the question waits on this screen", async () => {
    const m = montar({ pasta: "-" });
    m.prog.ao("GET /conta/estado", () => json({ liberado: false, motivo: "pergunta", pergunta: 2, perguntaOQue: "2 pacientes" }));
    await contaAposEntrar(m.c, { ok: true, abrir: "pergunta", pergunta: 2 });
    expect(m.c.conta?.perguntaOQue).toBe("2 pacientes");
    expect(m.pagina.telas).toEqual(["conta"]);
    expect(m.pagina.recarregou).toBe(0);
  });

  it("after a sign-in into the folder already open, works on it again", async () => {
    const m = montar();
    m.prog.ao("GET /conta/estado", () => json({ liberado: true, pasta: "c1" }));
    await contaAposEntrar(m.c, { ok: true, abrir: "" });
    expect(m.pagina.recarregou).toBe(1);
  });

  it("after a sign-in that opened the account's folder, hands over to its window", async () => {
    const m = montar({ pasta: "-" });
    await contaAposEntrar(m.c, { ok: true, abrir: "janela" });
    expect(m.c.PASTA.trocando).toBe(true);
    expect(m.prog.pedidos).toEqual([]);
    await vi.advanceTimersByTimeAsync(1500);
    expect(m.pagina.fechou).toBe(1);
  });
});

describe("leaving the program from the page", () => {
  function pagina(): Montagem {
    const m = montar();
    m.prog.ao("POST /sistema/sair", () => texto("ok"));
    return m;
  }

  it("sends the queue first, then asks the program to leave", async () => {
    const m = pagina();
    m.prog.ao("POST /dados/mudar", () => json({ rev: 1, juntados: [] }));
    discoMudar(m.c, "patients", "p1", { id: "p1", nome: "Ana" });
    const fim = sairDoPrograma(m.c);
    await vi.advanceTimersByTimeAsync(100);
    await fim;
    expect(m.prog.pedidos.map((p) => `${p.metodo} ${p.rota}`)).toEqual(["POST /dados/mudar", "POST /sistema/sair"]);
    expect(m.pagina.substituida).toBe("O Tavik foi fechado. Pode fechar esta janela.");
  });

  it("leaves after 10 s when the queue cannot go, keeping it in local storage", async () => {
    const m = pagina();
    m.prog.ao("POST /dados/mudar", semResposta);
    discoMudar(m.c, "patients", "p1", { id: "p1", nome: "Ana" });
    const fim = sairDoPrograma(m.c);
    await vi.advanceTimersByTimeAsync(10_000);
    await fim;
    expect(m.prog.feitos("POST /sistema/sair")).toHaveLength(1);
    expect(m.local.getItem(CHAVE_FILA)).not.toBeNull();
  });
});
