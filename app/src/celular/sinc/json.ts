// The exact JSON of clinic records and sync, as the desktop's codec reads and writes it: numbers
// stay the literal text they came as (JSON.parse would turn 0.10 into 0.1 and change digests),
// members sort by the bytes of their UTF-8 names, bytes that are not UTF-8 become U+FFFD one byte
// at a time.

export class Numero {
  constructor(readonly lit: string) {}
}
export type Valor = null | boolean | string | Numero | Valor[] | Objeto;
export type Objeto = Map<string, Valor>;

const profundidadeMaxima = 10000;

// Order of the UTF-8 bytes of two texts: the order of their code points.
export function cmp(a: string, b: string): number {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    const x = a.charCodeAt(i), y = b.charCodeAt(i);
    if (x === y) continue;
    // a surrogate (above U+FFFF) sorts after every other unit, as its UTF-8 lead byte does
    const sx = x >= 0xd800 && x <= 0xdfff, sy = y >= 0xd800 && y <= 0xdfff;
    if (sx !== sy) return sx ? 1 : -1;
    return x < y ? -1 : 1;
  }
  return a.length === b.length ? 0 : a.length < b.length ? -1 : 1;
}
export const maior = (a: string, b: string): string => (cmp(a, b) >= 0 ? a : b);

const decodificadorEstrito = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });

// Bytes to text, each byte that does not start a valid UTF-8 sequence becoming one U+FFFD.
export function deUTF8(b: Uint8Array): string {
  // valid UTF-8, the usual case, decodes the same in the browser's own decoder, many times faster
  try {
    return decodificadorEstrito.decode(b);
  } catch {
    // bytes that are not UTF-8: replaced one byte at a time below, as the desktop does
  }
  let r = "";
  const partes: string[] = [];
  let i = 0;
  while (i < b.length) {
    const c = b[i]!;
    if (c < 0x80) {
      r += String.fromCharCode(c);
      i++;
    } else {
      const n = sequencia(b, i);
      if (n === 0) {
        r += "\ufffd";
        i++;
      } else {
        let cp = c & (n === 2 ? 0x1f : n === 3 ? 0x0f : 0x07);
        for (let k = 1; k < n; k++) cp = (cp << 6) | (b[i + k]! & 0x3f);
        r += String.fromCodePoint(cp);
        i += n;
      }
    }
    if (r.length > 8192) {
      partes.push(r);
      r = "";
    }
  }
  partes.push(r);
  return partes.join("");
}

// Length of the valid UTF-8 sequence at i, 0 when there is none.
function sequencia(b: Uint8Array, i: number): number {
  const c = b[i]!;
  const cont = (k: number, lo = 0x80, hi = 0xbf) => i + k < b.length && b[i + k]! >= lo && b[i + k]! <= hi;
  if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0;
  if (c === 0xe0) return cont(1, 0xa0) && cont(2) ? 3 : 0;
  if ((c >= 0xe1 && c <= 0xec) || c === 0xee || c === 0xef) return cont(1) && cont(2) ? 3 : 0;
  if (c === 0xed) return cont(1, 0x80, 0x9f) && cont(2) ? 3 : 0;
  if (c === 0xf0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (c >= 0xf1 && c <= 0xf3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (c === 0xf4) return cont(1, 0x80, 0x8f) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

const codificador = new TextEncoder();
// Lone surrogates become U+FFFD, as the desktop writes bytes that are not UTF-8.
export const paraUTF8 = (t: string): Uint8Array<ArrayBuffer> => codificador.encode(t);

const branco = (c: number) => c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d;
const digito = (c: number) => c >= 0x30 && c <= 0x39;

class Leitor {
  i = 0;
  constructor(readonly s: string) {}
  brancos(): void {
    while (this.i < this.s.length && branco(this.s.charCodeAt(this.i))) this.i++;
  }
  valor(prof: number): Valor | undefined {
    this.brancos();
    const s = this.s;
    if (this.i >= s.length) return undefined;
    const c = s[this.i];
    if (c === "{" || c === "[") {
      if (prof >= profundidadeMaxima) return undefined;
      this.i++;
      return c === "{" ? this.objeto(prof + 1) : this.lista(prof + 1);
    }
    if (c === '"') return this.texto();
    if (c === "-" || digito(s.charCodeAt(this.i))) return this.numero();
    for (const [l, v] of [["true", true], ["false", false], ["null", null]] as const)
      if (s.startsWith(l, this.i)) {
        this.i += l.length;
        return v;
      }
    return undefined;
  }
  objeto(prof: number): Objeto | undefined {
    const nomes: string[] = [];
    const valores: Valor[] = [];
    this.brancos();
    if (this.s[this.i] === "}") {
      this.i++;
      return new Map();
    }
    for (;;) {
      this.brancos();
      if (this.s[this.i] !== '"') return undefined;
      const nome = this.texto();
      if (nome === undefined) return undefined;
      this.brancos();
      if (this.s[this.i] !== ":") return undefined;
      this.i++;
      const v = this.valor(prof);
      if (v === undefined) return undefined;
      nomes.push(nome);
      valores.push(v);
      this.brancos();
      const c = this.s[this.i++];
      if (c === "}") break;
      if (c !== ",") return undefined;
    }
    // members sorted by name; of a repeated name the last one stays
    const ordem = nomes.map((_, k) => k).sort((x, y) => cmp(nomes[x]!, nomes[y]!) || x - y);
    const o: Objeto = new Map();
    for (const k of ordem) {
      o.delete(nomes[k]!);
      o.set(nomes[k]!, valores[k]!);
    }
    return o;
  }
  // The same checks as valor, without building the value: for raw members and elements.
  pular(prof: number): boolean {
    this.brancos();
    const s = this.s;
    if (this.i >= s.length) return false;
    const c = s[this.i];
    if (c === "{" || c === "[") {
      if (prof >= profundidadeMaxima) return false;
      this.i++;
      const fim = c === "{" ? "}" : "]";
      this.brancos();
      if (s[this.i] === fim) {
        this.i++;
        return true;
      }
      for (;;) {
        if (c === "{") {
          this.brancos();
          if (s[this.i] !== '"' || this.texto() === undefined) return false;
          this.brancos();
          if (s[this.i] !== ":") return false;
          this.i++;
        }
        if (!this.pular(prof + 1)) return false;
        this.brancos();
        const d = s[this.i++];
        if (d === fim) return true;
        if (d !== ",") return false;
      }
    }
    return this.valor(prof) !== undefined;
  }
  lista(prof: number): Valor[] | undefined {
    const r: Valor[] = [];
    this.brancos();
    if (this.s[this.i] === "]") {
      this.i++;
      return r;
    }
    for (;;) {
      const v = this.valor(prof);
      if (v === undefined) return undefined;
      r.push(v);
      this.brancos();
      const c = this.s[this.i++];
      if (c === "]") return r;
      if (c !== ",") return undefined;
    }
  }
  unidade(p: number): number {
    const s = this.s;
    if (p + 6 > s.length || s[p] !== "\\" || s[p + 1] !== "u") return -1;
    const h = s.slice(p + 2, p + 6);
    return /^[0-9a-fA-F]{4}$/.test(h) ? parseInt(h, 16) : -1;
  }
  texto(): string | undefined {
    const s = this.s;
    this.i++;
    let r = "";
    let ini = this.i;
    for (;;) {
      if (this.i >= s.length) return undefined;
      const c = s.charCodeAt(this.i);
      if (c === 0x22) {
        r += s.slice(ini, this.i);
        this.i++;
        return semSubstitutos(r);
      }
      if (c < 0x20) return undefined;
      if (c !== 0x5c) {
        this.i++;
        continue;
      }
      r += s.slice(ini, this.i);
      const e = s[this.i + 1];
      if (e === "u") {
        const u = this.unidade(this.i);
        if (u < 0) return undefined;
        this.i += 6;
        if (u >= 0xd800 && u <= 0xdbff) {
          const baixa = this.unidade(this.i);
          if (baixa >= 0xdc00 && baixa <= 0xdfff) {
            r += String.fromCharCode(u, baixa);
            this.i += 6;
          } else r += "\ufffd";
        } else if (u >= 0xdc00 && u <= 0xdfff) r += "\ufffd";
        else r += String.fromCharCode(u);
      } else {
        if (e === undefined) return undefined;
        const k = '"\\/bfnrt'.indexOf(e);
        if (k < 0) return undefined;
        r += '"\\/\b\f\n\r\t'[k];
        this.i += 2;
      }
      ini = this.i;
    }
  }
  numero(): Numero | undefined {
    reNumero.lastIndex = this.i;
    const lit = reNumero.exec(this.s)?.[0];
    if (!lit) return undefined;
    // "1." or "1e" are errors, not "1" followed by something ignored
    const d = this.s[this.i + lit.length];
    if (d === "." || d === "e" || d === "E") return undefined;
    this.i += lit.length;
    return new Numero(lit);
  }
}

const reNumero = /-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?/y;

// Lone surrogates of a text given as such (not read from bytes) as U+FFFD.
function semSubstitutos(t: string): string {
  return t.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, "\ufffd");
}

// The first JSON value of the text (what follows it is ignored); undefined on a syntax error.
export function decodificar(entrada: string | Uint8Array): Valor | undefined {
  const l = new Leitor(typeof entrada === "string" ? entrada : deUTF8(entrada));
  try {
    return l.valor(0);
  } catch (e) {
    if (e instanceof RangeError) return undefined; // nesting deeper than the stack
    throw e;
  }
}

// The whole text is one JSON value, blanks around it allowed.
export function decodificarInteiro(entrada: string): Valor | undefined {
  const l = new Leitor(entrada);
  try {
    const v = l.valor(0);
    l.brancos();
    return l.i === entrada.length ? v : undefined;
  } catch (e) {
    if (e instanceof RangeError) return undefined;
    throw e;
  }
}

const curtos: Record<string, string> = { '"': '\\"', "\\": "\\\\", "\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r", "\t": "\\t", "\u2028": "\\u2028", "\u2029": "\\u2029" };

const html: Record<string, string> = { "<": "\\u003c", ">": "\\u003e", "&": "\\u0026" };

// A text as a JSON string the way the desktop writes change records and conflicts: "<", ">" and
// "&" escaped besides the canonical escapes.
export const citarHTML = (t: string): string => citar(t).replace(/[<>&]/g, (c) => html[c]!);

// A text as a JSON string in the canonical escapes ("<", ">" and "&" as they are).
export function citar(t: string): string {
  return (
    '"' +
    semSubstitutos(t).replace(/["\\\u0000-\u001f\u2028\u2029]/g, (c) => curtos[c] ?? "\\u00" + c.charCodeAt(0).toString(16).padStart(2, "0")) +
    '"'
  );
}

const literalNumero = /^-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?$/;

// Canonical JSON: compact, members by the bytes of their names, numbers as their literals. ""
// when the value cannot be written.
export function canon(v: Valor): string {
  const partes: string[] = [];
  const escrever = (v: Valor): boolean => {
    if (v === null) partes.push("null");
    else if (v === true) partes.push("true");
    else if (v === false) partes.push("false");
    else if (typeof v === "string") partes.push(citar(v));
    else if (v instanceof Numero) {
      if (!literalNumero.test(v.lit)) return false;
      partes.push(v.lit);
    } else if (Array.isArray(v)) {
      partes.push("[");
      for (let k = 0; k < v.length; k++) {
        if (k) partes.push(",");
        if (!escrever(v[k]!)) return false;
      }
      partes.push("]");
    } else {
      partes.push("{");
      const nomes = [...v.keys()].sort(cmp);
      for (let k = 0; k < nomes.length; k++) {
        if (k) partes.push(",");
        partes.push(citar(nomes[k]!), ":");
        if (!escrever(v.get(nomes[k]!)!)) return false;
      }
      partes.push("}");
    }
    return true;
  };
  try {
    return escrever(v) ? partes.join("") : "";
  } catch (e) {
    if (e instanceof RangeError) return "";
    throw e;
  }
}

// Canonical text of a JSON text; undefined when it is not one valid JSON value.
export function canonico(t: string): string | undefined {
  const v = decodificarInteiro(t);
  return v === undefined ? undefined : canon(v);
}

export const mesmoJSON = (a: string, b: string): boolean => {
  const x = canonico(a);
  return x !== undefined && x === canonico(b);
};

// Blanks only, or the literal null.
export const vazioOuNulo = (t: string): boolean => {
  const a = t.trim();
  return a === "" || a === "null";
};

export const ehObjeto = (v: Valor | undefined): v is Objeto => v instanceof Map;

// The members of a JSON object in their order, each value as the raw text it was written with;
// undefined when the text is not one valid object.
export function membrosCrus(texto: string): [string, string][] | undefined {
  const l = new Leitor(texto);
  l.brancos();
  if (texto[l.i] !== "{") return undefined;
  l.i++;
  const r: [string, string][] = [];
  l.brancos();
  if (texto[l.i] === "}") l.i++;
  else
    for (;;) {
      l.brancos();
      if (texto[l.i] !== '"') return undefined;
      const nome = l.texto();
      if (nome === undefined) return undefined;
      l.brancos();
      if (texto[l.i++] !== ":") return undefined;
      l.brancos();
      const ini = l.i;
      if (!l.pular(0)) return undefined;
      r.push([nome, texto.slice(ini, l.i)]);
      l.brancos();
      const c = texto[l.i++];
      if (c === "}") break;
      if (c !== ",") return undefined;
    }
  l.brancos();
  return l.i === texto.length ? r : undefined;
}

// The elements of a JSON list, each as the raw text it was written with; undefined when the text
// is not one valid list.
export function elementosCrus(texto: string): string[] | undefined {
  const l = new Leitor(texto);
  l.brancos();
  if (texto[l.i] !== "[") return undefined;
  l.i++;
  const r: string[] = [];
  l.brancos();
  if (texto[l.i] === "]") l.i++;
  else
    for (;;) {
      l.brancos();
      const ini = l.i;
      if (!l.pular(0)) return undefined;
      r.push(texto.slice(ini, l.i));
      l.brancos();
      const c = texto[l.i++];
      if (c === "]") break;
      if (c !== ",") return undefined;
    }
  l.brancos();
  return l.i === texto.length ? r : undefined;
}
