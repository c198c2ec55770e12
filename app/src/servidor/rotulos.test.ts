import { describe, expect, it } from "vitest";

import { ROTULO_ENCAMINHAR, ROTULO_FORMULARIO, SUFIXO_CABECALHO, SUFIXO_ENVIO, SUFIXO_PACOTE, SUFIXO_RESPOSTA } from "./rotulos";

describe("rótulos dos links seguros", () => {
  const bytes = (t: string) => Array.from(new TextEncoder().encode(t));

  it("os dos formulários têm os bytes do programa", () => {
    expect(bytes(ROTULO_FORMULARIO)).toEqual(bytes("tavik-form-v1|"));
    expect(bytes(ROTULO_FORMULARIO)).toHaveLength(14);
    expect(bytes(SUFIXO_PACOTE)).toEqual(bytes("|pacote"));
    expect(bytes(SUFIXO_PACOTE)).toHaveLength(7);
    expect(bytes(SUFIXO_RESPOSTA)).toEqual(bytes("|resposta"));
    expect(bytes(SUFIXO_RESPOSTA)).toHaveLength(9);
  });

  it("têm os bytes do programa", () => {
    expect(bytes(ROTULO_ENCAMINHAR)).toEqual(bytes("tavik-enc-v1|"));
    expect(new TextEncoder().encode(ROTULO_ENCAMINHAR).length).toBe(13);
    expect(new TextEncoder().encode(SUFIXO_CABECALHO)).toEqual(new TextEncoder().encode("|cabecalho"));
    expect(new TextEncoder().encode(SUFIXO_CABECALHO).length).toBe(10);
    expect(new TextEncoder().encode(SUFIXO_ENVIO)).toEqual(new TextEncoder().encode("|envio"));
    expect(new TextEncoder().encode(SUFIXO_ENVIO).length).toBe(6);
  });
});
