// The received files the conversations show. The program's media route asks for the session
// header, which an <img> or <audio> element cannot send: each file is fetched once and shown
// from a blob address of this page.

import { textoDoErro } from "../../servidor/pedidos";
import type { Cliente } from "../../servidor/estado";

type Estado = { url: string } | { erro: string } | "lendo";

const guardadas = new Map<string, Estado>();
/** Deleted from this computer in this window: not fetched again (that would download it anew). */
const apagadas = new Set<string>();

export function midiaNaPagina(c: Cliente, id: string, pronto: () => void): Estado | "apagada" {
  if (apagadas.has(id)) return "apagada";
  const e = guardadas.get(id);
  if (e) return e;
  guardadas.set(id, "lendo");
  void (async () => {
    try {
      const r = await c.amb.fetch(`/whatsapp/midia?id=${encodeURIComponent(id)}`);
      guardadas.set(id, r.ok ? { url: URL.createObjectURL(await r.blob()) } : { erro: await textoDoErro(r) });
    } catch {
      guardadas.set(id, { erro: "o Tavik não respondeu" });
    }
    pronto();
  })();
  return "lendo";
}

/** Forgets the files deleted from this computer and frees their blob addresses. */
export function midiasApagadas(ids: readonly string[]): void {
  for (const id of ids) {
    const e = guardadas.get(id);
    if (e && e !== "lendo" && "url" in e) URL.revokeObjectURL(e.url);
    guardadas.delete(id);
    apagadas.add(id);
  }
}
