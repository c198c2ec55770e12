import { describe, expect, it, vi } from "vitest";
import { ArmazemMemoria, montar, relogioFalso, semResposta } from "./apoio-teste";
import type { Fila } from "./fila";
import { COPIA as CHAVE_COPIA, FILA as CHAVE_FILA } from "../armazenamento";
import { discoMudar } from "./disco";
import { gravarCopiaLocal } from "./local";
import { esquecerPasta, pastaConferir } from "./pasta";

const fila = (...ids: string[]): string =>
  JSON.stringify(Object.fromEntries(ids.map((id): [string, Fila[string]] => [`patients/${id}`, { k: "patients", id, v: { id, nome: id } }])));
const copia = (nome: string): string => JSON.stringify({ patients: { p: { id: "p", nome } }, _salvo: 1 });

function armazem(itens: Record<string, string>): ArmazemMemoria {
  const a = new ArmazemMemoria();
  for (const [k, v] of Object.entries(itens)) a.setItem(k, v);
  return a;
}

const conteudo = (a: ArmazemMemoria) => Object.fromEntries([...a.m.entries()].sort());
const chavesDaFila = (t: string | undefined) => Object.keys(JSON.parse(t ?? "{}")).sort();

describe("binding the browser copy to the folder", () => {
  it("uses the copy as it is while the folder is unknown", () => {
    const local = armazem({ [CHAVE_COPIA]: copia("A"), "tavik-pasta": "c9" });
    const m = montar({ pasta: "", local });
    expect(pastaConferir(m.c)).toBe(true);
    expect(conteudo(local)).toEqual({ [CHAVE_COPIA]: copia("A"), "tavik-pasta": "c9" });
  });

  it("switches the copy and the queue off while no account is open", () => {
    const local = armazem({ [CHAVE_COPIA]: copia("A") });
    const m = montar({ pasta: "-", local });
    expect(pastaConferir(m.c)).toBe(false);
    expect([m.c.guardaCopia, m.c.guardaFila]).toEqual([false, false]);
    expect(conteudo(local)).toEqual({ [CHAVE_COPIA]: copia("A") });
  });

  it("keeps what belongs to the open folder", () => {
    const itens = { [CHAVE_COPIA]: copia("A"), [CHAVE_FILA]: fila("p1"), "tavik-pasta": "c1", "tavik-prof": "pr1" };
    const local = armazem(itens);
    expect(pastaConferir(montar({ local }).c)).toBe(true);
    expect(conteudo(local)).toEqual(conteudo(armazem(itens)));
  });

  it("sets aside what another folder left, and brings back what was set aside for this one", () => {
    const local = armazem({
      [CHAVE_COPIA]: copia("B"),
      [CHAVE_FILA]: fila("b1"),
      "tavik-pasta": "c2",
      "tavik-papel": "titular",
      "tavik-prof": "pr2",
      [`${CHAVE_FILA}@c2`]: fila("b0"),
      [`${CHAVE_COPIA}@c1`]: copia("A"),
      [`${CHAVE_FILA}@c1`]: fila("a1"),
    });
    expect(pastaConferir(montar({ local }).c)).toBe(true);
    const d = conteudo(local);
    expect(Object.keys(d)).toEqual([`${CHAVE_COPIA}@c2`, `${CHAVE_FILA}@c2`, CHAVE_COPIA, CHAVE_FILA, "tavik-pasta"].sort());
    expect(d[`${CHAVE_COPIA}@c2`]).toBe(copia("B"));
    expect(chavesDaFila(d[`${CHAVE_FILA}@c2`])).toEqual(["patients/b0", "patients/b1"]);
    expect(d[CHAVE_COPIA]).toBe(copia("A"));
    expect(chavesDaFila(d[CHAVE_FILA])).toEqual(["patients/a1"]);
    expect(d["tavik-pasta"]).toBe("c1");
  });

  it.each([
    ["to \"legado\" when the folder does not own the older data", false, `${CHAVE_COPIA}@legado`],
    ["to the folder itself when it owns the older data", true, CHAVE_COPIA],
  ])("gives a copy from before folders %s", (_, legado, onde) => {
    const local = armazem({ [CHAVE_COPIA]: copia("velha") });
    const m = montar({ local });
    m.c.PASTA.legado = legado;
    expect(pastaConferir(m.c)).toBe(true);
    expect(local.getItem(onde)).toBe(copia("velha"));
    expect(local.getItem("tavik-pasta")).toBe("c1");
  });

  it("brings the older data's queue back over the present one, and its copy only where there is none", () => {
    const local = armazem({
      "tavik-pasta": "c1",
      [CHAVE_COPIA]: copia("atual"),
      [CHAVE_FILA]: fila("p1"),
      [`${CHAVE_COPIA}@legado`]: copia("velha"),
      [`${CHAVE_FILA}@legado`]: fila("p2"),
    });
    const m = montar({ local });
    m.c.PASTA.legado = true;
    expect(pastaConferir(m.c)).toBe(true);
    expect(chavesDaFila(local.getItem(CHAVE_FILA) ?? undefined)).toEqual(["patients/p1", "patients/p2"]);
    expect(local.getItem(CHAVE_COPIA)).toBe(copia("atual"));
    expect(local.getItem(`${CHAVE_COPIA}@legado`)).toBe(copia("velha"));
    expect(local.getItem(`${CHAVE_FILA}@legado`)).toBeNull();
  });

  it("comes back to the same data after visiting another folder", () => {
    const local = armazem({ "tavik-pasta": "c1", [CHAVE_COPIA]: copia("A"), [CHAVE_FILA]: fila("a1") });
    const antes = conteudo(local);
    expect(pastaConferir(montar({ local, pasta: "c2" }).c)).toBe(true);
    expect(local.getItem(CHAVE_COPIA)).toBeNull();
    expect(pastaConferir(montar({ local, pasta: "c1" }).c)).toBe(true);
    expect(conteudo(local)).toStrictEqual(antes);
  });

  it("switches off for the session when storage fails", () => {
    const local = armazem({ "tavik-pasta": "c2", [CHAVE_COPIA]: copia("B") });
    local.recusar = true;
    const m = montar({ local });
    expect(pastaConferir(m.c)).toBe(false);
    expect([m.c.guardaCopia, m.c.guardaFila]).toEqual([false, false]);
  });
});

describe("a window whose folder no longer owns local storage", () => {
  relogioFalso();

  it("keeps its unsent queue aside under its own folder and writes no copy over the other folder's", async () => {
    const local = armazem({ "tavik-pasta": "c1" });
    const a = montar({ local });
    a.prog.ao("POST /dados/mudar", semResposta);
    discoMudar(a.c, "patients", "a1", { id: "a1", nome: "Ana" });
    await vi.advanceTimersByTimeAsync(300);
    expect(chavesDaFila(local.getItem(CHAVE_FILA) ?? undefined)).toEqual(["patients/a1"]);

    // the program restarted into account c2 and its window bound local storage to it
    expect(pastaConferir(montar({ local, pasta: "c2" }).c)).toBe(true);
    local.setItem(CHAVE_FILA, fila("b1"));
    local.setItem(CHAVE_COPIA, copia("B"));
    discoMudar(a.c, "patients", "a2", { id: "a2", nome: "Bia" });
    await vi.advanceTimersByTimeAsync(6000);
    gravarCopiaLocal(a.c);

    expect(chavesDaFila(local.getItem(CHAVE_FILA) ?? undefined)).toEqual(["patients/b1"]);
    expect(local.getItem(CHAVE_COPIA)).toBe(copia("B"));
    expect(chavesDaFila(local.getItem(`${CHAVE_FILA}@c1`) ?? undefined)).toEqual(["patients/a1", "patients/a2"]);
    // and back in c1 it is all there to send
    expect(pastaConferir(montar({ local }).c)).toBe(true);
    expect(chavesDaFila(local.getItem(CHAVE_FILA) ?? undefined)).toEqual(["patients/a1", "patients/a2"]);
  });
});

describe("forgetting a folder whose data left this computer", () => {
  it("removes its copy and queue, bound or set aside, and nothing of the other folders", () => {
    const local = armazem({
      "tavik-pasta": "c1",
      [CHAVE_COPIA]: copia("A"),
      [CHAVE_FILA]: fila("a1"),
      "tavik-prof": "pr1",
      "tavik-papel": "titular",
      [`${CHAVE_FILA}@c1`]: fila("a0"),
      [`${CHAVE_COPIA}@c2`]: copia("B"),
      [`${CHAVE_FILA}@c2`]: fila("b1"),
      "tavik-tema": "escuro",
    });
    esquecerPasta(local, "c1");
    expect(Object.keys(conteudo(local))).toEqual([`${CHAVE_COPIA}@c2`, `${CHAVE_FILA}@c2`, "tavik-tema"].sort());
    esquecerPasta(local, "c9");
    esquecerPasta(local, "-");
    expect(Object.keys(conteudo(local))).toHaveLength(3);
  });

  it("leaves the bound copy of another folder in place", () => {
    const local = armazem({ "tavik-pasta": "c2", [CHAVE_COPIA]: copia("B"), [`${CHAVE_COPIA}@c1`]: copia("A") });
    esquecerPasta(local, "c1");
    expect(conteudo(local)).toEqual({ "tavik-pasta": "c2", [CHAVE_COPIA]: copia("B") });
  });
});
