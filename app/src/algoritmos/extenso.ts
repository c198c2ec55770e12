// An amount of money in words, as a Brazilian receipt writes it beside the figures.

const UNIDADES = [
  "zero", "um", "dois", "três", "quatro", "cinco", "seis", "sete", "oito", "nove", "dez",
  "onze", "doze", "treze", "quatorze", "quinze", "dezesseis", "dezessete", "dezoito", "dezenove",
];
const DEZENAS = ["", "", "vinte", "trinta", "quarenta", "cinquenta", "sessenta", "setenta", "oitenta", "noventa"];
const CENTENAS = ["", "cento", "duzentos", "trezentos", "quatrocentos", "quinhentos", "seiscentos", "setecentos", "oitocentos", "novecentos"];
// each group of three digits, from the thousands up: its name for one and for more
const ESCALAS: readonly (readonly [string, string])[] = [["mil", "mil"], ["milhão", "milhões"], ["bilhão", "bilhões"]];

/** 1 to 999 in words. */
function ate999(n: number): string {
  if (n === 100) return "cem";
  const partes: string[] = [];
  if (n >= 100) partes.push(CENTENAS[Math.floor(n / 100)]!);
  const resto = n % 100;
  if (resto >= 20) partes.push(DEZENAS[Math.floor(resto / 10)]! + (resto % 10 ? ` e ${UNIDADES[resto % 10]}` : ""));
  else if (resto) partes.push(UNIDADES[resto]!);
  return partes.join(" e ");
}

/** A whole number of up to twelve digits in words ("mil e duzentos", "um milhão, duzentos mil e cinco"). */
function inteiro(n: number): string {
  if (n === 0) return UNIDADES[0]!;
  const grupos: number[] = [];
  for (let x = n; x > 0; x = Math.floor(x / 1000)) grupos.push(x % 1000);
  const ditos: { texto: string; valor: number }[] = [];
  for (let i = grupos.length - 1; i >= 0; i--) {
    const g = grupos[i]!;
    if (!g) continue;
    const escala = i === 0 ? "" : ESCALAS[i - 1]![g === 1 ? 0 : 1];
    // a thousand alone is "mil", never "um mil"
    const texto = i === 1 && g === 1 ? "mil" : escala ? `${ate999(g)} ${escala}` : ate999(g);
    ditos.push({ texto, valor: g });
  }
  // the last group joins with "e" when it is below a hundred or whole hundreds; the others with a comma
  return ditos
    .map((d, i) => (i === 0 ? d.texto : (i === ditos.length - 1 && (d.valor < 100 || d.valor % 100 === 0) ? " e " : ", ") + d.texto))
    .join("");
}

/** An amount in centavos in words: "mil e duzentos reais e cinquenta centavos", "um milhão de reais". */
export function reaisPorExtenso(centavos: number): string {
  const total = Math.round(Math.abs(centavos));
  const r = Math.floor(total / 100);
  const c = total % 100;
  const partes: string[] = [];
  if (r) {
    // whole millions and up take "de": "dois milhões de reais"
    const de = r >= 1_000_000 && r % 1_000_000 === 0 ? " de" : "";
    partes.push(`${inteiro(r)}${de} ${r === 1 ? "real" : "reais"}`);
  }
  if (c) partes.push(`${inteiro(c)} ${c === 1 ? "centavo" : "centavos"}`);
  return partes.length ? partes.join(" e ") : "zero real";
}
