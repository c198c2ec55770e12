// The transcribed text's last touches: the spelling corrections (built-in and learned, from the
// program) and spoken tooth numbers joined into two-digit numbers.

/** Lower case without accents, for matching. */
export const dobrar = (s: string): string => s.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();

const escapar = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** Replaces whole words and phrases, longest first, ignoring case. */
export function corrigir(texto: string, correcoes: Record<string, string>): string {
  const chaves = Object.keys(correcoes).filter((k) => k.trim()).sort((a, b) => b.length - a.length);
  if (!chaves.length) return texto;
  const mapa = new Map(chaves.map((k) => [k.toLowerCase(), correcoes[k]!]));
  const re = new RegExp(`(?<![\\p{L}\\p{N}])(${chaves.map(escapar).join("|")})(?![\\p{L}\\p{N}])`, "giu");
  return texto.replace(re, (m) => {
    const para = mapa.get(m.toLowerCase()) ?? m;
    // a capital at the start of the heard word stays
    return m[0] && m[0] !== m[0].toLowerCase() ? para.charAt(0).toUpperCase() + para.slice(1) : para;
  });
}

const ALGARISMOS: Record<string, number> = { um: 1, uma: 1, dois: 2, duas: 2, tres: 3, quatro: 4, cinco: 5, seis: 6, sete: 7, oito: 8 };
const digito = (p: string): number | undefined => (/^[1-8]$/.test(p) ? Number(p) : ALGARISMOS[dobrar(p)]);
const DENTE = /^(dente|dentes|elemento|elementos)$/i;

/** A valid tooth: permanent 11–48 or deciduous 51–85. */
export const ehDente = (q: number, u: number): boolean => (q >= 1 && q <= 4 && u >= 1 && u <= 8) || (q >= 5 && q <= 8 && u >= 1 && u <= 5);

/**
 * "dente um seis" or "dente 1 6" becomes "dente 16"; after a tooth word, each pair of spoken digits
 * that makes a tooth is joined, also in a list ("dentes um seis e um sete").
 */
export function juntarDentes(texto: string): string {
  const partes = texto.split(/(\s+|,\s*)/);
  const saida: string[] = [];
  let emDentes = false;
  for (let i = 0; i < partes.length; i++) {
    const p = partes[i]!;
    if (/^\s*$|^,\s*$/.test(p)) {
      saida.push(p);
      continue;
    }
    const limpo = p.replace(/[.;:!?]+$/, "");
    if (DENTE.test(limpo)) {
      emDentes = true;
      saida.push(p);
      continue;
    }
    const a = digito(limpo);
    const proxima = partes[i + 2];
    const b = proxima === undefined ? undefined : digito(proxima.replace(/[.,;:!?]+$/, ""));
    if (emDentes && a !== undefined && b !== undefined && ehDente(a, b) && limpo === p) {
      saida.push(`${a}${b}${proxima!.slice(proxima!.replace(/[.,;:!?]+$/, "").length)}`);
      i += 2;
      continue;
    }
    // a list of teeth goes on through "e" and numbers
    if (!(emDentes && (/^e$/i.test(limpo) || /^\d{2}$/.test(limpo)))) emDentes = false;
    if (limpo !== p) emDentes = false;
    saida.push(p);
  }
  return saida.join("");
}

/**
 * The user's edit of dictated text, when it replaced exactly one word: the pair to report as
 * "troca". Anything else (no change, several words, added or removed words) gives none.
 */
export function trocaDeUmaPalavra(escrito: string, agora: string): { de: string; para: string } | undefined {
  const a = escrito.trim().split(/\s+/);
  const b = agora.trim().split(/\s+/);
  if (a.length !== b.length) return undefined;
  const limpa = (w: string) => w.replace(/^[\p{P}]+|[\p{P}]+$/gu, "");
  const dif = a.flatMap((w, i) => (limpa(w) !== limpa(b[i]!) ? [i] : []));
  if (dif.length !== 1) return undefined;
  const de = limpa(a[dif[0]!]!);
  const para = limpa(b[dif[0]!]!);
  return de && para && de.toLowerCase() !== para.toLowerCase() ? { de, para } : undefined;
}
