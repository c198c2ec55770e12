// Signing a chart document with the gov.br web signer: the pieces that decide, kept apart from
// the sheet so they can be checked alone. The PDF carries a marker of the version prepared; the
// signature counts only while the document's fingerprint stays as it was when signed.

import type { Aleatorio } from "../../registros/ids";
import { fnv1a32 } from "../../registros/ids";
import type { Documento, Paciente } from "../../registros/tipos-paciente";

export const RECUSA_CONTROLE = "Receita com medicamento de controle especial: só com certificado ICP-Brasil.";
export const LIMITE_LEVE = 20 * 1024 * 1024;

// Word starts of the special-control medicines, accents folded: "codeína", "tramadol", ...
const CONTROLE = [
  "codein", "tramad", "oxicod", "morfin", "metadon", "fentan", "diazep", "alprazol", "clonazep",
  "lorazep", "bromazep", "midazol", "zolpid", "pregabal", "gabapent", "carbamazep", "amitript", "nortript",
];
const RE_CONTROLE = new RegExp(`(^|[^a-z0-9])(${CONTROLE.join("|")})`);

const dobrar = (t: string) => t.normalize("NFD").replace(/[\u0300-\u036f]/g, "").toLowerCase();

/** A prescription naming a special-control medicine cannot be signed with gov.br. */
export function controleEspecial(d: Pick<Documento, "tipo" | "titulo" | "corpo">): boolean {
  return d.tipo === "receita" && RE_CONTROLE.test(dobrar(`${d.titulo ?? ""}\n${d.corpo ?? ""}`));
}

/** "tavik-doc:" + id + "-" + 8 base-36 characters. */
export function novaMarca(id: string, aleatorio: Aleatorio = Math.random): string {
  let s = "";
  for (let i = 0; i < 8; i++) s += Math.floor(aleatorio() * 36).toString(36);
  return `tavik-doc:${id}-${s}`;
}

/** The content's fingerprint, its date and its professional. */
export function govFp(d: Documento): string {
  const conteudo = JSON.stringify([d.tipo, d.titulo ?? "", d.corpo ?? ""]);
  return `${fnv1a32(conteudo).toString(36)}|${d.data}|${d.prof ?? ""}`;
}

const MINUSCULAS = new Set(["de", "da", "do", "das", "dos", "e"]);

/** "MARIA DA SILVA E SOUZA" → "Maria da Silva e Souza". */
export function nomeTitular(nome: string): string {
  return nome
    .trim()
    .toLocaleLowerCase("pt-BR")
    .split(/\s+/)
    .map((p, i) => (i > 0 && MINUSCULAS.has(p) ? p : p.charAt(0).toLocaleUpperCase("pt-BR") + p.slice(1)))
    .join(" ");
}

export interface GovbrCampo {
  em: string;
  titular?: string;
  fp: string;
  marca?: string;
  cel?: boolean;
  nav?: boolean;
  conf?: string;
  erro?: string;
}

export interface GovPrep {
  marca: string;
  fp: string;
  em: string;
}

const objeto = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function govbrDe(d: Documento): GovbrCampo | null {
  const g = d.govbr;
  return objeto(g) && typeof g.fp === "string" && typeof g.em === "string" ? (g as unknown as GovbrCampo) : null;
}

export function govPrepDe(d: Documento): GovPrep | null {
  const g = d.govPrep;
  return objeto(g) && typeof g.marca === "string" && typeof g.fp === "string" ? (g as unknown as GovPrep) : null;
}

/** Signed on the desktop, or away from it and confirmed, and not edited since. */
export function govAssinado(d: Documento): boolean {
  const g = govbrDe(d);
  if (!g || g.fp !== govFp(d)) return false;
  return !(g.cel || g.nav) || Boolean(g.conf);
}

/** Signed away from the desktop, unchanged, and waiting for the clinic's computer to check it. */
export function govEsperaConferir(d: Documento): boolean {
  const g = govbrDe(d);
  return Boolean(g && (g.cel || g.nav) && !g.conf && !g.erro && g.marca && g.fp === govFp(d));
}

const latin1 = (b: Uint8Array) => {
  let s = "";
  for (let i = 0; i < b.length; i += 0x8000) s += String.fromCharCode(...b.subarray(i, i + 0x8000));
  return s;
};

/**
 * The light check of a signed PDF made on a phone or in a plain browser: the reason it fails,
 * or null. The full check (the signature itself) is left to the program.
 */
export function govLeve(bytes: Uint8Array, marca: string): string | null {
  const s = latin1(bytes);
  if (!s.startsWith("%PDF-")) return "o arquivo não é um PDF";
  if (!s.includes("/ByteRange") || !s.includes("/Contents")) {
    return "o PDF não tem assinatura digital (no Assinador, baixe o arquivo depois de assinar)";
  }
  const faixas = [...s.matchAll(/\/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\]/g)];
  const ultima = faixas.at(-1);
  const n = s.length;
  const [a = NaN, b = NaN, c = NaN, d = NaN] = ultima ? ultima.slice(1, 5).map(Number) : [];
  if (!ultima || a !== 0 || !(b > 0) || !(c >= b) || !(c + d <= n) || !(c + d >= n - 64)) {
    return "a assinatura não cobre o arquivo inteiro (o arquivo foi mexido depois de assinado)";
  }
  if (!/^<[0-9A-Fa-f]*>$/.test(s.slice(b, c))) return "a assinatura do PDF está estragada";
  if (s.includes(marca)) return null;
  const doc = marca.slice(0, marca.lastIndexOf("-") + 1);
  return s.includes(doc) ? "este PDF assinado é de uma versão anterior deste documento; toque em Assinar com gov.br de novo e assine o PDF novo" : "este PDF assinado não é este documento";
}

/** The refusal before the light check: a changed document or a file too big; null when it may go on. */
export function govAntesDoLeve(d: Documento, tamanho: number): string | null {
  const prep = govPrepDe(d);
  if (!prep || prep.fp !== govFp(d)) return "O documento mudou depois de preparado para assinar. Toque em Assinar com gov.br de novo e assine o PDF novo.";
  if (tamanho > LIMITE_LEVE) return "Esse arquivo passa de 20 MB: não é o PDF deste documento.";
  return null;
}

export type Conferencia = { conf: string; titular: string } | { erro: string } | null;

/**
 * One confirmation by the program of a PDF signed away from the desktop: the fields to set,
 * or null to try again on the next pass (not arrived yet, or no answer).
 */
export async function govConferir(busca: typeof fetch, id: string, marca: string, agora: string): Promise<Conferencia> {
  let r: Response;
  try {
    r = await busca(`/assinatura/govbr/conferir-arquivo?${new URLSearchParams({ doc: id, marca }).toString()}`, { method: "POST" });
  } catch {
    return null;
  }
  const j: unknown = await r.json().catch(() => null);
  if (r.status === 400) return { erro: (objeto(j) && typeof j.erro === "string" ? j.erro : "recusado").slice(0, 200) };
  if (r.ok && objeto(j) && j.pronto === true) return { conf: agora, titular: nomeTitular(typeof j.titular === "string" ? j.titular : "") };
  return null;
}

/**
 * The desktop's pass over the documents signed away from it: each one waiting and unchanged is
 * asked of the program; the patients whose documents got an answer, read again after the
 * answers so an edit made meanwhile is kept.
 */
export async function govConfTodos(busca: typeof fetch, pacientes: () => readonly Paciente[], agora: string): Promise<Paciente[]> {
  const respostas = new Map<string, { fp: string; r: NonNullable<Conferencia> }>();
  for (const p of pacientes()) {
    for (const d of p.docs ?? []) {
      const g = govbrDe(d);
      if (!d.id || !g?.marca || !govEsperaConferir(d)) continue;
      const r = await govConferir(busca, d.id, g.marca, agora);
      if (r) respostas.set(`${p.id}\n${d.id}`, { fp: g.fp, r });
    }
  }
  const mudados: Paciente[] = [];
  for (const p of pacientes()) {
    let mudou = false;
    const docs = (p.docs ?? []).map((d) => {
      const resp = respostas.get(`${p.id}\n${d.id ?? ""}`);
      const g = govbrDe(d);
      if (!resp || !g || g.fp !== resp.fp || !govEsperaConferir(d)) return d;
      mudou = true;
      const novo: GovbrCampo = "erro" in resp.r ? { ...g, erro: resp.r.erro } : { ...g, conf: resp.r.conf, titular: resp.r.titular };
      return { ...d, govbr: novo };
    });
    if (mudou) mudados.push({ ...p, docs });
  }
  return mudados;
}
