import { readFileSync } from "node:fs";
import { join } from "node:path";

import { describe, expect, it } from "vitest";

import * as rotulos from "./rotulos";
import {
  ACOL_CONVITE,
  ACOL_ITEM,
  ACOL_PEDIDO,
  AG_BILHETE,
  AG_ENVIO,
  AG_SELO,
  gagendaKid,
  gagendaSelo,
  ROTULO_ENCAMINHAR,
  ROTULO_ENVIO,
  ROTULO_ENVIO_PROVA,
  REL_COLEGA,
  ROTULO_FORMULARIO,
  SUFIXO_CABECALHO,
  SUFIXO_ENVIO,
  SUFIXO_PACOTE,
  SUFIXO_RESPOSTA,
} from "./rotulos";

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

  it("os do relatório por link e da Área do colega têm os bytes do colega", () => {
    expect(bytes(REL_COLEGA)).toEqual(bytes("tavik-contrarref-v"));
    expect(bytes(REL_COLEGA)).toHaveLength(18);
    expect(bytes(ACOL_PEDIDO)).toEqual(bytes("tavik-acol-pedido-v1"));
    expect(bytes(ACOL_PEDIDO)).toHaveLength(20);
    expect(bytes(ACOL_ITEM)).toEqual(bytes("tavik-acol-item-v1"));
    expect(bytes(ACOL_ITEM)).toHaveLength(18);
    expect(bytes(ACOL_CONVITE)).toEqual(bytes("tavik-acol-convite-v1"));
    expect(bytes(ACOL_CONVITE)).toHaveLength(21);
  });

  it("os do envio de exames têm os bytes do programa", () => {
    expect(bytes(ROTULO_ENVIO)).toEqual(bytes("tavik-envio-v1|"));
    expect(bytes(ROTULO_ENVIO)).toHaveLength(15);
    expect(bytes(ROTULO_ENVIO_PROVA)).toEqual(bytes("tavik-envio-prova|"));
    expect(bytes(ROTULO_ENVIO_PROVA)).toHaveLength(18);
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

describe("rótulos do serviço de agenda", () => {
  const bytes = (s: string) => Array.from(new TextEncoder().encode(s));
  it("têm os bytes exatos do programa", () => {
    expect(bytes(gagendaKid)).toEqual([
      0x74, 0x61, 0x76, 0x69, 0x6b, 0x2d, 0x67, 0x61, 0x67, 0x65, 0x6e, 0x64, 0x61, 0x2d, 0x6b, 0x69, 0x64,
    ]);
    expect(bytes(gagendaSelo)).toEqual([0x74, 0x61, 0x76, 0x69, 0x6b, 0x2d, 0x67, 0x61, 0x67, 0x65, 0x6e, 0x64, 0x61]);
  });

  it("os do link de agendamento são três, um por uso, com os bytes do colega", () => {
    expect(bytes(AG_SELO)).toEqual(bytes("tavik-agenda-selo-v1"));
    expect(bytes(AG_BILHETE)).toEqual(bytes("tavik-agenda-bilhete-v1"));
    expect(bytes(AG_ENVIO)).toEqual(bytes("tavik-agenda-envio-v1"));
    expect(new Set([AG_SELO, AG_BILHETE, AG_ENVIO]).size).toBe(3);
  });
});

describe("cada rótulo tem os bytes do cabeçalho do programa", () => {
  // the program's definitions, read from its header: name to text
  const cabecalho = readFileSync(join(__dirname, "../../../cloud/rotulos.hpp"), "utf8");
  const doPrograma = new Map([...cabecalho.matchAll(/inline constexpr std::string_view (\w+) = "([^"]*)";/g)].map((m) => [m[1], m[2]]));
  const nomes: Record<string, string> = {
    ROTULO_ENCAMINHAR: "encaminhar",
    SUFIXO_CABECALHO: "encCabecalho",
    SUFIXO_ENVIO: "encEnvio",
    ROTULO_FORMULARIO: "formulario",
    SUFIXO_PACOTE: "formPacote",
    SUFIXO_RESPOSTA: "formResposta",
    ROTULO_FORM_PROVA: "formProva",
    ROTULO_ENVIO: "envio",
    ROTULO_ENVIO_PROVA: "envioProva",
    AG_SELO: "agSelo",
    AG_BILHETE: "agBilhete",
    AG_ENVIO: "agEnvio",
    REL_COLEGA: "relColega",
    ACOL_PEDIDO: "acolPedido",
    ACOL_ITEM: "acolItem",
    ACOL_CONVITE: "acolConvite",
    MAGICA: "magica",
    SAL_HKDF: "salHKDF",
    SUB_CIFRA: "cifra",
    SUB_NOME: "nome",
    SUB_CORTE: "gear",
    SUB_PROVA: "prova",
  };
  const bytes = (s: string) => Array.from(new TextEncoder().encode(s));

  it.each(Object.entries(rotulos))("%s", (nome, valor) => {
    const noPrograma = doPrograma.get(nomes[nome] ?? nome);
    expect(noPrograma, `${nome} não está em cloud/rotulos.hpp`).toBeDefined();
    expect(bytes(valor)).toEqual(bytes(noPrograma!));
  });

  it("os do celular são distintos entre si", () => {
    const celular = [rotulos.pinSal, rotulos.pinKEK, rotulos.pinEmbrulho, rotulos.pinEmbrulhoV1, rotulos.bioKEK, rotulos.celularEntrada];
    expect(new Set(celular).size).toBe(celular.length);
  });
});
