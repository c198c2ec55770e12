import { describe, expect, it } from "vitest";

import { medidaMelhorFora, motorDoDitado } from "./escolha";

describe("motorDoDitado", () => {
  it.each([
    [true, false, null, "nativo"],
    [true, true, null, "nativo"], // not measured yet: the program's engine
    [true, true, "0", "nativo"],
    [true, true, "1", "janela"], // measured faster in the window
    [true, false, "1", "nativo"], // the window's model is not open here
    [false, true, null, "janela"],
    [false, false, "1", undefined],
  ] as const)("nativo %s, janela %s, medida %s → %s", (n, j, m, r) => expect(motorDoDitado(n, j, m)).toBe(r));
});

describe("medidaMelhorFora", () => {
  it.each([
    [0.5, 5000, 12, "1"], // 0.42 s per second against 0.5
    [0.3, 5000, 12, "0"],
    [0.5, 6000, 12, "0"], // a tie keeps the program's engine
    [0.5, 100, 0, "0"],
  ] as const)("nativo %f s/s, janela %i ms de %i s → %s", (n, ms, s, r) => expect(medidaMelhorFora(n, ms, s)).toBe(r));
});
