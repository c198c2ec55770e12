// The phone gets the clinic data key as the program does: the account's key file opened by the
// security password or the recovery key (cloud/copia_nuvem_chaves.cpp), or the key sealed by the
// account holder's computer to this phone's X25519 key (backup/membros.cpp, `abrirDoTitular`).
import { deBase64, paraBase64 } from "../registros/base64";
import { codigoChave, embrulho, membroEmbrulho, membroKEK } from "../servidor/rotulos";
import type { CelApi } from "./api";
import type { Cofre } from "./cofre";

type Bytes = Uint8Array<ArrayBuffer>;
const texto = (s: string): Bytes => new TextEncoder().encode(s);

export const MSG_CHAVE_ERRADA = "Essa senha de segurança (ou chave de recuperação) não abre a chave dos dados da clínica. Confira e digite de novo.";
export const MSG_ARQUIVO_ESTRANHO = "O arquivo de chaves da conta veio num formato que este celular não conhece.";
export const MSG_ENVELOPE = "a chave veio estragada ou não é para este celular";
export const MSG_RECUSADO = "o pedido foi recusado ou passou de 7 dias; peça de novo";

const ALFABETO = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";

/** The 24 upper-case characters of a recovery key however it was typed; null when the text is not one. */
export function normRecuperacao(t: string): string | null {
  const r = t.replace(/[\t\n\r -]/g, "").toUpperCase();
  if (r.length !== 24 || [...r].some((c) => !ALFABETO.includes(c))) return null;
  return r;
}

/** One wrapping of the key file: Argon2id of the password gives the key that seals the data key. */
export interface Embrulho {
  kdf: string;
  t: number;
  m: number;
  p: number;
  sal: string;
  nonce: string;
  chave: string;
}

/** Argon2id (version 0x13) with a 32-byte result: the page's library, or another in tests. */
export type Argon2id = (senha: Bytes, sal: Bytes, passes: number, memoriaKiB: number, faixas: number) => Promise<Bytes>;

/** The file's parameters when all three lie within bounds, else the defaults (3 passes, 64 MiB, 4 lanes). */
export function parametros(e: Pick<Embrulho, "t" | "m" | "p">): { t: number; m: number; p: number } {
  const dentro = (v: number, min: number, max: number) => Number.isInteger(v) && v >= min && v <= max;
  if (dentro(e.t, 1, 20) && dentro(e.m, 8192, 1048576) && dentro(e.p, 1, 16)) return { t: e.t, m: e.m, p: e.p };
  return { t: 3, m: 65536, p: 4 };
}

function embrulhoDe(v: unknown): Embrulho | null {
  if (v === null || v === undefined) return null;
  const o = v as Record<string, unknown>;
  const nums = ["t", "m", "p"].every((k) => typeof o[k] === "number");
  const txts = ["kdf", "sal", "nonce", "chave"].every((k) => typeof o[k] === "string");
  if (typeof v !== "object" || Array.isArray(v) || !nums || !txts) throw new Error(MSG_ARQUIVO_ESTRANHO);
  return o as unknown as Embrulho;
}

/** The key file's two wrappings; MSG_ARQUIVO_ESTRANHO when it is not the key file's shape. */
export function lerArquivoChaves(v: unknown): { senha: Embrulho | null; recuperacao: Embrulho | null } {
  const o = v as Record<string, unknown> | null;
  if (!o || typeof o !== "object" || Array.isArray(o) || typeof o["formato"] !== "string" || typeof o["versao"] !== "number")
    throw new Error(MSG_ARQUIVO_ESTRANHO);
  return { senha: embrulhoDe(o["senha"]), recuperacao: embrulhoDe(o["recuperacao"]) };
}

/** The 32-byte data key out of one wrapping, or null when the password does not open it. */
export async function desembrulhar(senha: string, e: Embrulho, argon2id: Argon2id): Promise<Bytes | null> {
  if (e.kdf !== "argon2id" || !e.chave) return null;
  let sal: Bytes, nonce: Bytes, selada: Bytes;
  try {
    sal = deBase64(e.sal);
    nonce = deBase64(e.nonce);
    selada = deBase64(e.chave);
  } catch {
    return null;
  }
  if (nonce.length !== 12) return null;
  const { t, m, p } = parametros(e);
  let kek: Bytes;
  try {
    // the library refuses what no wrapping of ours holds (a salt under 8 bytes): such a wrapping opens with nothing
    kek = await argon2id(texto(senha), sal, t, m, p);
  } catch {
    return null;
  }
  try {
    const k = await crypto.subtle.importKey("raw", kek, "AES-GCM", false, ["decrypt"]);
    const chave = new Uint8Array(await crypto.subtle.decrypt({ name: "AES-GCM", iv: nonce, additionalData: texto(embrulho) }, k, selada));
    return chave.length === 32 ? chave : null;
  } catch {
    return null;
  } finally {
    kek.fill(0);
  }
}

/** The data key opened by the text as the security password or as the recovery key. */
export async function abrirArquivoChaves(arquivo: unknown, digitado: string, argon2id: Argon2id): Promise<Bytes> {
  const a = lerArquivoChaves(arquivo);
  if (a.senha) {
    const k = await desembrulhar(digitado, a.senha, argon2id);
    if (k) return k;
  }
  const rec = normRecuperacao(digitado);
  if (rec && a.recuperacao) {
    const k = await desembrulhar(rec, a.recuperacao, argon2id);
    if (k) return k;
  }
  throw new Error(MSG_CHAVE_ERRADA);
}

/** Seven groups of three digits joined by blanks, from the SHA-256 of the label and the public key text. */
export async function codigoDaChave(pub: string): Promise<string> {
  const h = new Uint8Array(await crypto.subtle.digest("SHA-256", texto(codigoChave + pub)));
  const grande = (de: number, n: number) => h.slice(de, de + n).reduce((v, b) => (v << 8n) | BigInt(b), 0n);
  const a = grande(0, 4) % 1000000n;
  const b = grande(4, 8) % 1000000n;
  const k = grande(12, 8) % 1000000000n;
  const tres = (v: bigint) => String(v % 1000n).padStart(3, "0");
  return [a / 1000n, a, b / 1000n, b, k / 1000000n, k / 1000n, k].map(tres).join(" ");
}

/** This phone's X25519 key pair, sealed under "par" while a request waits. */
export interface ParChave {
  pub: string;
  privada: JsonWebKey;
}

export async function novoPar(): Promise<ParChave> {
  const k = (await crypto.subtle.generateKey({ name: "X25519" }, true, ["deriveBits"])) as CryptoKeyPair;
  const pub = new Uint8Array(await crypto.subtle.exportKey("raw", k.publicKey));
  return { pub: paraBase64(pub), privada: await crypto.subtle.exportKey("jwk", k.privateKey) };
}

/** The data key out of the holder's envelope (Base64 of 92 bytes), with this phone's pair. */
export async function abrirEnvelope(envelope: string, par: ParChave): Promise<Bytes> {
  let e: Bytes;
  try {
    e = deBase64(envelope);
  } catch {
    throw new Error(MSG_ENVELOPE);
  }
  if (e.length !== 92) throw new Error(MSG_ENVELOPE);
  const minhaPub = deBase64(par.pub);
  const delePub = e.slice(0, 32);
  try {
    const privada = await crypto.subtle.importKey("jwk", par.privada, { name: "X25519" }, false, ["deriveBits"]);
    const dele = await crypto.subtle.importKey("raw", delePub, { name: "X25519" }, false, []);
    const segredo = new Uint8Array(await crypto.subtle.deriveBits({ name: "X25519", public: dele }, privada, 256));
    const info = new Uint8Array([...texto(membroKEK), ...minhaPub, ...delePub]);
    const base = await crypto.subtle.importKey("raw", segredo, "HKDF", false, ["deriveKey"]);
    segredo.fill(0);
    const kek = await crypto.subtle.deriveKey({ name: "HKDF", hash: "SHA-256", salt: new Uint8Array(0), info }, base, { name: "AES-GCM", length: 256 }, false, ["decrypt"]);
    const chave = new Uint8Array(await crypto.subtle.decrypt({ name: "AES-GCM", iv: e.slice(32, 44), additionalData: texto(membroEmbrulho) }, kek, e.slice(44)));
    if (chave.length === 32) return chave;
  } catch {
    // a point that is no key, a wrong pair and a changed byte all end here
  }
  throw new Error(MSG_ENVELOPE);
}

/** The clinic data key as the sealed entry "cofre" holds it. */
export interface ChaveClinica {
  chave: string;
}

export async function guardarChaveClinica(cofre: Cofre, chave: Uint8Array): Promise<void> {
  await cofre.gravar("cofre", { chave: paraBase64(chave) } satisfies ChaveClinica);
}

/** The clinic data key, or undefined before the phone joined. */
export async function lerChaveClinica(cofre: Cofre): Promise<Bytes | undefined> {
  const c = await cofre.ler<ChaveClinica>("cofre");
  return c ? deBase64(c.chave) : undefined;
}

interface HashWasm {
  argon2id(o: { password: Uint8Array; salt: Uint8Array; iterations: number; memorySize: number; parallelism: number; hashLength: number; outputType: "binary" }): Promise<Uint8Array>;
}

/** Argon2id of the page's library ("argon2": hash-wasm's build), once it is loaded. */
export function argon2DaBiblioteca(hw: unknown): Argon2id {
  return async (senha, sal, t, m, p) =>
    new Uint8Array(await (hw as HashWasm).argon2id({ password: senha, salt: sal, iterations: t, memorySize: m, parallelism: p, hashLength: 32, outputType: "binary" }));
}

/** The account's key file from the service, opened by what the user typed; the key goes to "cofre". */
export async function juntarComSenha(api: CelApi, cofre: Cofre, digitado: string, argon2id: Argon2id): Promise<void> {
  const arquivo = await api("GET", "/api/nuvem/chaves");
  const chave = await abrirArquivoChaves(arquivo, digitado, argon2id);
  await guardarChaveClinica(cofre, chave);
  chave.fill(0);
}

/** Asks the account holder for the key with this phone's pair (made once, kept in "par"); the code to read out. */
export async function pedirAoTitular(api: CelApi, cofre: Cofre): Promise<string> {
  let par = await cofre.ler<ParChave>("par");
  if (!par) {
    par = await novoPar();
    await cofre.gravar("par", par);
  }
  await api("POST", "/api/conta/chave/pedir", { pub: par.pub });
  return codigoDaChave(par.pub);
}

/** The code of the request this phone has waiting, if any. */
export async function pedidoEmEspera(cofre: Cofre): Promise<string | undefined> {
  const par = await cofre.ler<ParChave>("par");
  return par ? codigoDaChave(par.pub) : undefined;
}

/** One look for the holder's envelope: true once the key is in "cofre" (and the pair gone). */
export async function chaveDoTitularChegou(api: CelApi, cofre: Cofre): Promise<boolean> {
  const par = await cofre.ler<ParChave>("par");
  if (!par) throw new Error("nenhum pedido de chave neste celular");
  const r = await api<{ pendente?: unknown; nenhum?: unknown; embrulho?: unknown } | null>("GET", "/api/conta/chave/minha");
  if (r?.nenhum === true) {
    await cofre.loja.apagar(["par"]);
    throw new Error(MSG_RECUSADO);
  }
  if (r?.pendente !== false || typeof r.embrulho !== "string") return false;
  const chave = await abrirEnvelope(r.embrulho, par);
  await guardarChaveClinica(cofre, chave);
  chave.fill(0);
  await cofre.loja.apagar(["par"]);
  return true;
}
