// The backup documents the page builds: plain, or protected by the
// clinic's security password. The format word comes first, so that the
// program finds it in the document's first bytes.

import { paraBase64 } from "./base64";
import type { DadosClinica } from "./colecoes";
import { cifrar, KDF_ALG, type ChaveCopia } from "./copia-cripto";
import { MSG_SEM_CHAVE } from "./copia-mensagens";
import { ehObjeto } from "./json";
import { utcSemZona } from "./relogio";

export const FORMATO_SIMPLES = "tavik-backup";
export const FORMATO_PROTEGIDO = "tavik-backup-cripto";

/** The plain document; the access log stays out of it. */
export function documentoSimples(dados: DadosClinica, agora: number): string {
  const { patients, appts, config, fin, wa, mat } = dados;
  return JSON.stringify({
    formato: FORMATO_SIMPLES,
    versao: 1,
    gerado_em: utcSemZona(agora),
    dados: { patients, appts, config, fin, wa, mat },
  });
}

export async function documentoProtegido(
  dados: DadosClinica,
  chave: ChaveCopia,
  agora: number,
  iv: Uint8Array<ArrayBuffer> = crypto.getRandomValues(new Uint8Array(12)),
): Promise<string> {
  return JSON.stringify({
    formato: FORMATO_PROTEGIDO,
    versao: 1,
    gerado_em: utcSemZona(agora),
    kdf: { alg: KDF_ALG, it: chave.it, sal: chave.s },
    iv: paraBase64(iv),
    dados: await cifrar(documentoSimples(dados, agora), chave.chave, iv),
  });
}

export type Copia = { texto: string; protegida: boolean } | { pendente: string };

/**
 * The document to save now. With a security password the backup must be
 * protected; without this computer's key for the current salt and count it
 * waits (the message is for a backup saved by hand).
 */
export async function montarCopia(dados: DadosClinica, chaveLocal: ChaveCopia | undefined, agora: number): Promise<Copia> {
  const seg = dados.config.seguranca;
  if (!ehObjeto(seg) || !ehObjeto(seg.senha)) return { texto: documentoSimples(dados, agora), protegida: false };
  const kdf = ehObjeto(seg.copia) ? seg.copia : {};
  // A key made with another count would write a document its password cannot open.
  if (!chaveLocal || chaveLocal.s !== kdf.s || chaveLocal.it !== kdf.it) return { pendente: MSG_SEM_CHAVE };
  return { texto: await documentoProtegido(dados, chaveLocal, agora), protegida: true };
}
