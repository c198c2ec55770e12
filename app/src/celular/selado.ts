// The cloud's sealed objects on the phone, byte for byte as the program makes and opens them
// (cloud/copia_nuvem_cripto.cpp): the data key's sub-keys, block ids, the key proof and "TNB1"
// objects. WebCrypto and the browser's raw DEFLATE only.
import { MAGICA, prefixoBloco, prefixoFoto, prefixoLote, prefixoManifesto, SAL_HKDF, SUB_CIFRA, SUB_CORTE, SUB_NOME, SUB_PROVA } from "../servidor/rotulos";

/** The one refusal of an object: nothing tells a wrong key from a damaged or swapped object. */
export const MSG_BLOCO_ESTRAGADO = "bloco estragado ou adulterado";
/** Largest payload a compressed object inflates to; the rest of a longer stream is not read. */
export const LIMITE_INFLAR = 64 * 1024 * 1024;

export class ErroSelado extends Error {
  constructor() {
    super(MSG_BLOCO_ESTRAGADO);
  }
}

type Bytes = Uint8Array<ArrayBuffer>;
const texto = (s: string): Bytes => new TextEncoder().encode(s);

export const rotuloBloco = (id: string) => prefixoBloco + id;
export const rotuloManifesto = (versao: string) => prefixoManifesto + versao;
export const rotuloLote = (computador: string, idLote: string) => prefixoLote + computador + ":" + idLote;
export const rotuloFotoParte = (foto: string, parte: number) => prefixoFoto + foto + ":" + parte;

/** The first n bytes of HKDF-SHA256 of the key under the fixed salt, the label as info. */
export async function hkdfChave(chave: Bytes, rotulo: string, n: number): Promise<Bytes> {
  const base = await crypto.subtle.importKey("raw", chave, "HKDF", false, ["deriveBits"]);
  const bits = await crypto.subtle.deriveBits({ name: "HKDF", hash: "SHA-256", salt: texto(SAL_HKDF), info: texto(rotulo) }, base, n * 8);
  return new Uint8Array(bits);
}

const hex = (b: Uint8Array) => Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");

/** The sub-keys of one data key; the raw key itself stays with the caller. */
export interface Segredos {
  /** AES-256-GCM key of sealed objects. */
  cifra: CryptoKey;
  /** HMAC-SHA256 key of block ids. */
  nome: CryptoKey;
  /** Gear table of the chunker: 256 little-endian 64-bit words. */
  gear: BigUint64Array;
  /** 64 hex characters, reveals nothing of the key. */
  prova: string;
}

export async function derivarSegredos(chave: Uint8Array): Promise<Segredos> {
  if (chave.length !== 32) throw new Error("chave de dados inválida");
  const k = new Uint8Array(chave);
  const [cifra, nome, gear, prova] = await Promise.all([hkdfChave(k, SUB_CIFRA, 32), hkdfChave(k, SUB_NOME, 32), hkdfChave(k, SUB_CORTE, 2048), hkdfChave(k, SUB_PROVA, 32)]);
  const v = new DataView(gear.buffer);
  const tabela = new BigUint64Array(256);
  for (let i = 0; i < 256; i++) tabela[i] = v.getBigUint64(8 * i, true);
  const s: Segredos = {
    cifra: await crypto.subtle.importKey("raw", cifra, "AES-GCM", false, ["encrypt", "decrypt"]),
    nome: await crypto.subtle.importKey("raw", nome, { name: "HMAC", hash: "SHA-256" }, false, ["sign"]),
    gear: tabela,
    prova: hex(prova),
  };
  cifra.fill(0);
  nome.fill(0);
  return s;
}

/** HMAC-SHA256 of the plaintext under `nome`, 64 lowercase hex characters. */
export async function idBloco(s: Segredos, conteudo: Uint8Array): Promise<string> {
  return hex(new Uint8Array(await crypto.subtle.sign("HMAC", s.nome, conteudo as Bytes)));
}

async function passar(dados: Uint8Array, fluxo: CompressionStream | DecompressionStream, limite = Infinity): Promise<Bytes> {
  const leitor = new Blob([dados as Bytes]).stream().pipeThrough(fluxo).getReader();
  const partes: Uint8Array[] = [];
  let total = 0;
  for (;;) {
    const { done, value } = await leitor.read();
    if (done) break;
    const resta = limite - total;
    partes.push(value.length > resta ? value.subarray(0, resta) : value);
    total += Math.min(value.length, resta);
    if (total >= limite) {
      await leitor.cancel().catch(() => {});
      break;
    }
  }
  const r = new Uint8Array(total);
  let pos = 0;
  for (const p of partes) {
    r.set(p, pos);
    pos += p.length;
  }
  return r;
}

const comprimir = (d: Uint8Array) => passar(d, new CompressionStream("deflate-raw"));
const encolhe = async (d: Uint8Array) => (await comprimir(d)).length < Math.floor((d.length * 95) / 100);

// A cheap look before compressing a large payload: three 64 KiB samples (start, middle, end).
// When none of them shrinks below 95 %, the payload (photos, X-rays, archives) is sealed as it is;
// a wrong guess costs size only, never the format.
async function pareceComprimivel(carga: Uint8Array): Promise<boolean> {
  const amostra = 64 * 1024;
  if (carga.length < 4 * amostra) return true;
  for (const pos of [0, Math.floor((carga.length - amostra) / 2), carga.length - amostra])
    if (await encolhe(carga.subarray(pos, pos + amostra))) return true;
  return false;
}

/** "TNB1", a fresh nonce, and the sealing of the flag byte and the body, the label as additional data. */
export async function selar(s: Segredos, carga: Uint8Array, rotulo: string): Promise<Bytes> {
  let bandeira = 0;
  let corpo = carga;
  // small payloads never pay for compression; the result is kept only when it saves 5 %
  if (carga.length > 256 && (await pareceComprimivel(carga))) {
    const c = await comprimir(carga);
    if (c.length < Math.floor((carga.length * 95) / 100)) {
      bandeira = 1;
      corpo = c;
    }
  }
  const claro = new Uint8Array(1 + corpo.length);
  claro[0] = bandeira;
  claro.set(corpo, 1);
  const nonce = crypto.getRandomValues(new Uint8Array(12));
  const ct = new Uint8Array(await crypto.subtle.encrypt({ name: "AES-GCM", iv: nonce, additionalData: texto(rotulo) }, s.cifra, claro));
  const r = new Uint8Array(16 + ct.length);
  r.set(texto(MAGICA));
  r.set(nonce, 4);
  r.set(ct, 16);
  return r;
}

/** The payload; ErroSelado for a wrong key, label, magic or flag, a damaged body or stream. */
export async function abrir(s: Segredos, objeto: Uint8Array, rotulo: string): Promise<Bytes> {
  const magica = texto(MAGICA);
  if (objeto.length < 33 || magica.some((b, i) => objeto[i] !== b)) throw new ErroSelado();
  let claro: Bytes;
  try {
    claro = new Uint8Array(
      await crypto.subtle.decrypt({ name: "AES-GCM", iv: objeto.slice(4, 16), additionalData: texto(rotulo) }, s.cifra, objeto.slice(16)),
    );
  } catch {
    throw new ErroSelado();
  }
  if (claro.length > 0 && claro[0] === 0) return claro.slice(1);
  if (claro.length > 0 && claro[0] === 1) {
    try {
      return await passar(claro.subarray(1), new DecompressionStream("deflate-raw"), LIMITE_INFLAR);
    } catch {
      throw new ErroSelado();
    }
  }
  throw new ErroSelado();
}

/** Opens a block under its label and checks that its content gives its id. */
export async function abrirBloco(s: Segredos, id: string, objeto: Uint8Array): Promise<Bytes> {
  const conteudo = await abrir(s, objeto, rotuloBloco(id));
  if ((await idBloco(s, conteudo)) !== id) throw new ErroSelado();
  return conteudo;
}
