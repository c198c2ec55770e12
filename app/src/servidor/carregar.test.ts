import { describe, expect, it, vi } from "vitest";
import type { Obj } from "../registros/json";
import { ArmazemMemoria, json, montar, relogioFalso, semResposta, T0, texto, type Montagem } from "./apoio-teste";
import { aoOcultar, iniciarDesktop, loadDesktop } from "./carregar";
import { remove, save, saveSoon } from "./gravar";
import { COPIA as CHAVE_COPIA, FILA as CHAVE_FILA } from "../armazenamento";

const ana = (tel: string) => ({ id: "p1", nome: "Ana", tel });

relogioFalso();

/** The program of one account folder, with "dados.json" at revision `rev`. */
function programa(m: Montagem, pasta: string, dados: Obj, rev = 20, rede: Obj = { papel: "", sinc: false }): void {
  m.prog
    .ao("GET /sistema/sessao", () => json({ ok: true }))
    .ao("GET /tavik-ping", () => texto("tavik"))
    .ao("GET /rede/estado", () => json(rede))
    .ao("GET /conta/estado", () => json({ pasta, uso: true, liberado: true }))
    .ao("GET /dados", () => json({ formato: "tavik-dados", rev, salvo_em: T0 - 5000, dados }, 200, { "X-Tavik-Pasta": pasta }))
    .ao("GET /dados/mudancas", () => json({ rev, tudo: false, mudancas: [] }))
    .ao("POST /dados/mudar", () => json({ rev: rev + 1, juntados: [] }));
}

/** Stops answering, as when the program is closed. */
const parado = (m: Montagem): void => {
  for (const r of ["GET /sistema/sessao", "GET /tavik-ping", "GET /rede/estado", "GET /conta/estado", "GET /dados", "POST /dados/mudar", "POST /dados", "GET /dados/mudancas"]) {
    m.prog.ao(r, semResposta);
  }
};

const novaJanela = (local: ArmazemMemoria): Montagem => montar({ pasta: "", local });

describe("loading the data set", () => {
  it("takes the program's data, its revision, folder and merge bases, and keeps a browser copy", async () => {
    const m = novaJanela(new ArmazemMemoria());
    programa(m, "c1", { patients: { p1: ana("0") } }, 20, { papel: "base", nome: "Recepção", sinc: true });
    await iniciarDesktop(m.c);
    expect(m.c.PASTA).toEqual({ id: "c1", legado: false, trocando: false });
    expect(m.c.RD).toMatchObject({ rev: 20, papel: "base", nome: "Recepção", sinc: true });
    expect(m.c.db.patients.p1).toMatchObject(ana("0"));
    expect(m.c.bases.get("patients/p1")).toBe(JSON.stringify(ana("0")));
    // the browser copy comes after the first screen, with the time of the program's data
    expect(m.local.getItem(CHAVE_COPIA)).toBeNull();
    await vi.advanceTimersByTimeAsync(1010);
    expect(JSON.parse(m.local.getItem(CHAVE_COPIA)!)).toMatchObject({ _salvo: T0 - 5000, patients: { p1: ana("0") } });
    expect(m.local.getItem("tavik-pasta")).toBe("c1");
    expect(m.c.DADOS).toMatchObject({ ok: true, copia: false });
    expect(m.pagina.estadosConta).toEqual([{ pasta: "c1", uso: true, liberado: true }]);
    expect(m.c.uso.ligado).toBe(true);
    // the change poll runs on a base
    await vi.advanceTimersByTimeAsync(2500 - 1010);
    expect(m.prog.feitos("GET /dados/mudancas")).toHaveLength(1);
  });

  it("asks for the data set without waiting for the network state, and takes the network state first", async () => {
    const m = novaJanela(new ArmazemMemoria());
    programa(m, "c1", { patients: { p1: ana("0") } });
    let responder = (): void => undefined;
    const rede = new Promise<void>((r) => (responder = r));
    m.prog.ao("GET /rede/estado", async () => (await rede, json({ papel: "estacao", online: true, base: { nome: "Recepção" } })));
    const fim = iniciarDesktop(m.c);
    await vi.advanceTimersByTimeAsync(0);
    expect(m.prog.feitos("GET /dados")).toHaveLength(1);
    expect(m.c.DADOS.ok).toBe(false);
    responder();
    await fim;
    expect(m.c.RD).toMatchObject({ papel: "estacao", online: true, base: "Recepção" });
    expect(m.c.db.patients.p1).toMatchObject(ana("0"));
  });

  it("starts the digest and imaging rounds after the first screen is painted, not before", async () => {
    const m = novaJanela(new ArmazemMemoria());
    programa(m, "c1", { patients: { p1: ana("0") } });
    const rodadas: string[] = [];
    m.c.rotinas.definir("waResumos", async () => void rodadas.push(`waResumos ${m.pagina.desenhos}`));
    m.c.rotinas.definir("imagens", async () => void rodadas.push(`imagens ${m.pagina.desenhos}`));
    await iniciarDesktop(m.c);
    expect(rodadas).toEqual([]);
    await vi.advanceTimersByTimeAsync(0);
    expect(rodadas).toEqual(["waResumos 1", "imagens 1"]);
  });

  it("does not read the browser copy when the program's data come", async () => {
    const local = new ArmazemMemoria();
    local.setItem("tavik-pasta", "c1");
    local.setItem(CHAVE_COPIA, JSON.stringify({ patients: { p1: ana("copia") }, _salvo: 1 }));
    const lidas: string[] = [];
    const getItem = local.getItem.bind(local);
    local.getItem = (k: string) => (lidas.push(k), getItem(k));
    const m = novaJanela(local);
    programa(m, "c1", { patients: { p1: ana("0") } });
    await iniciarDesktop(m.c);
    expect(m.c.db.patients.p1!.tel).toBe("0");
    expect(lidas).not.toContain(CHAVE_COPIA);
    expect(lidas).toContain(CHAVE_FILA);
  });

  it("does not hold a page closed right after start-up to write the copy of what the program already has", async () => {
    const m = novaJanela(new ArmazemMemoria());
    programa(m, "c1", { patients: { p1: ana("0") } });
    await iniciarDesktop(m.c);
    aoOcultar(m.c);
    expect(m.local.getItem(CHAVE_COPIA)).toBeNull();
    // a change made since is kept at once
    save(m.c, "patients", { ...m.c.db.patients.p1!, tel: "1" });
    aoOcultar(m.c);
    expect(JSON.parse(m.local.getItem(CHAVE_COPIA)!).patients.p1.tel).toBe("1");
  });

  it("sends the program's record as the base of an edit or a deletion, though nothing was copied at start-up", async () => {
    const m = novaJanela(new ArmazemMemoria());
    const bia = { id: "p2", nome: "Bia", tel: "2" };
    programa(m, "c1", { patients: { p1: ana("0"), p2: bia } });
    await iniciarDesktop(m.c);
    save(m.c, "patients", { ...m.c.db.patients.p1!, tel: "1" });
    remove(m.c, "patients", "p2");
    save(m.c, "patients", { id: "p3", nome: "Caio" });
    await vi.advanceTimersByTimeAsync(250);
    const [envio] = m.prog.feitos("POST /dados/mudar");
    const v0 = Object.fromEntries((envio!.corpo as { mudancas: { id: string; v0?: unknown }[] }).mudancas.map((x) => [x.id, x.v0]));
    expect(v0).toEqual({ p1: ana("0"), p2: bia, p3: undefined });
  });

  it("tries the data three times, 1.5 s apart, then shows the browser copy and takes the folder from the account state", async () => {
    const local = new ArmazemMemoria();
    local.setItem("tavik-pasta", "c1");
    local.setItem(CHAVE_COPIA, JSON.stringify({ patients: { p1: ana("copia") }, _salvo: 1 }));
    const m = novaJanela(local);
    programa(m, "c1", {}, 20, { papel: "estacao", base: { nome: "Recepção" }, online: true });
    m.prog.ao("GET /dados", () => texto("não consegui ler os dados: disco\n", 503));
    const fim = loadDesktop(m.c);
    await vi.advanceTimersByTimeAsync(1499);
    expect(m.prog.feitos("GET /dados")).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1501);
    await fim;
    expect(m.prog.feitos("GET /dados")).toHaveLength(3);
    expect(m.c.PASTA.id).toBe("c1");
    expect(m.c.db.patients.p1!.tel).toBe("copia");
    expect(m.c.DADOS).toMatchObject({ ok: true, copia: true });
    expect(m.c.RD.online).toBe(false);
  });

  it("switches to the reception-without-base screen and loads nothing more", async () => {
    const m = novaJanela(new ArmazemMemoria());
    programa(m, "c1", {});
    m.prog.ao("GET /dados", () => json({ erro: "sem base", codigo: "recepcao-sem-base" }, 403));
    await loadDesktop(m.c);
    expect(m.pagina.telas).toEqual(["recepcao-sem-base"]);
    expect(m.prog.feitos("GET /dados")).toHaveLength(1);
    expect(m.c.DADOS.ok).toBe(false);
  });

  it("hands the browser copy to a program that has no data yet", async () => {
    const local = new ArmazemMemoria();
    local.setItem(CHAVE_COPIA, JSON.stringify({ patients: { p1: ana("copia") } }));
    const m = novaJanela(local);
    programa(m, "c1", {});
    m.prog.ao("GET /dados", () => json({ formato: "tavik-dados", vazio: true }, 200, { "X-Tavik-Pasta": "c1", "X-Tavik-Legado": "1" }));
    m.prog.ao("POST /dados", () => json({ ok: true, rev: 1 }));
    await loadDesktop(m.c);
    await vi.advanceTimersByTimeAsync(0);
    expect(m.c.PASTA.legado).toBe(true);
    const [p] = m.prog.feitos("POST /dados");
    expect(p!.corpo).toMatchObject({ formato: "tavik-dados", dados: { patients: { p1: ana("copia") } } });
    expect(m.c.DADOS).toMatchObject({ ok: true, copia: false });
  });

  it("starts empty, not as a copy, when neither the program nor the window has data", async () => {
    const m = novaJanela(new ArmazemMemoria());
    programa(m, "c1", {});
    m.prog.ao("GET /dados", () => json({ formato: "tavik-dados", vazio: true }, 200, { "X-Tavik-Pasta": "c1" }));
    await loadDesktop(m.c);
    expect(m.c.DADOS).toMatchObject({ ok: true, copia: false });
    expect(m.prog.feitos("POST /dados")).toEqual([]);
  });

  it("reads and writes no browser copy while no account is open", async () => {
    const local = new ArmazemMemoria();
    local.setItem(CHAVE_COPIA, JSON.stringify({ patients: { p1: ana("de outra conta") } }));
    const m = novaJanela(local);
    programa(m, "-", { patients: { p2: { id: "p2", nome: "Bia" } } });
    await loadDesktop(m.c);
    expect(Object.keys(m.c.db.patients)).toEqual(["p2"]);
    expect(JSON.parse(local.getItem(CHAVE_COPIA)!).patients).toEqual({ p1: ana("de outra conta") });
  });

  it("shows the session overlay to a window whose secret the program refuses, and loads nothing", async () => {
    const m = montar({ segredo: "" });
    programa(m, "c1", {});
    m.prog.ao("GET /sistema/sessao", (p) => (p.cabecalhos["x-tavik"] === "1" ? texto("proibido\n", 403) : json({ ok: true })));
    await iniciarDesktop(m.c);
    expect(m.c.sobreposicao?.tipo).toBe("sessao");
    expect(m.c.sobreposicao?.titulo).toBe("Abra o Tavik pelo atalho");
    expect(m.prog.feitos("GET /dados")).toEqual([]);
    expect(m.prog.feitos("GET /tavik-ping")).toEqual([]);
  });
});

describe("what survives the program being stopped", () => {
  /** A window of folder c1 whose program stops before p1 is edited: the edit stays queued in `local`. */
  async function editadaSemPrograma(local: ArmazemMemoria, tel: string): Promise<Montagem> {
    const m = novaJanela(local);
    programa(m, "c1", { patients: { p1: ana("0") } });
    await iniciarDesktop(m.c);
    parado(m);
    save(m.c, "patients", ana(tel));
    await vi.advanceTimersByTimeAsync(250);
    return m;
  }

  it("an edit made while the program is stopped is merged after it starts again and the page reloads", async () => {
    const local = new ArmazemMemoria();
    const m1 = await editadaSemPrograma(local, "novo");
    expect(m1.c.db.patients.p1!.tel).toBe("novo");

    // the program comes back with a change of its own; the window reloads
    const m2 = novaJanela(local);
    programa(m2, "c1", { patients: { p1: { ...ana("0"), obs: "de outro aparelho" } } }, 30);
    const juntado = { ...ana("novo"), obs: "de outro aparelho" };
    m2.prog.ao("POST /dados/mudar", () => json({ rev: 31, juntados: [{ k: "patients", id: "p1", v: juntado }] }));
    await iniciarDesktop(m2.c);
    // the unsent edit stays on the screen over the program's data
    expect(m2.c.db.patients.p1!.tel).toBe("novo");
    await vi.advanceTimersByTimeAsync(0);
    const [p] = m2.prog.feitos("POST /dados/mudar");
    expect(p!.corpo).toMatchObject({ mudancas: [{ k: "patients", id: "p1", v: { tel: "novo" }, v0: ana("0") }] });
    expect(m2.c.db.patients.p1).toMatchObject(juntado);
    expect(m2.c.RD.rev).toBe(31);
    expect(local.getItem(CHAVE_FILA)).toBeNull();
  });

  it("text typed right before a reload is sent by the reloaded window", async () => {
    const local = new ArmazemMemoria();
    const m1 = novaJanela(local);
    programa(m1, "c1", { patients: { p1: ana("0") } });
    await iniciarDesktop(m1.c);
    saveSoon(m1.c, "patients", { ...ana("0"), obs: "alergia a dipirona" });
    // reloaded within the quiet of typing: the old window's timers never fire
    aoOcultar(m1.c);
    parado(m1);
    vi.clearAllTimers();

    const m2 = novaJanela(local);
    programa(m2, "c1", { patients: { p1: ana("0") } });
    await iniciarDesktop(m2.c);
    await vi.advanceTimersByTimeAsync(0);
    expect(m2.c.db.patients.p1).toMatchObject({ obs: "alergia a dipirona" });
    expect(m2.prog.feitos("POST /dados/mudar").map((p) => p.corpo)).toMatchObject([{ mudancas: [{ k: "patients", id: "p1", v: { obs: "alergia a dipirona" } }] }]);
  });

  it("two account folders keep their queues apart", async () => {
    const local = new ArmazemMemoria();
    await editadaSemPrograma(local, "de c1");

    const b = novaJanela(local);
    programa(b, "c2", { patients: { p9: { id: "p9", nome: "Outro" } } });
    await iniciarDesktop(b.c);
    await vi.advanceTimersByTimeAsync(1000);
    expect(b.prog.feitos("POST /dados/mudar")).toEqual([]);
    expect(Object.keys(b.c.db.patients)).toEqual(["p9"]);

    const a2 = novaJanela(local);
    programa(a2, "c1", { patients: { p1: ana("0") } });
    await iniciarDesktop(a2.c);
    await vi.advanceTimersByTimeAsync(0);
    expect(a2.prog.feitos("POST /dados/mudar").map((p) => p.corpo)).toMatchObject([{ mudancas: [{ id: "p1", v: { tel: "de c1" } }] }]);
  });
});
