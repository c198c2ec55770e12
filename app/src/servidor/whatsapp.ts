// The WhatsApp state the program reports ("/whatsapp/estado") and the page's requests to the
// WhatsApp routes. WhatsApp counts as on when the clinic's own number is ready ("api") or the
// vendor's shared number is ("central"); then the change poll brings the message log's news.

import { ehObjeto, type Obj } from "../registros/json";
import { ErroPedido, POST_JSON, corpoJSON, lerJSON } from "./pedidos";
import type { Cliente } from "./estado";
import { redeIniciar } from "./rede";

/** The last state read; undefined until the first answer. */
export const WA: { estado: Obj | undefined } = { estado: undefined };

export const waLigado = (e: Obj | undefined = WA.estado): boolean => !!e && (e.api === true || e.central === true);

/** The AI-charge alarm still to be acknowledged, or null. */
export function alarmeIA(e: Obj | undefined = WA.estado): { mes: string; qtd: number; primeira: string; ultima: string } | null {
  const a = e?.alarmeIA;
  if (!ehObjeto(a) || a.visto === true || typeof a.qtd !== "number" || a.qtd <= 0) return null;
  const t = (v: unknown) => (typeof v === "string" ? v : "");
  return { mes: t(a.mes), qtd: a.qtd, primeira: t(a.primeira), ultima: t(a.ultima) };
}

/** The automatic senders' warnings (their lists could not be read or saved). */
export function avisosWa(e: Obj | undefined = WA.estado): string[] {
  const a = e?.avisos;
  return Array.isArray(a) ? a.filter((t): t is string => typeof t === "string" && t.trim() !== "") : [];
}

/** Reads the state; with WhatsApp on, the change poll runs once the data is loaded. */
export async function lerWaEstado(c: Cliente): Promise<Obj> {
  const e = await lerJSON(c, "/whatsapp/estado");
  WA.estado = e;
  c.RD.wa = waLigado(e);
  if (c.RD.wa && c.DADOS.ok) redeIniciar(c);
  return e;
}

/** A request to a WhatsApp route; a refusal raises the program's "erro" (or its plain text). */
export async function waPedir(c: Cliente, rota: string, metodo: "GET" | "POST" | "DELETE" = "GET", corpo?: unknown): Promise<Obj> {
  const r = await c.amb.fetch(
    rota,
    metodo === "GET" ? { cache: "no-store" } : { ...POST_JSON, method: metodo, body: JSON.stringify(corpo ?? {}) },
  );
  const j = await corpoJSON(r.clone());
  if (!r.ok) {
    const erro = typeof j.erro === "string" && j.erro ? j.erro : (await r.text().catch(() => "")).trim() || `erro ${r.status}`;
    throw new ErroPedido(erro, r.status, false, j);
  }
  return j;
}
