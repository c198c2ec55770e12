// The lock screen: a user name (any case) and a PIN checked against its PBKDF2 summary.
import { deBase64, paraBase64 } from "../registros/base64";
import type { Seguranca } from "../registros/tipos-config";

export interface Entrada {
  /** The professional id, or "rc-…" for a reception user. */
  id: string;
  usuario: string;
  nome: string;
  papel: "dentista" | "recepcao";
}

/** The page opens locked when the clinic has a security password and someone has a PIN. */
export function bloqueioLigado(seg: Seguranca | undefined): boolean {
  return !!seg?.senha && Object.values(seg.acessos ?? {}).some((a) => !!a.usuario && !!a.h);
}

export const PIN_ERRADO = "Usuário ou PIN não confere.";

/** PBKDF2-SHA256 of a text with a Base64 salt, 32 bytes in Base64: the summaries of PINs and of the security password. */
export async function pbkdf2(texto: string, s: string, it: number): Promise<string> {
  const material = await crypto.subtle.importKey("raw", new TextEncoder().encode(texto), "PBKDF2", false, ["deriveBits"]);
  const bits = await crypto.subtle.deriveBits({ name: "PBKDF2", hash: "SHA-256", salt: deBase64(s), iterations: it }, material, 256);
  return paraBase64(new Uint8Array(bits));
}

const comparar = (u: string): string => u.trim().toLowerCase();

/** Who unlocks with this user name and PIN, or null. */
export async function conferirPin(seg: Seguranca | undefined, usuario: string, pin: string): Promise<Entrada | null> {
  if (!/^\d{4,6}$/.test(pin)) return null;
  for (const [id, a] of Object.entries(seg?.acessos ?? {})) {
    if (!a.usuario || !a.h || comparar(a.usuario) !== comparar(usuario)) continue;
    if (!(a.it > 0 && a.it <= 10_000_000)) continue;
    if ((await pbkdf2(pin, a.s, a.it)) !== a.h) continue;
    const recepcao = id.startsWith("rc-") || a.papel === "recepcao";
    return { id, usuario: a.usuario, nome: a.nome ?? a.usuario, papel: recepcao ? "recepcao" : "dentista" };
  }
  return null;
}

export const ITERACOES_PIN = 150_000;
export const PIN_FORA = "O PIN tem de 4 a 6 números.";

/** The summary a new PIN is kept as: a random 16-byte salt and the PBKDF2 result. */
export async function resumoPin(pin: string): Promise<{ s: string; it: number; h: string }> {
  const s = paraBase64(crypto.getRandomValues(new Uint8Array(16)));
  return { s, it: ITERACOES_PIN, h: await pbkdf2(pin, s, ITERACOES_PIN) };
}
