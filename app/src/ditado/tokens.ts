// The speech model's byte-level BPE tokenizer, read from its "tokenizer.json": the clinical prompt
// encoded, the special markers found, generated ids turned back into text.

function simbolosDosBytes(): string[] {
  const proprios = new Set<number>();
  for (const [a, b] of [[33, 126], [161, 172], [174, 255]] as const) for (let i = a; i <= b; i++) proprios.add(i);
  const r: string[] = [];
  let prox = 256;
  for (let b = 0; b < 256; b++) r.push(String.fromCharCode(proprios.has(b) ? b : prox++));
  return r;
}
const BYTE = simbolosDosBytes();
const DO_SIMBOLO = new Map(BYTE.map((s, b) => [s, b]));
// the pre-tokenizer of the Whisper family
const PEDACOS = /'s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+/gu;

export class Tokenizador {
  private readonly vocab = new Map<string, number>();
  private readonly nomes = new Map<number, string>();
  private readonly postos = new Map<string, number>();
  private readonly especiais = new Set<number>();

  constructor(json: unknown) {
    const j = json as { model?: { vocab?: Record<string, number>; merges?: (string | string[])[] }; added_tokens?: { id: number; content: string }[] };
    for (const [t, id] of Object.entries(j.model?.vocab ?? {})) {
      this.vocab.set(t, id);
      this.nomes.set(id, t);
    }
    for (const t of j.added_tokens ?? []) {
      this.vocab.set(t.content, t.id);
      this.nomes.set(t.id, t.content);
      this.especiais.add(t.id);
    }
    (j.model?.merges ?? []).forEach((m, i) => {
      const [a, b] = typeof m === "string" ? m.split(" ") : m;
      this.postos.set(`${a} ${b}`, i);
    });
  }

  /** The id of a special marker such as "<|pt|>". */
  especial(nome: string): number | undefined {
    return this.vocab.get(nome);
  }

  codificar(texto: string): number[] {
    const ids: number[] = [];
    for (const pedaco of texto.match(PEDACOS) ?? []) {
      let s = [...new TextEncoder().encode(pedaco)].map((b) => BYTE[b]!);
      while (s.length > 1) {
        let melhor = -1;
        let posto = Infinity;
        for (let i = 0; i + 1 < s.length; i++) {
          const p = this.postos.get(`${s[i]} ${s[i + 1]}`);
          if (p !== undefined && p < posto) {
            posto = p;
            melhor = i;
          }
        }
        if (melhor < 0) break;
        const a = s[melhor]!;
        const b = s[melhor + 1]!;
        const novo: string[] = [];
        for (let i = 0; i < s.length; i++)
          if (i + 1 < s.length && s[i] === a && s[i + 1] === b) {
            novo.push(a + b);
            i++;
          } else novo.push(s[i]!);
        s = novo;
      }
      for (const x of s) ids.push(this.vocab.get(x) ?? 0);
    }
    return ids;
  }

  /** The text of ordinary tokens; special markers are left out. */
  decodificar(ids: readonly number[]): string {
    const bytes: number[] = [];
    for (const id of ids) {
      if (this.especiais.has(id)) continue;
      for (const c of this.nomes.get(id) ?? "") {
        const b = DO_SIMBOLO.get(c);
        if (b !== undefined) bytes.push(b);
      }
    }
    return new TextDecoder().decode(new Uint8Array(bytes));
  }
}
