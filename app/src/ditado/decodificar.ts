// The speech model's decoding, apart from the runtime that gives the scores: greedy choice with
// the suppressed tokens, the stop rules, the cut of a copied tail and the rules that drop a result.

/** Scores of the next token after the given ids. */
export type Passo = (ids: number[]) => Promise<Float32Array>;

export interface Marcadores {
  inicio: number; // start of transcript
  idioma: number; // Portuguese
  transcrever: number;
  semTempos: number; // no timestamps
  fim: number; // end of text
  semFala: number; // no speech
  suprimidos: readonly number[];
  /** Also suppressed at the first generated token. */
  suprimidosNoInicio?: readonly number[];
}

export const MAX_NOVOS = 224;
export const CONTEXTO = 448;

export interface Decodificado {
  tokens: number[];
  semFala: number;
  lp: number; // mean log-probability per token
}

function logSoftmax(s: Float32Array, i: number): number {
  let max = -Infinity;
  for (const v of s) if (v > max) max = v;
  let soma = 0;
  for (const v of s) soma += Math.exp(v - max);
  return s[i]! - max - Math.log(soma);
}

/** The last 6 tokens repeat the 6 before them. */
export function repete6(t: readonly number[]): boolean {
  if (t.length < 12) return false;
  for (let i = 1; i <= 6; i++) if (t[t.length - i] !== t[t.length - 6 - i]) return false;
  return true;
}

/** Greedy decoding after the clinical prompt and the four markers. */
export async function decodificar(prompt: readonly number[], m: Marcadores, passo: Passo, previo?: number): Promise<Decodificado> {
  const ids = [...(previo === undefined ? [] : [previo, ...prompt]), m.inicio];
  // the no-speech chance is read where the start marker stands
  const primeiro = await passo(ids);
  const semFala = Math.exp(logSoftmax(primeiro, m.semFala));
  ids.push(m.idioma, m.transcrever, m.semTempos);
  const limite = Math.min(MAX_NOVOS, CONTEXTO - ids.length);
  const tokens: number[] = [];
  let soma = 0;
  let contados = 0;
  while (tokens.length < limite) {
    const s = await passo(ids);
    for (const x of m.suprimidos) if (x < s.length) s[x] = -Infinity;
    if (!tokens.length) for (const x of m.suprimidosNoInicio ?? []) if (x < s.length) s[x] = -Infinity;
    // no marker after the end one (languages, tasks, timestamps) is text
    for (let i = m.fim + 1; i < s.length; i++) s[i] = -Infinity;
    let melhor = 0;
    for (let i = 1; i < s.length; i++) if (s[i]! > s[melhor]!) melhor = i;
    soma += logSoftmax(s, melhor);
    contados++;
    if (melhor === m.fim) break;
    tokens.push(melhor);
    ids.push(melhor);
    if (repete6(tokens)) break;
  }
  return { tokens, semFala, lp: contados ? soma / contados : 0 };
}

function achar(t: readonly number[], trecho: readonly number[], ate: number): boolean {
  fora: for (let i = 0; i + trecho.length <= ate; i++) {
    for (let j = 0; j < trecho.length; j++) if (t[i + j] !== trecho[j]) continue fora;
    return true;
  }
  return false;
}

/** Where the sentence holding position i begins: after the last sentence end before it. */
function inicioDaFrase(t: readonly number[], i: number, fimDeFrase: (id: number) => boolean): number {
  for (let k = i - 1; k >= 0; k--) if (fimDeFrase(t[k]!)) return k + 1;
  return 0;
}

function frases(t: readonly number[], fimDeFrase: (id: number) => boolean): number[][] {
  const r: number[][] = [];
  let atual: number[] = [];
  for (const x of t) {
    atual.push(x);
    if (fimDeFrase(x)) {
      r.push(atual);
      atual = [];
    }
  }
  if (atual.length) r.push(atual);
  return r;
}

/** A run of 2 to 8 tokens said twice at once keeps one copy, until none is left. */
export function semGaguejos(t: readonly number[]): number[] {
  let r = [...t];
  for (let mudou = true; mudou; ) {
    mudou = false;
    for (let n = 2; n <= 8 && !mudou; n++)
      for (let i = 0; i + 2 * n <= r.length && !mudou; i++) {
        let igual = true;
        for (let j = 0; j < n && igual; j++) igual = r[i + j] === r[i + n + j];
        if (igual) {
          r = [...r.slice(0, i + n), ...r.slice(i + 2 * n)];
          mudou = true;
        }
      }
  }
  return r;
}

/** The copied tail cut: repeated last 14 tokens from their sentence on, then a last sentence that restarts an earlier one. */
export function cortarCopia(tokens: readonly number[], fimDeFrase: (id: number) => boolean): number[] {
  let t = [...tokens];
  while (t.length > 14) {
    const cauda = t.slice(-14);
    if (!achar(t, cauda, t.length - 14)) break;
    const ini = inicioDaFrase(t, t.length - 14, fimDeFrase);
    t = t.slice(0, ini);
  }
  const fs = frases(t, fimDeFrase);
  if (fs.length >= 2) {
    const semFim = (f: number[]) => (f.length && fimDeFrase(f[f.length - 1]!) ? f.slice(0, -1) : f);
    const ultima = semGaguejos(semFim(fs[fs.length - 1]!));
    const repete = fs.slice(0, -1).some((f) => {
      const g = semFim(f);
      return g.length >= 8 && ultima.length > 0 && ultima.length <= g.length && ultima.every((x, i) => x === g[i]);
    });
    if (repete) t = t.slice(0, t.length - fs[fs.length - 1]!.length);
  }
  return t;
}

// The usual false texts of such models on silence or noise: the short ones alone, the phrases
// (thanks, goodbye, subtitle credits) with up to 40 more characters after them.
const SOZINHOS = /^(ok|okay|tá|t[aá] bom|hum+|hm+|hã|ah|é|sim|música|aplausos|risos)$/;
const FRASES = [
  /^(muito )?obrigad[oa]s?/,
  /^(tchau|até logo|até mais|até a próxima|até o próximo vídeo|um abraço|um beijo)/,
  /^(legendas?|legendado|legendagem|tradução|subtítulos?|transcrição)\b/,
  /^(inscreva-se|se inscreva|deixe seu like)/,
];

export interface Resultado {
  texto: string;
  semFala: number;
  lp: number;
}

/** Whether a result is dropped (shown as "…"). */
export function ignorar(r: Resultado): boolean {
  const t = r.texto.trim();
  if (!t) return true;
  if (r.semFala > 0.6 && r.lp < -1) return true;
  if (r.lp < -1.6) return true;
  if (/^[\p{P}\p{S}\s]+$/u.test(t)) return true;
  const limpo = t.toLowerCase().replace(/[[\]().,!?¡¿…"'♪*-]+/g, " ").replace(/\s+/g, " ").trim();
  if (SOZINHOS.test(limpo)) return true;
  return FRASES.some((f) => {
    const m = f.exec(limpo);
    return !!m && limpo.length - m[0].length <= 40;
  });
}
