// The help search: the help screen, the search box and command dictation all ask it.
import { semAcentos } from "../algoritmos/documentos-br";
import { ALTERNATIVAS_INICIAIS, chaveFonetica, distancia, vizinhas } from "./fonetica";

export interface ArtigoAjuda {
  id: string;
  /** Title. */
  t: string;
  /** Search phrases: "word*" matches a beginning, "=" keeps words together, "~" counts half. */
  k: string[];
  /** The answer, as HTML text. */
  r: string;
  /** Where to go: a tab and optionally an action there. */
  ir?: { aba: string; acao?: string };
}

export interface Vocabulario {
  abreviacoes: Readonly<Record<string, string>>;
  sinonimos: Readonly<Record<string, string>>;
  /** Common and general words: known, so never taken for a misspelling. */
  comuns: readonly string[];
}

export interface Achado {
  artigo: ArtigoAjuda;
  pontos: number;
}

const TERMINACOES = ["s", "es", "ando", "endo", "indo", "ado", "ada", "ados", "adas", "ido", "ida", "cao", "coes", "mento", "mentos", "aram", "ar", "er", "ir", "ou", "ei", "a", "o", "e"];
const MAX_CORRECOES = 5000;

/** Lower case, "+x" as "mais x", no accents, one blank between words. */
function limpar(texto: string): string[] {
  return semAcentos(texto.toLowerCase().replace(/\+(?=\p{L})/gu, " mais "))
    .replace(/[^a-z0-9]+/g, " ")
    .trim()
    .split(" ")
    .filter(Boolean);
}

const limiteDeDistancia = (n: number): number => (n <= 4 ? 1 : n === 5 ? 1.1 : n <= 7 ? 1.3 : n <= 9 ? 1.8 : 2.2);

interface Frase {
  texto: string;
  palavras: string[];
  junta: boolean;
  peso: number;
}

export function criarBusca(base: readonly ArtigoAjuda[], v: Vocabulario) {
  // an abbreviation may stand for several words ("ir" → "imposto de renda")
  const trocar = (p: string): string[] => {
    const a = v.abreviacoes[p] ?? p;
    return (v.sinonimos[a] ?? a).split(" ");
  };

  // the vocabulary: every word of the phrases and titles, weighted by how often it appears
  const peso = new Map<string, number>();
  const somar = (p: string) => {
    if (p.length >= 2 && !/\d/.test(p)) peso.set(p, (peso.get(p) ?? 0) + 1);
  };
  const frasesDe = new Map<string, ArtigoAjuda[]>();
  for (const a of base) {
    limpar(a.t).flatMap(trocar).forEach(somar);
    for (const k of a.k) {
      const chave = k.trim();
      frasesDe.set(chave, [...(frasesDe.get(chave) ?? []), a]);
      limpar(k).flatMap(trocar).forEach(somar);
    }
  }
  const comuns = new Set(v.comuns);
  const conhecidas = new Set([...peso.keys(), ...comuns, ...Object.keys(v.abreviacoes)]);
  const radicais = new Set<string>();
  for (const p of peso.keys()) {
    radicais.add(p);
    for (const t of TERMINACOES) if (p.endsWith(t) && p.length - t.length >= 3) radicais.add(p.slice(0, -t.length));
  }
  const porChave = new Map<string, string[]>();
  for (const p of peso.keys()) porChave.set(chaveFonetica(p), [...(porChave.get(chaveFonetica(p)) ?? []), p]);

  const conhecida = (p: string): boolean =>
    conhecidas.has(p) || TERMINACOES.some((t) => p.endsWith(t) && radicais.has(p.slice(0, -t.length)));
  const maisPesada = (a: string, b: string): number => (peso.get(b) ?? 0) - (peso.get(a) ?? 0) || a.localeCompare(b);

  const correcoes = new Map<string, string>();
  function corrigir(p: string): string {
    const lembrada = correcoes.get(p);
    if (lembrada !== undefined) return lembrada;
    if (correcoes.size >= MAX_CORRECOES) correcoes.clear();
    const c = acharCorrecao(p);
    correcoes.set(p, c);
    return c;
  }

  function acharCorrecao(p: string): string {
    const junta = p.replace(/(.)\1+/g, "$1");
    if (junta.length > 3 && peso.has(junta)) return junta;

    const soam = porChave.get(chaveFonetica(p));
    if (soam?.length) return [...soam].sort((a, b) => +(b[0] === p[0]) - +(a[0] === p[0]) || maisPesada(a, b))[0]!;

    const n = p.length;
    const iniciais = n === 3 ? p[0]! : p[0]! + (p[1] ?? "") + (ALTERNATIVAS_INICIAIS[p[0]!] ?? "");
    let melhor: string | null = null;
    let menor = Infinity;
    for (const c of peso.keys()) {
      if (Math.abs(c.length - n) > 2 || c.length < 3 || (n === 3 && c.length !== 4)) continue;
      if (!iniciais.includes(c[0]!) && !(n > 3 && vizinhas(p[0]!, c[0]!))) continue;
      let dist = distancia(p, c);
      if (c[0] !== p[0]) dist += n <= 5 ? 2 : 0.3;
      if (c.length === 3) dist += 0.3;
      if (dist > limiteDeDistancia(n)) continue;
      if (dist < menor || (dist === menor && melhor !== null && maisPesada(c, melhor) < 0)) {
        melhor = c;
        menor = dist;
      }
    }
    if (melhor) return melhor;

    if (n >= 6) {
      for (let i = 2; i <= n - 2; i++) {
        if (conhecida(p.slice(0, i)) && conhecida(p.slice(i))) return `${p.slice(0, i)} ${p.slice(i)}`;
      }
    }
    return p;
  }

  /** The question as the words the search compares. */
  function normalizar(pergunta: string): string[] {
    return limpar(pergunta)
      .flatMap(trocar)
      .flatMap((p) => (p.length >= 3 && !/\d/.test(p) && !conhecida(p) ? corrigir(p).split(" ") : [p]));
  }

  const frases: { artigo: ArtigoAjuda; frase: Frase }[] = [];
  for (const [texto, artigos] of frasesDe) {
    const junta = texto.startsWith("=");
    const meia = texto.endsWith("~");
    const palavras = texto
      .replace(/^=|~$/g, "")
      .split(/\s+/)
      .filter(Boolean)
      .flatMap((w) => (w.endsWith("*") ? limpar(w).map((x) => x + "*") : limpar(w).flatMap(trocar)))
      .filter(Boolean);
    const p = ((1 + 0.8 * (palavras.length - 1)) * 1.6) / Math.sqrt(artigos.length) * (meia ? 0.5 : 1);
    for (const artigo of artigos) frases.push({ artigo, frase: { texto, palavras, junta, peso: p } });
  }

  const casa = (padrao: string, palavra: string): boolean =>
    padrao.endsWith("*") ? palavra.startsWith(padrao.slice(0, -1)) : palavra === padrao;

  /** The positions of the question the phrase takes, or null when it is not there. */
  function encaixar(f: Frase, q: string[], k = 0, depois = -1): number[] | null {
    if (k === f.palavras.length) return [];
    const fim = k === 0 ? q.length - 1 : Math.min(q.length - 1, depois + (f.junta ? 1 : 3));
    for (let i = depois + 1; i <= fim; i++) {
      if (!casa(f.palavras[k]!, q[i]!)) continue;
      const resto = encaixar(f, q, k + 1, i);
      if (resto) return [i, ...resto];
    }
    return null;
  }

  function buscar(pergunta: string): Achado[] {
    const q = normalizar(pergunta);
    const naPergunta = new Set(q);
    const porArtigo = new Map<ArtigoAjuda, { frase: Frase; pos: number[] }[]>();
    for (const { artigo, frase } of frases) {
      if (!frase.palavras.length) continue;
      const pos = encaixar(frase, q);
      if (pos) porArtigo.set(artigo, [...(porArtigo.get(artigo) ?? []), { frase, pos }]);
    }
    const achados: Achado[] = [];
    for (const artigo of base) {
      let pontos = 0;
      const cobertas = new Set<number>();
      const casadas = [...(porArtigo.get(artigo) ?? [])].sort(
        (a, b) => b.frase.peso - a.frase.peso || a.frase.texto.localeCompare(b.frase.texto),
      );
      for (const { frase, pos } of casadas) {
        const novas = pos.filter((i) => !cobertas.has(i)).length;
        pontos += frase.peso * (0.3 + (0.7 * novas) / pos.length);
        pos.forEach((i) => cobertas.add(i));
      }
      for (const w of new Set(limpar(artigo.t))) if (w.length >= 5 && naPergunta.has(w)) pontos += 0.25;
      if (pontos > 0) achados.push({ artigo, pontos });
    }
    return achados.sort((a, b) => b.pontos - a.pontos || (a.artigo.id < b.artigo.id ? -1 : a.artigo.id > b.artigo.id ? 1 : 0));
  }

  return { normalizar, corrigir, buscar };
}
