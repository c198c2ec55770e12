// Biometric unlock: a platform credential with user verification evaluates its PRF on an input
// kept with it; the 32-byte result, through HKDF, wraps the device key in "bio".
import { deBase64, paraBase64 } from "../registros/base64";
import { bioKEK } from "../servidor/rotulos";
import { aleatorio } from "./pin";

export interface RegistroBio {
  v: 1;
  /** The credential's id and the PRF input, Base64. */
  cred: string;
  ent: string;
  iv: string;
  w: string;
}

async function kekBio(prf: Uint8Array<ArrayBuffer>): Promise<CryptoKey> {
  const base = await crypto.subtle.importKey("raw", prf, "HKDF", false, ["deriveKey"]);
  return crypto.subtle.deriveKey(
    { name: "HKDF", hash: "SHA-256", salt: new Uint8Array(0), info: new TextEncoder().encode(bioKEK) },
    base,
    { name: "AES-GCM", length: 256 },
    false,
    ["encrypt", "decrypt"],
  );
}

export async function embrulharBio(prf: Uint8Array<ArrayBuffer>, cred: Uint8Array<ArrayBuffer>, ent: Uint8Array<ArrayBuffer>, chave: Uint8Array<ArrayBuffer>): Promise<RegistroBio> {
  if (prf.length !== 32) throw new Error("a biometria deste aparelho não deu uma chave de 32 bytes");
  const iv = aleatorio(12);
  const w = await crypto.subtle.encrypt({ name: "AES-GCM", iv }, await kekBio(prf), chave);
  return { v: 1, cred: paraBase64(cred), ent: paraBase64(ent), iv: paraBase64(iv), w: paraBase64(new Uint8Array(w)) };
}

/** The device key, or null when this PRF result does not open the wrapping. */
export async function abrirBio(r: RegistroBio, prf: Uint8Array<ArrayBuffer>): Promise<Uint8Array<ArrayBuffer> | null> {
  try {
    return new Uint8Array(await crypto.subtle.decrypt({ name: "AES-GCM", iv: deBase64(r.iv) }, await kekBio(prf), deBase64(r.w)));
  } catch {
    return null;
  }
}

type ComPrf = { prf?: { enabled?: boolean; results?: { first?: ArrayBuffer } } };

function resultadoPrf(c: PublicKeyCredential): Uint8Array<ArrayBuffer> | null {
  const x = (c.getClientExtensionResults() as ComPrf).prf?.results?.first;
  return x ? new Uint8Array(x) : null;
}

/**
 * Creates the platform credential and evaluates its PRF: the new "bio" entry, or null when this
 * device has no PRF support (biometrics are then not offered).
 */
export async function ligarBio(cred: CredentialsContainer, rp: string, usuario: string, chave: Uint8Array<ArrayBuffer>): Promise<RegistroBio | null> {
  const ent = aleatorio(32);
  const criada = (await cred.create({
    publicKey: {
      rp: { id: rp, name: "Tavik" },
      user: { id: aleatorio(16), name: usuario, displayName: usuario },
      challenge: aleatorio(32),
      pubKeyCredParams: [
        { type: "public-key", alg: -7 },
        { type: "public-key", alg: -257 },
      ],
      authenticatorSelection: { authenticatorAttachment: "platform", userVerification: "required", residentKey: "preferred" },
      extensions: { prf: { eval: { first: ent } } } as AuthenticationExtensionsClientInputs,
    },
  })) as PublicKeyCredential | null;
  if (!criada) return null;
  const id = new Uint8Array(criada.rawId);
  // some authenticators give the result only on a get
  const prf = resultadoPrf(criada) ?? (await lerPrf(cred, rp, id, ent));
  return prf ? embrulharBio(prf, id, ent, chave) : null;
}

async function lerPrf(cred: CredentialsContainer, rp: string, id: Uint8Array<ArrayBuffer>, ent: Uint8Array<ArrayBuffer>): Promise<Uint8Array<ArrayBuffer> | null> {
  const c = (await cred.get({
    publicKey: {
      rpId: rp,
      challenge: aleatorio(32),
      allowCredentials: [{ type: "public-key", id }],
      userVerification: "required",
      extensions: { prf: { eval: { first: ent } } } as AuthenticationExtensionsClientInputs,
    },
  })) as PublicKeyCredential | null;
  return c ? resultadoPrf(c) : null;
}

/** Unlocks with the fingerprint or face: the device key, or null. */
export async function abrirComBio(cred: CredentialsContainer, rp: string, r: RegistroBio): Promise<Uint8Array<ArrayBuffer> | null> {
  const prf = await lerPrf(cred, rp, deBase64(r.cred), deBase64(r.ent));
  return prf ? abrirBio(r, prf) : null;
}
