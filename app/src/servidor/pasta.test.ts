import { describe, expect, it } from "vitest";
import { ArmazemMemoria, montar } from "./apoio-teste";
import type { Fila } from "./fila";
import { COPIA as CHAVE_COPIA, FILA as CHAVE_FILA } from "../armazenamento";
import { pastaConferir } from "./pasta";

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
