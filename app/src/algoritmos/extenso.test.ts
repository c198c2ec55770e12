import { expect, it } from "vitest";

import { reaisPorExtenso } from "./extenso";

it.each([
  [0, "zero real"],
  [1, "um centavo"],
  [50, "cinquenta centavos"],
  [100, "um real"],
  [101, "um real e um centavo"],
  [1_500, "quinze reais"],
  [10_000, "cem reais"],
  [10_100, "cento e um reais"],
  [25_000, "duzentos e cinquenta reais"],
  [99_999, "novecentos e noventa e nove reais e noventa e nove centavos"],
  [100_000, "mil reais"],
  [120_050, "mil e duzentos reais e cinquenta centavos"],
  [125_000, "mil, duzentos e cinquenta reais"],
  [100_500, "mil e cinco reais"],
  [2_100_000, "vinte e um mil reais"],
  [100_000_000, "um milhão de reais"],
  [200_000_000, "dois milhões de reais"],
  [100_000_500, "um milhão e cinco reais"],
  [123_456_789, "um milhão, duzentos e trinta e quatro mil, quinhentos e sessenta e sete reais e oitenta e nove centavos"],
  [100_100_000, "um milhão e mil reais"],
])("%i centavos: %s", (centavos, texto) => expect(reaisPorExtenso(centavos)).toBe(texto));
