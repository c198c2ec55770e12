// Phonetic key and weighted edit distance of Portuguese words typed in a hurry.

/** Two spellings that sound alike in Portuguese get the same key. */
export function chaveFonetica(palavra: string): string {
  return palavra
    .replace(/[cs]h/g, "x")
    .replace(/^h/, "")
    .replace(/qu(?=[ei])/g, "k")
    .replace(/gu(?=[ei])/g, "G") // a hard g, kept apart from the g that sounds like j
    .replace(/sc(?=[ei])/g, "s")
    .replace(/c(?=[ei])/g, "s")
    .replace(/c/g, "k")
    .replace(/x(?![aeiou])/g, "s")
    .replace(/q/g, "k")
    .replace(/z/g, "s")
    .replace(/g(?=[ei])/g, "j")
    .replace(/G/g, "g")
    .replace(/y/g, "i")
    .replace(/w/g, "v")
    .replace(/m(?=[pb])/g, "n")
    .replace(/l$/, "u")
    .replace(/(aum|am|ao)$/, "au")
    .replace(/(.)\1+/g, "$1");
}

const FILEIRAS = ["qwertyuiop", "asdfghjkl", "zxcvbnm"];

// Neighbours on a staggered keyboard: beside, the two above and the two below.
const VIZINHOS: ReadonlyMap<string, string> = (() => {
  const m = new Map<string, string>();
  FILEIRAS.forEach((fila, r) => {
    [...fila].forEach((c, i) => {
      const perto = [fila[i - 1], fila[i + 1], FILEIRAS[r - 1]?.[i], FILEIRAS[r - 1]?.[i + 1], FILEIRAS[r + 1]?.[i - 1], FILEIRAS[r + 1]?.[i]];
      m.set(c, perto.filter((x): x is string => !!x).join(""));
    });
  });
  return m;
})();

export const vizinhas = (a: string, b: string): boolean => VIZINHOS.get(a)?.includes(b) ?? false;

/** Letters a word may begin with when its first sound is written another way. */
export const ALTERNATIVAS_INICIAIS: Readonly<Record<string, string>> = {
  c: "skq", s: "czx", z: "s", x: "sc", k: "cq", q: "ck", g: "j", j: "g",
  i: "ye", y: "i", e: "i", o: "u", u: "ow", w: "vu", v: "w", h: "aeiou",
};

const VOGAIS = "aeiou";

/** Edit distance from the typed word to a known one, with the costs of common slips. */
export function distancia(de: string, para: string): number {
  const n = de.length;
  const m = para.length;
  const d: number[][] = Array.from({ length: n + 1 }, () => new Array<number>(m + 1).fill(0));
  const del = (i: number) => (i >= 2 && de[i - 1] === de[i - 2] ? 0.4 : 1);
  const ins = (j: number) => (j >= 2 && para[j - 1] === para[j - 2] ? 0.5 : 1);
  for (let i = 1; i <= n; i++) d[i]![0] = d[i - 1]![0]! + del(i);
  for (let j = 1; j <= m; j++) d[0]![j] = d[0]![j - 1]! + ins(j);
  for (let i = 1; i <= n; i++) {
    for (let j = 1; j <= m; j++) {
      const a = de[i - 1]!;
      const b = para[j - 1]!;
      const troca = a === b ? 0 : vizinhas(a, b) ? 0.6 : VOGAIS.includes(a) && VOGAIS.includes(b) ? 0.8 : 1;
      let v = Math.min(d[i - 1]![j]! + del(i), d[i]![j - 1]! + ins(j), d[i - 1]![j - 1]! + troca);
      if (i > 1 && j > 1 && a === para[j - 2] && de[i - 2] === b) v = Math.min(v, d[i - 2]![j - 2]! + 0.6);
      d[i]![j] = v;
    }
  }
  return d[n]![m]!;
}
