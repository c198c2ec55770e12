// The clinic's Instagram link through the program's "/instagram/" routes. The link key travels
// only in the bodies of "ligar", "renovar" and "publicar": never in an address, a log line or an
// error text.

import { paraBase64 } from "../registros/base64";
import { ehObjeto, type Obj } from "../registros/json";
import { esperar, type Ambiente } from "../servidor/ambiente";
import { corpoJSON } from "../servidor/pedidos";

export const ESPERA_ESTADO = 3000;
export const MAX_ESTADOS = 60;

export interface EstadoIg {
  ligado: boolean;
  usuario: string;
  usados: number;
  limite: number;
  /** Signed in to the vendor's account (without it nothing can be linked). */
  conta: boolean;
}

export interface Publicado {
  usados: number;
  limite: number;
  links: string[];
  midias: string[];
}

export class ErroIg extends Error {
  override name = "ErroIg";
  constructor(
    mensagem: string,
    readonly status: number,
  ) {
    super(mensagem);
  }
}

/** 32 random bytes in Base64: the key of a new link. */
export const novaChave = (): string => paraBase64(crypto.getRandomValues(new Uint8Array(32)));

const numero = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const textos = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);

async function resposta(r: Response): Promise<Obj> {
  const j = await corpoJSON(r);
  if (!r.ok) throw new ErroIg(typeof j.erro === "string" && j.erro ? j.erro : `O Instagram não respondeu (erro ${r.status}).`, r.status);
  return j;
}

async function chamar(amb: Ambiente, rota: string, init?: RequestInit): Promise<Obj> {
  let r: Response;
  try {
    r = await amb.fetch(rota, { cache: "no-store", ...init });
  } catch {
    throw new ErroIg("O Tavik não respondeu. Tente de novo.", 0);
  }
  return resposta(r);
}

const postar = (amb: Ambiente, palavra: string, corpo: Obj) =>
  chamar(amb, `/instagram/${palavra}`, { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(corpo) });

export async function lerEstado(amb: Ambiente): Promise<EstadoIg> {
  const j = await chamar(amb, "/instagram/estado");
  return { ligado: j.ligado === true, usuario: typeof j.usuario === "string" ? j.usuario : "", usados: numero(j.usados), limite: numero(j.limite), conta: j.conta !== false };
}

/** Starts the link-up: the user authorises in the browser window the program opens. */
export const ligar = (amb: Ambiente, chave: string) => postar(amb, "ligar", { chave });
export const renovar = (amb: Ambiente, chave: string) => postar(amb, "renovar", { chave });
export const desligar = (amb: Ambiente) => postar(amb, "desligar", {});

/**
 * Asks for the state every 3 s, at most 60 times, until the link is made; undefined when it
 * never was or `seguir` says to stop (the section was left, another link-up began).
 */
export async function esperarLigado(amb: Ambiente, seguir: () => boolean = () => true): Promise<EstadoIg | undefined> {
  for (let i = 0; i < MAX_ESTADOS; i++) {
    await esperar(amb, ESPERA_ESTADO);
    if (!seguir()) return undefined;
    try {
      const e = await lerEstado(amb);
      if (e.ligado) return e;
    } catch {
      // a failed look is one of the tries
    }
  }
  return undefined;
}

export interface Envio {
  chave: string;
  tipo: "feed" | "story";
  legenda: string;
  telas: Blob[];
}

/** The form "publicar" takes: the key, the kind, the caption (empty for stories) and the screens. */
export function formularioPublicar(e: Envio): FormData {
  const f = new FormData();
  f.append("chave", e.chave);
  f.append("tipo", e.tipo);
  f.append("legenda", e.tipo === "story" ? "" : e.legenda);
  e.telas.forEach((b, i) => f.append("tela", b, `tela-${i + 1}.jpg`));
  return f;
}

export async function publicar(amb: Ambiente, e: Envio): Promise<Publicado> {
  const j = await chamar(amb, "/instagram/publicar", { method: "POST", body: formularioPublicar(e) });
  return { usados: numero(j.usados), limite: numero(j.limite), links: textos(j.links), midias: textos(j.midias) };
}

/** The "instagram" settings after an unlink: the key goes; a failed call is sent again later. */
export async function desligarGuardando(amb: Ambiente, cfg: Obj): Promise<{ cfg: Obj; erro?: string }> {
  try {
    await desligar(amb);
    return { cfg: { ...cfg, chave: "", desligarPend: false } };
  } catch (e) {
    return { cfg: { ...cfg, chave: "", desligarPend: true }, erro: e instanceof Error ? e.message : String(e) };
  }
}

/** Sends a pending unlink again; the settings as they should be afterwards (unchanged when nothing was pending). */
export async function desligarPendente(amb: Ambiente, cfg: Obj): Promise<Obj> {
  if (!ehObjeto(cfg) || cfg.desligarPend !== true) return cfg;
  return (await desligarGuardando(amb, cfg)).cfg;
}
