// The phone's own sync state: a deletion not yet sent that goes back into the queue keeps what it
// had seen of each part, so the edits it never saw still leave their notice where they were made.
import { describe, expect, it } from "vitest";
import { aplicarDeFora, novoEstado, registrar } from "./estado";
import { mudVazia } from "./metadados";

const COMP = "celular00000000000000001";
const OUTRO = "desktop00000000000000002";
const marca = (ms: number, comp: string) => `${ms}000000${comp}`;

describe("exclusão ainda na fila", () => {
  // an edit from elsewhere that never saw the deletion, older (the deletion stays as queued) or
  // newer (the deletion is queued again with a newer mark)
  for (const ms of [1734000000500, 1734000005000]) {
    it(`guarda as marcas de cada parte depois de uma edição de fora em ${ms}`, () => {
      const e = novoEstado(COMP);
      registrar(e, "patients", "p1", '{"nome":"Ana","obs":"o"}', () => 1734000000000);
      const criado = e.fila.get("patients/p1")!.b;
      e.fila.clear();
      registrar(e, "patients", "p1", "null", () => 1734000001000);
      const viu = e.fila.get("patients/p1")!.a;
      expect([...viu.keys()].sort()).toEqual(["", ".nome", ".obs"]);
      const m = marca(ms, OUTRO);
      aplicarDeFora(e, [{ ...mudVazia(), k: "patients", id: "p1", v: '{"nome":"Ana","obs":"x"}', h: m, n: 1, b: criado, p: new Map([[".obs", m]]), a: new Map([[".obs", criado]]) }], false, () => 1734000006000);
      const fila = e.fila.get("patients/p1")!;
      expect(fila.v).toBe("null");
      expect(fila.a).toEqual(viu);
    });
  }
});
