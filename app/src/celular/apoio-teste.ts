// The phone's local store in memory, for tests: the entries as IndexedDB would hold them
// (structured clones, so a test sees exactly what was written).
import type { Loja } from "./cofre";

export function lojaNaMemoria(): Loja & { mapa: Map<string, unknown> } {
  const mapa = new Map<string, unknown>();
  return {
    mapa,
    ler: async (k) => structuredClone(mapa.get(k)),
    gravar: async (k, v) => void mapa.set(k, structuredClone(v)),
    apagar: async (ks) => ks.forEach((k) => mapa.delete(k)),
    chaves: async () => [...mapa.keys()],
  };
}
