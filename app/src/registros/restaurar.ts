// Restoring a backup document: reading it, opening a protected one with
// the password, and laying its records over the current data set.

import { deBase64 } from "./base64";
import type { CtxNorm } from "./campos";
import { COLECOES, type DadosClinica } from "./colecoes";
import { conferirIteracoes, decifrar, derivarChaveCopia, KDF_ALG, type ChaveCopia } from "./copia-cripto";
import { ErroCopia, MSG_NAO_E_COPIA, MSG_SENHA_ERRADA } from "./copia-mensagens";
import { FORMATO_PROTEGIDO, FORMATO_SIMPLES } from "./copia";
import { ehObjeto, type Obj } from "./json";
import { regGuardar } from "./normalizar";

const TENTATIVAS = 3;

export interface DocProtegido {
  it: number;
  sal: string;
  iv: Uint8Array<ArrayBuffer>;
  dados: Uint8Array<ArrayBuffer>;
}

export type ArquivoCopia = { colecoes: Obj } | { protegido: DocProtegido };

const naoECopia = (): ErroCopia => new ErroCopia(MSG_NAO_E_COPIA);

/** The collections of a plain document, a data file or a bare object of collections. */
function colecoesDe(doc: unknown): Obj {
  const fonte = ehObjeto(doc) && (doc.formato === FORMATO_SIMPLES || doc.formato === "tavik-dados") ? doc.dados : doc;
  if (!ehObjeto(fonte) || !COLECOES.some((k) => ehObjeto(fonte[k]))) throw naoECopia();
  return fonte;
}

function json(texto: string): unknown {
  try {
    return JSON.parse(texto);
  } catch {
    throw naoECopia();
  }
}

/** Reads a backup file; a protected one still has to be opened. */
export function lerArquivoCopia(texto: string): ArquivoCopia {
  const doc = json(texto);
  if (!ehObjeto(doc) || doc.formato !== FORMATO_PROTEGIDO) return { colecoes: colecoesDe(doc) };
  const kdf = doc.kdf;
  if (!ehObjeto(kdf) || kdf.alg !== KDF_ALG || typeof kdf.sal !== "string") throw naoECopia();
  const it = conferirIteracoes(kdf.it);
  // A salt that is not Base64 is refused now, before any password is asked for.
  base64(kdf.sal);
  const iv = base64(doc.iv);
  if (iv.length !== 12) throw naoECopia();
  return { protegido: { it, sal: kdf.sal, iv, dados: base64(doc.dados) } };
}

function base64(v: unknown): Uint8Array<ArrayBuffer> {
  try {
    return deBase64(typeof v === "string" ? v : "-");
  } catch {
    throw naoECopia();
  }
}

export interface AbrirOpcoes {
  /** This computer's backup key, tried first when its salt is the document's. */
  chaveLocal?: ChaveCopia;
  /** Asks for the password, telling why when it asks again; null gives up. */
  pedirSenha: (erro?: string) => Promise<string | null>;
}

/** The collections inside a protected document, or null when the user gave up. */
export async function abrirProtegido(doc: DocProtegido, op: AbrirOpcoes): Promise<Obj | null> {
  const abrir = async (chave: CryptoKey): Promise<Obj | undefined> => {
    const texto = await decifrar(doc.dados, doc.iv, chave);
    return texto === undefined ? undefined : colecoesDe(json(texto));
  };
  if (op.chaveLocal && op.chaveLocal.s === doc.sal && op.chaveLocal.it === doc.it) {
    const r = await abrir(op.chaveLocal.chave);
    if (r) return r;
  }
  for (let i = 0; i < TENTATIVAS; i++) {
    const senha = await op.pedirSenha(i ? MSG_SENHA_ERRADA : undefined);
    if (senha === null) return null;
    const r = await abrir((await derivarChaveCopia(senha, doc.sal, doc.it)).chave);
    if (r) return r;
  }
  throw new ErroCopia(MSG_SENHA_ERRADA);
}

/**
 * Every record of the backup replaces the one of the same id; other records
 * stay. Access records are merged instead (as when they come from the
 * program), so a restore never shortens the access log.
 */
export function restaurarColecoes(atual: DadosClinica, colecoes: Obj, ctx: CtxNorm): DadosClinica {
  const r = Object.fromEntries(COLECOES.map((k) => [k, { ...atual[k] }])) as DadosClinica;
  for (const k of COLECOES) {
    const fonte = colecoes[k];
    if (!ehObjeto(fonte)) continue;
    for (const [chave, v] of Object.entries(fonte)) if (v !== null) regGuardar(r, k, chave, v, ctx);
  }
  return r;
}
