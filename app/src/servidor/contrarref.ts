// Reports to the referring colleague by secure link: the report is sealed here with a fresh key,
// only the sealed bytes go to the vendor's service (through the program's relay), and the key
// travels in the link's fragment alone.

import { ehObjeto, type Obj } from "../registros/json";
import { txt } from "../registros/valores";
import { paraB64URL } from "./agendar-cripto";
import { corpoJSON, POST_JSON } from "./pedidos";
import { REL_COLEGA } from "./rotulos";

/** The PDF's limit: 9 MiB less the room for the header and the seal. */
export const LIMITE_PDF = 9_371_648;
const LIMITE_SELADO = 9 * 1024 * 1024;
/** Page images only when at least this much room is left. */
export const FOLGA_IMAGENS = 64 * 1024;
export const MAX_PAGINAS = 20;
export const QUALIDADES = [0.82, 0.6] as const;
export const DIAS_LINK = 30;

export const TEXTO_GRANDE = (bytes: number): string =>
  `O relatório ficou com ${(bytes / (1024 * 1024)).toFixed(1).replace(".", ",")} MB: o link seguro leva até 9 MB. Tire algumas imagens e tente de novo.`;
export const TEXTO_ANTIGO =
  "o Tavik do computador principal da clínica ainda não foi atualizado para o link seguro. Atualize-o e tente de novo (o relatório continua guardado no prontuário)";
export const TEXTO_CONFIRMA_CANCELAR =
  "Cancelar o link do relatório? O colega não vai mais conseguir abrir por ele (quem já baixou o PDF continua com o arquivo).";
export const TEXTO_CANCELADO = "Link cancelado: o relatório foi apagado do serviço.";
const CIFRA_INVALIDA = "relatório cifrado inválido";
const FALHOU = "Não consegui mandar o relatório por link seguro.";

export interface PaginaImagem {
  w: number;
  h: number;
  bytes: Uint8Array;
}

export interface Imagens {
  /** pages of the PDF */
  total: number;
  pags: readonly PaginaImagem[];
}

export interface Selado {
  versao: 1 | 2;
  selado: Uint8Array<ArrayBuffer>;
  /** base64url of the key; the raw key is wiped */
  chave: string;
}

const cod = new TextEncoder();

/** A fresh report id: 16 random bytes in base64url. */
export const rlNovoId = (): string => paraB64URL(crypto.getRandomValues(new Uint8Array(16)));

/**
 * Seals the report: version byte, 12-byte nonce, AES-256-GCM (additional data: label, version
 * digit, "|", id) of the header's length (4 bytes big-endian), the header, the PDF and, in
 * version 2, the page images one after the other.
 */
export async function rlCifrar(id: string, cab: Obj, pdf: Uint8Array, imagens?: Imagens): Promise<Selado> {
  const versao: 1 | 2 = imagens && imagens.pags.length > 0 ? 2 : 1;
  const cabecalho: Obj =
    versao === 2
      ? { ...cab, v: 2, pdf: pdf.length, total: imagens!.total, pags: imagens!.pags.map((p) => ({ w: p.w, h: p.h, b: p.bytes.length })) }
      : { ...cab, v: 1 };
  const json = cod.encode(JSON.stringify(cabecalho));
  const corpos = versao === 2 ? imagens!.pags.map((p) => p.bytes) : [];
  const claro = new Uint8Array(4 + json.length + pdf.length + corpos.reduce((s, b) => s + b.length, 0));
  new DataView(claro.buffer).setUint32(0, json.length);
  let pos = 4;
  for (const b of [json, pdf, ...corpos]) {
    claro.set(b, pos);
    pos += b.length;
  }
  const k = crypto.getRandomValues(new Uint8Array(32));
  try {
    const chave = await crypto.subtle.importKey("raw", k, "AES-GCM", false, ["encrypt"]);
    const nonce = crypto.getRandomValues(new Uint8Array(12));
    const ct = await crypto.subtle.encrypt(
      { name: "AES-GCM", iv: nonce, additionalData: cod.encode(`${REL_COLEGA}${versao}|${id}`) },
      chave,
      claro,
    );
    const selado = new Uint8Array(13 + ct.byteLength);
    selado[0] = versao;
    selado.set(nonce, 1);
    selado.set(new Uint8Array(ct), 13);
    return { versao, selado, chave: paraB64URL(k) };
  } finally {
    k.fill(0);
    claro.fill(0);
  }
}

/** The link: the service base, "/r/", the id, "#" and the key. */
export const rlLink = (servidor: string, id: string, chave: string): string =>
  `${servidor.replace(/\/+$/, "")}/r/${id}#${chave}`;

export interface Subido {
  id: string;
  chave: string;
  versao: 1 | 2;
  criado: string;
  expira: string;
  servidor: string;
}

async function subir(busca: typeof fetch, id: string, s: Selado): Promise<{ r: Response; j: Obj }> {
  const r = await busca(`/encaminhar/contrarref/subir?id=${encodeURIComponent(id)}&dias=${DIAS_LINK}`, {
    method: "POST",
    headers: { "content-type": "application/octet-stream" },
    body: s.selado,
  });
  return { r, j: await corpoJSON(r) };
}

/**
 * Uploads the report, sealed by `selar` with or without page images. A version 2 refused for its
 * size (400 or 413 not about the cipher) is sealed again as version 1, same id and a new key.
 */
export async function rlSubir(
  busca: typeof fetch,
  id: string,
  selar: (comImagens: boolean) => Promise<Selado>,
): Promise<Subido | { erro: string }> {
  let s = await selar(true);
  let { r, j } = await subir(busca, id, s);
  if (s.versao === 2 && (r.status === 400 || r.status === 413) && !txt(j.erro).includes(CIFRA_INVALIDA)) {
    s = await selar(false);
    ({ r, j } = await subir(busca, id, s));
  }
  if (r.status === 404 || r.status === 405) return { erro: TEXTO_ANTIGO };
  if (!r.ok) return { erro: txt(j.erro) || FALHOU };
  return { id, chave: s.chave, versao: s.versao, criado: txt(j.criado), expira: txt(j.expira), servidor: txt(j.servidor) };
}

/** POST "/encaminhar/contrarref/cancelar"; true when the service deleted it. */
export async function rlApagar(busca: typeof fetch, id: string, sinal?: AbortSignal): Promise<{ ok: true } | { erro: string }> {
  try {
    const r = await busca("/encaminhar/contrarref/cancelar", { ...POST_JSON, body: JSON.stringify({ id }), ...(sinal ? { signal: sinal } : {}) });
    if (r.ok) return { ok: true };
    return { erro: txt((await corpoJSON(r)).erro) || "Não consegui cancelar o link." };
  } catch {
    return { erro: "Não consegui cancelar o link: sem resposta do Tavik." };
  }
}

export interface RegistroLink {
  id: string;
  link: string;
  em: string;
  expira: string;
  para: string;
  de: string;
  quem: string;
  cancelado?: string;
}

/** The document's "links" with a new record, the last 10 kept. */
export function rlComLink(links: unknown, novo: RegistroLink): RegistroLink[] {
  const antes = Array.isArray(links) ? (links.filter(ehObjeto) as unknown as RegistroLink[]) : [];
  return [...antes, novo].slice(-10);
}

/** The same records with "cancelado" on the one cancelled. */
export const rlMarcarCancelado = (links: unknown, id: string, em: string): RegistroLink[] =>
  (Array.isArray(links) ? (links.filter(ehObjeto) as unknown as RegistroLink[]) : []).map((l) =>
    l.id === id && !l.cancelado ? { ...l, cancelado: em } : l,
  );

/** Alive unless cancelled or expired. */
export const rlVivo = (l: RegistroLink, agora: number): boolean =>
  !l.cancelado && !(l.expira && Date.parse(l.expira) <= agora);

/** The ready message to the colleague, editable on the sheet. */
export function rlMensagem(a: { para: string; paciente: string; titulo: string; link: string; de: string }): string {
  const ola = a.para ? `Olá, ${a.para}!` : "Olá!";
  const quem = a.de ? `\n\n${a.de}` : "";
  return `${ola} Segue o ${a.titulo.toLowerCase() || "relatório"} de ${a.paciente} por link seguro (válido por ${DIAS_LINK} dias):\n${a.link}${quem}`;
}

/**
 * Room for page images after the PDF and a header of `cabBytes`: none when less than 64 KiB is
 * left.
 */
export function rlFolgaImagens(pdfBytes: number, cabBytes: number): number {
  const folga = LIMITE_SELADO - 1 - 12 - 16 - 4 - cabBytes - pdfBytes;
  return folga >= FOLGA_IMAGENS ? folga : 0;
}

/**
 * The page images that fit the room: at most 20 pages at quality 0.82, rendered again at 0.6
 * when not all fitted; the pages that fit, in order.
 */
export async function rlEscolherImagens(
  folga: number,
  paginas: number,
  desenhar: (qualidade: number, n: number) => Promise<PaginaImagem[]>,
): Promise<PaginaImagem[]> {
  if (folga <= 0 || paginas <= 0) return [];
  const n = Math.min(paginas, MAX_PAGINAS);
  let cabem: PaginaImagem[] = [];
  for (const q of QUALIDADES) {
    const pags = await desenhar(q, n);
    let soma = 0;
    cabem = [];
    for (const p of pags) {
      if (soma + p.bytes.length > folga) break;
      soma += p.bytes.length;
      cabem.push(p);
    }
    if (cabem.length === pags.length) break;
  }
  return cabem;
}

/**
 * Uploads, then looks again: when the patient, the account or the colleague changed meanwhile
 * (`mudou` gives the reason, after reading what other windows changed) the uploaded report is
 * deleted again, with 15 s to do it.
 */
export async function rlEnviar(
  busca: typeof fetch,
  id: string,
  selar: (comImagens: boolean) => Promise<Selado>,
  mudou: () => Promise<string | null>,
): Promise<Subido | { erro: string }> {
  const r = await rlSubir(busca, id, selar);
  if ("erro" in r) return r;
  const motivo = await mudou().catch(() => null);
  if (!motivo) return r;
  const apagado = await rlApagar(busca, id, AbortSignal.timeout(15_000));
  return {
    erro: "erro" in apagado
      ? `${motivo} Não consegui apagar o relatório já enviado (${apagado.erro}); ninguém tem o link dele e ele vence sozinho em ${DIAS_LINK} dias.`
      : `${motivo} O relatório enviado foi apagado do serviço.`,
  };
}
