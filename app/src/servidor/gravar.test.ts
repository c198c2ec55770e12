import { describe, expect, it, vi } from "vitest";
import { paraBase64 } from "../registros/base64";
import { json, montar, relogioFalso, T0, texto, type Montagem } from "./apoio-teste";
import { chaveCopiasLocal, guardarChaveCopias } from "./chave-copias";
import { remove, save, saveSoon, saveVarios } from "./gravar";
import { COPIA as CHAVE_COPIA, CHAVE_COPIAS, FILA as CHAVE_FILA } from "../armazenamento";
import { copiaJa, gravarCopiaLocal } from "./local";
import { impImportar, impPlano } from "../importar/plano";


relogioFalso();

function pagina(): Montagem {
  const m = montar();
  m.prog.ao("POST /dados/mudar", (p) => json({ rev: m.c.RD.rev + 1, juntados: [], eco: p.corpo }));
  m.prog.ao("POST /backup", () => texto("ok"));
  return m;
}
const mudancas = (m: Montagem) => m.prog.feitos("POST /dados/mudar").flatMap((p) => (p.corpo as { mudancas: unknown[] }).mudancas);

describe("the browser copy made between frames", () => {
  /** A clock that moves 1 ms at each reading, so that the copy's text takes several slices. */
  const devagar = (m: Montagem): Montagem => {
    let t = 0;
    m.amb.agora = () => Date.now() + t++;
    return m;
  };
  const escritasDaCopia = (espiao: { mock: { calls: unknown[][] } }) => espiao.mock.calls.filter(([k]) => k === CHAVE_COPIA).map(([, v]) => JSON.parse(v as string) as { patients: Record<string, { nome: string }> });

  it("is written at once when the page is hidden while it is being made, and the slices left write nothing", async () => {
    const m = devagar(pagina());
    save(m.c, "patients", { id: "p1", nome: "Ana" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(m.c.t.copia.fatiando).toBe(true);
    const espiao = vi.spyOn(m.local, "setItem");
    copiaJa(m.c);
    expect(escritasDaCopia(espiao)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(escritasDaCopia(espiao).map((d) => d.patients.p1!.nome)).toEqual(["Ana"]);
  });

  it("gives way to a newer change: only the copy with that change is written", async () => {
    const m = devagar(pagina());
    save(m.c, "patients", { id: "p1", nome: "Ana" });
    await vi.advanceTimersByTimeAsync(1000);
    expect(m.c.t.copia.fatiando).toBe(true);
    const espiao = vi.spyOn(m.local, "setItem");
    save(m.c, "patients", { id: "p1", nome: "Ana Maria" });
    await vi.advanceTimersByTimeAsync(900);
    expect(escritasDaCopia(espiao)).toEqual([]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(escritasDaCopia(espiao).map((d) => d.patients.p1!.nome)).toEqual(["Ana Maria"]);
  });
});

describe("saving records", () => {
  it("changes the page at once, audits a patient, queues it and schedules the copy, the WhatsApp pushes and the backup", async () => {
    const m = pagina();
    const pushes: string[] = [];
    m.c.rotinas.definir("waFila", () => pushes.push("fila"));
    m.c.rotinas.iniciar();
    save(m.c, "patients", { id: "p1", nome: "Ana" });
    expect(m.c.db.patients.p1!.registro).toEqual([{ t: "2025-03-10T12:00", c: "Prontuário", acao: "criado" }]);
    expect(m.local.getItem(CHAVE_FILA)).not.toBeNull();
    await vi.advanceTimersByTimeAsync(250);
    expect(mudancas(m)).toMatchObject([{ k: "patients", id: "p1", v: { nome: "Ana", registro: [{ acao: "criado" }] } }]);
    await vi.advanceTimersByTimeAsync(750);
    // made between frames: it lands a few milliseconds later, with the time of its turn
    expect(m.local.getItem(CHAVE_COPIA)).toBeNull();
    await vi.advanceTimersByTimeAsync(10);
    expect(JSON.parse(m.local.getItem(CHAVE_COPIA)!)).toMatchObject({ _salvo: T0 + 1000, patients: { p1: { nome: "Ana" } } });
    await vi.advanceTimersByTimeAsync(2000);
    expect(pushes).toEqual(["fila"]);
    await vi.advanceTimersByTimeAsync(17_000);
    expect(m.prog.feitos("POST /backup")).toHaveLength(1);
  });

  it("does not schedule the WhatsApp pushes for a financial entry", async () => {
    const m = pagina();
    const pushes: string[] = [];
    m.c.rotinas.definir("waFila", () => pushes.push("fila"));
    m.c.rotinas.iniciar();
    save(m.c, "fin", { id: "f1", valor: 10 });
    await vi.advanceTimersByTimeAsync(5000);
    expect(pushes).toEqual([]);
  });

  it("waits for 600 ms of quiet on a record while the user types, sending its latest value once", async () => {
    const m = pagina();
    for (const obs of ["a", "ab", "abc"]) {
      saveSoon(m.c, "appts", { id: "a1", obs });
      await vi.advanceTimersByTimeAsync(500);
    }
    expect(m.c.db.appts.a1!.obs).toBe("abc");
    expect(mudancas(m)).toEqual([]);
    await vi.advanceTimersByTimeAsync(350);
    expect(mudancas(m)).toEqual([{ k: "appts", id: "a1", v: { id: "a1", obs: "abc" } }]);
  });

  it("a save of the same record ends the wait of the typing", async () => {
    const m = pagina();
    saveSoon(m.c, "appts", { id: "a1", obs: "a" });
    save(m.c, "appts", { id: "a1", obs: "ab" });
    await vi.advanceTimersByTimeAsync(2000);
    expect(mudancas(m)).toEqual([{ k: "appts", id: "a1", v: { id: "a1", obs: "ab" } }]);
  });

  it("saves several records of one collection in one send", async () => {
    const m = pagina();
    saveVarios(m.c, "fin", [
      { id: "f1", valor: 1 },
      { id: "f2", valor: 2 },
    ]);
    await vi.advanceTimersByTimeAsync(250);
    expect(m.prog.feitos("POST /dados/mudar")).toHaveLength(1);
    expect(mudancas(m)).toEqual([
      { k: "fin", id: "f1", v: { id: "f1", valor: 1 } },
      { k: "fin", id: "f2", v: { id: "f2", valor: 2 } },
    ]);
  });

  it("deletes a record with null, but never an access-log record", async () => {
    const m = pagina();
    m.c.db.fin.f1 = { id: "f1" } as never;
    m.c.db.acessos.ac1 = { id: "ac1" } as never;
    m.c.bases.set("fin/f1", '{"id":"f1"}');
    remove(m.c, "fin", "f1");
    remove(m.c, "acessos", "ac1");
    await vi.advanceTimersByTimeAsync(250);
    expect(m.c.db.fin.f1).toBeUndefined();
    expect(m.c.db.acessos.ac1).toBeDefined();
    expect(mudancas(m)).toEqual([{ k: "fin", id: "f1", v: null, v0: { id: "f1" } }]);
  });
});

describe("the browser copy and the saved queue", () => {
  it("switches the copy off for the session once the browser refuses it", () => {
    const m = pagina();
    m.local.recusar = true;
    gravarCopiaLocal(m.c);
    expect(m.c.guardaCopia).toBe(false);
    m.local.recusar = false;
    gravarCopiaLocal(m.c);
    expect(m.local.getItem(CHAVE_COPIA)).toBeNull();
  });

  it("removes a queue the browser refuses to store, so that a reload cannot replay it stale", () => {
    const m = pagina();
    save(m.c, "fin", { id: "f1" });
    expect(m.local.getItem(CHAVE_FILA)).not.toBeNull();
    m.local.recusar = true;
    save(m.c, "fin", { id: "f2" });
    expect(m.local.getItem(CHAVE_FILA)).toBeNull();
    expect(m.c.guardaFila).toBe(false);
  });
});

describe("the backup key of this computer", () => {
  const sal = (n: number) => paraBase64(new Uint8Array(16).fill(n));
  const seg = (s: string, it = 1000) => ({ senha: { s: "x", it: 210000, h: "y" }, copia: { s, it } });

  it("is kept as a key the page cannot read back, and used only for the record's salt and count", async () => {
    const m = montar();
    const feita = await guardarChaveCopias(m.local, m.cofre, "senha de segurança longa", seg(sal(1)));
    expect(JSON.parse(m.local.getItem(CHAVE_COPIAS)!)).toEqual({ s: sal(1), it: 1000 });
    expect(m.cofre.chave!.extractable).toBe(false);
    await expect(crypto.subtle.exportKey("raw", m.cofre.chave!)).rejects.toThrow();
    expect((await chaveCopiasLocal(m.local, m.cofre, seg(sal(1))))?.chave).toBe(feita!.chave);
    expect(await chaveCopiasLocal(m.local, m.cofre, seg(sal(2)))).toBeUndefined();
    expect(await chaveCopiasLocal(m.local, m.cofre, seg(sal(1), 2000))).toBeUndefined();
    expect(await chaveCopiasLocal(m.local, m.cofre, {})).toBeUndefined();
  });

  it("leaves no mark when the key could not be stored", async () => {
    const m = montar();
    await guardarChaveCopias(m.local, m.cofre, "senha de segurança longa", seg(sal(1)));
    m.cofre.gravar = () => Promise.reject(new Error("IndexedDB fechado"));
    await expect(guardarChaveCopias(m.local, m.cofre, "outra senha bem longa", seg(sal(2)))).rejects.toThrow();
    expect(m.local.getItem(CHAVE_COPIAS)).toBeNull();
    expect(await chaveCopiasLocal(m.local, m.cofre, seg(sal(1)))).toBeUndefined();
  });
});

describe("a large import saved", () => {
  it("goes to the program in one request, as a Blob, with exactly the rows of the plan", async () => {
    const m = pagina();
    const ana = { id: "p1", nome: "Ana Souza", nasc: "1980-01-02", teeth: { "11": { st: "hig" } } };
    m.c.db.patients.p1 = ana as never;
    const linhas: Record<string, string>[] = [
      { nome: "Ana Souza", nasc: "1980-01-02", email: "ana@exemplo.com" },
      { nome: "Ana Souza", nasc: "1980-01-02" },
      ...Array.from({ length: 3000 }, (_, i) => ({ nome: `Pessoa ${i}`, obs: "x".repeat(400) })),
    ];
    const plano = impPlano(linhas, Object.values(m.c.db.patients) as never);
    const r = impImportar(plano, m.c.db.patients as never, {}, { agora: T0, sis: "Outro", arq: "pacientes.csv" });
    saveVarios(m.c, "patients", r.pacientes as never, { semAuditoria: true });
    await vi.advanceTimersByTimeAsync(250);

    const envios = m.prog.feitos("POST /dados/mudar");
    expect(envios).toHaveLength(1);
    expect(envios[0]!.init?.body).toBeInstanceOf(Blob);
    const enviados = mudancas(m) as { id: string; v: Record<string, unknown> }[];
    expect(enviados).toHaveLength(plano.novos.length + plano.comp.length);
    expect(new Set(enviados.map((x) => x.v.nome))).toEqual(new Set(linhas.slice(2).map((l) => l.nome).concat("Ana Souza")));
    // the registered patient keeps what she had and gains the empty field
    expect(enviados.find((x) => x.id === "p1")!.v).toEqual({ ...ana, email: "ana@exemplo.com" });
  });
});
