// Test oracle: the program's acceptance rule for posted backup documents,
// written apart from the code that makes them. One JSON value (RFC 8259)
// with whitespace around it, at most 10000 nested arrays and objects,
// string bytes not checked for UTF-8.

export const ERRO_JSON = "JSON incompleto ou estragado";
const PROFUNDIDADE_MAX = 10000;

const ESPACO = new Set([0x20, 0x09, 0x0a, 0x0d]);
const ESCAPES = new Set([...'"\\/bfnrt'].map((c) => c.charCodeAt(0)));
const ehDigito = (c: number | undefined): boolean => c !== undefined && c >= 0x30 && c <= 0x39;
const ehHex = (c: number | undefined): boolean =>
  c !== undefined && (ehDigito(c) || (c >= 0x41 && c <= 0x46) || (c >= 0x61 && c <= 0x66));

class Falha extends Error {}

/** null when the bytes are one acceptable JSON value, else the checker's error. */
export function conferirJSON(b: Uint8Array): string | null {
  let i = 0;
  const falha = (): never => {
    throw new Falha(ERRO_JSON);
  };
  const espaco = (): number | undefined => {
    while (i < b.length && ESPACO.has(b[i]!)) i++;
    return b[i];
  };
  const esperar = (c: string): void => {
    if (b[i] !== c.charCodeAt(0)) falha();
    i++;
  };
  const texto = (): void => {
    esperar('"');
    for (;;) {
      const c = b[i++];
      if (c === undefined || c < 0x20) falha();
      if (c === 0x22) return;
      if (c === 0x5c) {
        const e = b[i++];
        if (e === 0x75) {
          for (let k = 0; k < 4; k++) if (!ehHex(b[i++])) falha();
        } else if (e === undefined || !ESCAPES.has(e)) falha();
      }
    }
  };
  const digitos = (): number => {
    const ini = i;
    while (ehDigito(b[i])) i++;
    return i - ini;
  };
  const numero = (): void => {
    if (b[i] === 0x2d) i++;
    if (b[i] === 0x30) i++;
    else if (ehDigito(b[i])) digitos();
    else falha();
    if (b[i] === 0x2e) {
      i++;
      if (!digitos()) falha();
    }
    if (b[i] === 0x65 || b[i] === 0x45) {
      i++;
      if (b[i] === 0x2b || b[i] === 0x2d) i++;
      if (!digitos()) falha();
    }
  };
  const palavra = (p: string): void => {
    for (const c of p) esperar(c);
  };
  const nome = (): void => {
    if (espaco() !== 0x22) falha();
    texto();
    espaco();
    esperar(":");
  };

  try {
    const pilha: number[] = [];
    if (espaco() === undefined) falha();
    for (;;) {
      // A value begins here.
      const c = espaco();
      let aberto = false;
      if (c === 0x5b || c === 0x7b) {
        i++;
        if (pilha.length + 1 > PROFUNDIDADE_MAX) falha();
        const fecha = c === 0x5b ? 0x5d : 0x7d;
        if (espaco() === fecha) i++;
        else {
          pilha.push(c);
          if (c === 0x7b) nome();
          aberto = true;
        }
      } else if (c === 0x22) texto();
      else if (c === 0x2d || ehDigito(c)) numero();
      else if (c === 0x74) palavra("true");
      else if (c === 0x66) palavra("false");
      else if (c === 0x6e) palavra("null");
      else falha();
      if (aberto) continue;
      // After a value: close containers or go on to the next member.
      for (;;) {
        const d = espaco();
        const topo = pilha.at(-1);
        if (topo === undefined) return d === undefined ? null : falha();
        if (d === 0x2c) {
          i++;
          if (topo === 0x7b) nome();
          break;
        }
        if (d !== (topo === 0x5b ? 0x5d : 0x7d)) falha();
        i++;
        pilha.pop();
      }
    }
  } catch (e) {
    if (e instanceof Falha) return e.message;
    throw e;
  }
}
