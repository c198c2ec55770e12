// Error reports of the page. Before a report leaves, patient names are taken
// out of its message and stack: an error text may quote whatever the page
// was handling.

import type { DadosClinica } from "../registros/colecoes";
import type { Cliente } from "./estado";
import { POST_JSON } from "./pedidos";

export type TipoRelato = "js" | "ajuda" | "ditado";

const IGNORADOS = /ResizeObserver loop|AbortError|The user aborted/;
const MAX_MENSAGEM = 800;
const MAX_PILHA = 6000;
const MAX_POR_CARGA = 25;
const NOME = "<nome>";

/** Every patient name of 3 or more characters and each word of 4 or more of such a name, longest first. */
export function nomesParaTirar(db: DadosClinica): string[] {
  const nomes = new Set<string>();
  for (const p of Object.values(db.patients)) {
    const nome = typeof p.nome === "string" ? p.nome.trim() : "";
    if (nome.length < 3) continue;
    nomes.add(nome);
    for (const palavra of nome.split(/\s+/)) if (palavra.length >= 4) nomes.add(palavra);
  }
  return [...nomes].sort((a, b) => b.length - a.length);
}

const escapar = (t: string): string => t.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** Replaces the names, without regard to case, by "<nome>". */
export function tirarNomes(texto: string, nomes: string[]): string {
  if (!nomes.length || !texto) return texto;
  return texto.replace(new RegExp(nomes.map(escapar).join("|"), "giu"), NOME);
}

export interface Relato {
  tipo: TipoRelato;
  mensagem: string;
  pilha?: string;
  /** A line put before the stack (what the user was doing). */
  extra?: string;
}

/** The reporter of one page load: each kind and message once, at most 25 reports. */
export function criarRelatos(c: Cliente): (r: Relato) => void {
  const enviados = new Set<string>();
  return ({ tipo, mensagem, pilha = "", extra }) => {
    if (!mensagem.trim() || IGNORADOS.test(mensagem) || enviados.size >= MAX_POR_CARGA) return;
    const nomes = nomesParaTirar(c.db);
    const msg = tirarNomes(mensagem, nomes).slice(0, MAX_MENSAGEM);
    const chave = `${tipo}\n${msg}`;
    if (enviados.has(chave)) return;
    enviados.add(chave);
    const corpo = {
      tipo,
      area: c.pagina.area(),
      mensagem: msg,
      pilha: tirarNomes(extra ? `${extra}\n${pilha}` : pilha, nomes).slice(0, MAX_PILHA),
      placa: c.amb.placa(),
    };
    c.amb.fetch("/conta/erro", { ...POST_JSON, body: JSON.stringify(corpo) }).catch(() => undefined);
  };
}

/** A report from whatever was thrown; an error's message names its kind ("AbortError: ..."). */
export function relatoDe(tipo: TipoRelato, erro: unknown, extra?: string): Relato {
  const r: Relato = { tipo, mensagem: erro === undefined || erro === null ? "" : String(erro) };
  if (erro instanceof Error && erro.stack) r.pilha = erro.stack;
  if (extra) r.extra = extra;
  return r;
}
