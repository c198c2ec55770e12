// The seals of the colleague area: opening a colleague's link-up request with the key of the link
// it came from, the ids of published items, the sealed items and their parts, and the sealed
// header of an invitation.

import { deBase64, paraBase64 } from "../registros/base64";
import { deB64Qualquer, paraB64URL } from "./agendar-cripto";
import { ACOL_CONVITE, ACOL_ITEM, ACOL_PEDIDO } from "./rotulos";

const cod = new TextEncoder();
const bytes = (t: string): Uint8Array<ArrayBuffer> => cod.encode(t);

export const PARTE = 8 * 1024 * 1024;
export const MAX_PARTES = 6;
export const GRANDE_DEMAIS = "item grande demais para a área";
const MINIMO = 29;

async function derivar(chave: Uint8Array<ArrayBuffer>, info: string, uso: KeyUsage): Promise<CryptoKey> {
  const base = await crypto.subtle.importKey("raw", chave, "HKDF", false, ["deriveKey"]);
  return crypto.subtle.deriveKey(
    { name: "HKDF", hash: "SHA-256", salt: new Uint8Array(0), info: bytes(info) },
    base,
    { name: "AES-GCM", length: 256 },
    false,
    [uso],
  );
}

/** Version byte 1, a 12-byte nonce and the AES-GCM ciphertext. */
async function selar(chave: CryptoKey, ad: string, claro: Uint8Array<ArrayBuffer>): Promise<Uint8Array<ArrayBuffer>> {
  const nonce = crypto.getRandomValues(new Uint8Array(12));
  const ct = await crypto.subtle.encrypt({ name: "AES-GCM", iv: nonce, additionalData: bytes(ad) }, chave, claro);
  const r = new Uint8Array(13 + ct.byteLength);
  r[0] = 1;
  r.set(nonce, 1);
  r.set(new Uint8Array(ct), 13);
  return r;
}

async function abrir(chave: CryptoKey, ad: string, selado: Uint8Array<ArrayBuffer>): Promise<Uint8Array<ArrayBuffer>> {
  if (selado.length < MINIMO || selado[0] !== 1) throw new Error("selo fora do formato");
  return new Uint8Array(
    await crypto.subtle.decrypt({ name: "AES-GCM", iv: selado.subarray(1, 13), additionalData: bytes(ad) }, chave, selado.subarray(13)),
  );
}

export interface PedidoAberto {
  lig: string;
  /** the area key, Base64 of 32 bytes */
  s: string;
  nome: string;
  cro: string;
  uf: string;
  cel: string;
  conta: string;
}

const texto = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" ? String(v) : "");

/**
 * A link-up request opened with the key of its source ("r" a report link, "e" a referral card,
 * "c" an invitation). Throws when it does not open, names another link-up or lacks an area key.
 */
export async function acolAbrirPedido(chaveFonte: string, origem: string, ref: string, lig: string, pedido: string): Promise<PedidoAberto> {
  const info = `${ACOL_PEDIDO}|${origem}|${ref}`;
  const claro = await abrir(await derivar(deB64Qualquer(chaveFonte), info, "decrypt"), `${info}|${lig}`, deB64Qualquer(pedido));
  const c: unknown = JSON.parse(new TextDecoder().decode(claro));
  if (typeof c !== "object" || c === null) throw new Error("pedido fora do formato");
  const o = c as Record<string, unknown>;
  if (o.lig !== lig) throw new Error("pedido de outra ligação");
  if (typeof o.s !== "string" || deBase64(o.s).length !== 32) throw new Error("pedido sem chave da área");
  return {
    lig,
    s: o.s,
    nome: texto(o.nome).trim().slice(0, 120),
    cro: texto(o.cro).replace(/\D/g, "").slice(0, 8),
    uf: /^[A-Z]{2}$/.test(texto(o.uf)) ? texto(o.uf) : "",
    cel: texto(o.cel).replace(/\D/g, "").slice(0, 13),
    conta: texto(o.conta).slice(0, 200),
  };
}

async function sha256(b: Uint8Array<ArrayBuffer>): Promise<Uint8Array<ArrayBuffer>> {
  return new Uint8Array(await crypto.subtle.digest("SHA-256", b));
}

/** An item's id: 16 bytes of SHA-256 over the area key, "|" and the item's name, base64url. */
export async function acolItemId(s: string, nome: string): Promise<string> {
  const k = deBase64(s);
  const n = bytes(`|${nome}`);
  const junto = new Uint8Array(k.length + n.length);
  junto.set(k);
  junto.set(n, k.length);
  return paraB64URL((await sha256(junto)).subarray(0, 16));
}

/** The digest naming a content: 22 base64url characters of SHA-256 of its JSON text. */
export async function acolDigesto(x: unknown): Promise<string> {
  return paraB64URL(await sha256(bytes(JSON.stringify(x)))).slice(0, 22);
}

/** A published item: the header's length (4 bytes big-endian), the header and the body, sealed. */
export async function acolSelarItem(s: string, lig: string, item: string, cab: unknown, corpo: Uint8Array = new Uint8Array(0)): Promise<Uint8Array<ArrayBuffer>> {
  const info = `${ACOL_ITEM}|${lig}|${item}`;
  const j = bytes(JSON.stringify(cab));
  const claro = new Uint8Array(4 + j.length + corpo.length);
  new DataView(claro.buffer).setUint32(0, j.length);
  claro.set(j, 4);
  claro.set(corpo, 4 + j.length);
  return selar(await derivar(deBase64(s), info, "encrypt"), info, claro);
}

/** The sealed bytes in parts of at most 8 MiB; more than 6 parts is refused. */
export function acolPartes(selado: Uint8Array<ArrayBuffer>): Uint8Array<ArrayBuffer>[] | { erro: string } {
  const n = Math.max(1, Math.ceil(selado.length / PARTE));
  if (n > MAX_PARTES) return { erro: GRANDE_DEMAIS };
  return Array.from({ length: n }, (_, i) => selado.subarray(i * PARTE, (i + 1) * PARTE));
}

export interface Convite {
  id: string;
  k: string;
  /** Base64 of the sealed header, as the service keeps it */
  cab: string;
}

/** A new invitation: 16 random bytes of id, 32 of key, the header sealed with the key. */
export async function acolNovoConvite(cab: { clinica: { nome: string }; colega: { nome: string; cel: string } }): Promise<Convite> {
  const id = paraB64URL(crypto.getRandomValues(new Uint8Array(16)));
  const k = crypto.getRandomValues(new Uint8Array(32));
  const chave = await crypto.subtle.importKey("raw", k, "AES-GCM", false, ["encrypt"]);
  const selado = await selar(chave, `${ACOL_CONVITE}|${id}`, bytes(JSON.stringify({ v: 1, ...cab })));
  return { id, k: paraB64URL(k), cab: paraBase64(selado) };
}

/** The invitation link: the service base, "/colega#c=", the id, "." and the key. */
export const acolLinkConvite = (servidor: string, c: { id: string; k: string }): string =>
  `${servidor.replace(/\/+$/, "")}/colega#c=${c.id}.${c.k}`;
