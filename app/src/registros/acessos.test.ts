import { describe, expect, it } from "vitest";
import { raAnotar, raId, type CtxAcesso, type NovoEvento } from "./acessos";
import { acessoJuntar } from "./acessos-juntar";
import type { RegistroAcesso } from "./tipos-acessos";

const T0 = new Date(2025, 2, 10, 9, 0).getTime();
const min = (n: number): number => T0 + n * 60_000;
const ctx = (m: number): CtxAcesso => ({ agora: min(m), aparelho: "k3x9q2ab", nomeAparelho: "Recepção-PC", dadosProntos: true });
const abriu = (pid: string, quem = "Dra. Ana"): NovoEvento => ({ acao: "abriu", pid, quem });

function anotar(passos: [number, NovoEvento][]): RegistroAcesso {
  let acessos: Record<string, RegistroAcesso> = {};
  for (const [m, ev] of passos) {
    const r = raAnotar(acessos, ev, ctx(m))!;
    acessos = { ...acessos, [r.id]: r };
  }
  return Object.values(acessos)[0]!;
}

describe("access log", () => {
  it("keeps one record per day and device", () => {
    expect(raId(T0, "k3x9q2ab")).toBe("ac20250310-k3x9q2ab");
    expect(anotar([[0, abriu("p1")]])).toMatchObject({ id: "ac20250310-k3x9q2ab", dia: "2025-03-10", ap: "Recepção-PC" });
  });

  it.each<[string, [number, NovoEvento][], { pid?: string; n?: number; t?: string; t2?: string }[]]>([
    ["reopening within 10 minutes counts on the same event", [[0, abriu("p1")], [4, abriu("p1")], [9, abriu("p1")]], [{ pid: "p1", n: 3, t2: "2025-03-10T09:09" }]],
    ["each reopening extends the 10 minutes", [[0, abriu("p1")], [9, abriu("p1")], [18, abriu("p1")]], [{ n: 3 }]],
    ["after 10 minutes it is a new event", [[0, abriu("p1")], [11, abriu("p1")]], [{ t: "2025-03-10T09:00" }, { t: "2025-03-10T09:11" }]],
    ["another patient is a new event", [[0, abriu("p1")], [1, abriu("p2")]], [{ pid: "p1" }, { pid: "p2" }]],
    ["another person is a new event", [[0, abriu("p1")], [1, abriu("p1", "Carla")]], [{ pid: "p1" }, { pid: "p1" }]],
    ["other actions are never folded", [[0, { acao: "imprimiu", pid: "p1" }], [1, { acao: "imprimiu", pid: "p1" }]], [{}, {}]],
    ["an event between does not stop the fold", [[0, abriu("p1")], [1, abriu("p2")], [3, abriu("p1")]], [{ pid: "p1", n: 2 }, { pid: "p2" }]],
  ])("%s", (_, passos, esperado) => {
    const ev = anotar(passos).ev;
    expect(ev).toHaveLength(esperado.length);
    esperado.forEach((e, i) => expect(ev[i]).toMatchObject(e));
  });

  it("cuts long texts and names the event", () => {
    const ev = anotar([[0, { acao: "enviou", o: "x".repeat(400), quem: "q".repeat(100) }]]).ev[0]!;
    expect(ev.o).toHaveLength(300);
    expect(ev.quem).toHaveLength(80);
    expect(ev).toMatchObject({ acao: "enviou", t: "2025-03-10T09:00" });
    expect(ev.id).toMatch(/^e/);
  });

  it("logs nothing while the data set is not loaded or is a saved copy", () => {
    expect(raAnotar({}, abriu("p1"), { ...ctx(0), dadosProntos: false })).toBeUndefined();
  });
});

describe("merging access records", () => {
  const guardado = { id: "ac1", dia: "2025-03-10", ap: "PC", ev: [{ id: "e1", t: "09:00", t2: "09:05", n: 2 }, { id: "e2", t: "09:10" }] };

  it.each<[string, unknown, unknown]>([
    ["a later repetition takes the greater t2 and n", { ev: [{ id: "e1", t2: "09:07", n: 3 }] }, [{ id: "e1", t: "09:00", t2: "09:07", n: 3 }, { id: "e2", t: "09:10" }]],
    ["an older copy of an event changes nothing", { ev: [{ id: "e1", t2: "09:01", n: 1 }] }, guardado.ev],
    ["unreadable values are never taken", { ev: [{ id: "e1", t2: 5, n: "9" }] }, guardado.ev],
    ["new events are appended", { ev: [{ id: "e3", t: "09:20" }, { t: "sem id" }] }, [...guardado.ev, { id: "e3", t: "09:20" }, { t: "sem id" }]],
    ["a repeated new id merges into the appended event", { ev: [{ id: "e3", t2: "a", n: 1 }, { id: "e3", t2: "b", n: 2 }] }, [...guardado.ev, { id: "e3", t2: "b", n: 2 }]],
    ["ids compare by their JSON text", { ev: [{ id: 1, n: 1 }, { id: "1", n: 1 }] }, [...guardado.ev, { id: 1, n: 1 }, { id: "1", n: 1 }]],
  ])("%s", (_, chegou, ev) => {
    expect(acessoJuntar(guardado, chegou).ev).toEqual(ev);
  });

  it("keeps the stored members and adds the missing ones", () => {
    expect(acessoJuntar(guardado, { ap: "Outro", extra: 1, ev: [] })).toMatchObject({ ap: "PC", extra: 1 });
  });

  it.each([
    ["nothing stored", null, { ev: [] }, { ev: [] }],
    ["nothing readable arrived", guardado, "x", guardado],
  ])("with %s takes the other side", (_, a, b, r) => {
    expect(acessoJuntar(a, b)).toEqual(r);
  });

  it("does not change the stored record", () => {
    const antes = JSON.stringify(guardado);
    acessoJuntar(guardado, { ev: [{ id: "e1", t2: "10:00", n: 9 }, { id: "e9" }] });
    expect(JSON.stringify(guardado)).toBe(antes);
  });
});
