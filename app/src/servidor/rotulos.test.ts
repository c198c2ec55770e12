import { describe, expect, it } from "vitest";

import { ROTULO_ENCAMINHAR, SUFIXO_CABECALHO, SUFIXO_ENVIO } from "./rotulos";

describe("rótulos dos links seguros", () => {
  it("têm os bytes do programa", () => {
    const bytes = (t: string) => Array.from(new TextEncoder().encode(t));
    expect(bytes(ROTULO_ENCAMINHAR)).toEqual(bytes("tavik-enc-v1|"));
    expect(new TextEncoder().encode(ROTULO_ENCAMINHAR).length).toBe(13);
    expect(new TextEncoder().encode(SUFIXO_CABECALHO)).toEqual(new TextEncoder().encode("|cabecalho"));
    expect(new TextEncoder().encode(SUFIXO_CABECALHO).length).toBe(10);
    expect(new TextEncoder().encode(SUFIXO_ENVIO)).toEqual(new TextEncoder().encode("|envio"));
    expect(new TextEncoder().encode(SUFIXO_ENVIO).length).toBe(6);
  });
});
