import { describe, expect, it } from "vitest";

import {
  aposLigar,
  comSenhaNova,
  dataHora,
  fraseApagarConfere,
  lerEstadoNuvem,
  linhasDoEstado,
  passoInicial,
  senhaConfere,
  TENTATIVAS_ANTIGA,
  textoComparacao,
  type PassoLigar,
  type RespostaLigar,
} from "./copia-nuvem";

const ONTEM = "2026-03-01T12:30:00Z";
const on = { disponivel: true, conta: true, ligada: true };

describe("the status lines", () => {
  it.each([
    ["no service address", {}, [["info", "A cópia na nuvem não está disponível neste computador."]]],
    ["no account", { disponivel: true, ligada: true }, [["info", "Entre na sua conta do Tavik para usar a cópia na nuvem."]]],
    ["a station", { ...on, estacao: true, erro: "x" }, [["info", expect.stringContaining("estação")]]],
    ["off, with a version from before", { ...on, ligada: false, ultima: ONTEM }, [["info", "A cópia na nuvem está desligada neste computador."], ["info", `Última cópia na nuvem: ${dataHora(ONTEM)}`]]],
    [
      "running, in percent of its phase",
      { ...on, rodando: true, progresso: { fase: "Enviando", feito: 2, total: 3 } },
      [["andamento", "Fazendo a cópia na nuvem (enviando): 66%"]],
    ],
    ["running before it knows the total", { ...on, rodando: true, progresso: { fase: "Conferindo", feito: 0, total: 0 } }, [["andamento", "Fazendo a cópia na nuvem (conferindo)"]]],
    ["paused by another base", { ...on, parada: "Outro computador faz a cópia.", ultima: ONTEM }, [["erro", "Outro computador faz a cópia."], ["info", `Última cópia na nuvem: ${dataHora(ONTEM)}`]]],
    ["failed", { ...on, erro: "sem internet", ultima: ONTEM }, [["erro", "A última tentativa não deu certo: sem internet"], ["info", `Última cópia na nuvem: ${dataHora(ONTEM)}`]]],
    ["late", { ...on, atrasada: true, ultima: ONTEM }, [["aviso", expect.stringContaining("mais de dois dias")], ["info", expect.stringContaining("Última cópia")]]],
    ["late, never made", { ...on, atrasada: true }, [["aviso", "A cópia na nuvem ainda não deu certo nenhuma vez."]]],
    ["all well", { ...on, ultima: ONTEM, conferida: ONTEM }, [["ok", `Última cópia na nuvem: ${dataHora(ONTEM)}`]]],
    ["a time that does not read is not shown", { ...on, ultima: "ontem" }, []],
  ])("%s", (_caso, resposta, linhas) => {
    expect(linhasDoEstado(lerEstadoNuvem(resposta)).map((l) => [l.tom, l.texto])).toEqual(linhas);
  });

  it("reads the program's reply, and nothing of a wrong type", () => {
    const e = lerEstadoNuvem({ ...on, sensores: ["SOPRO", 3, "NanoPix"], progresso: { fase: 1, feito: "2" }, semSensores: "sim" });
    expect(e.sensores).toEqual(["SOPRO", "NanoPix"]);
    expect(e.progresso).toEqual({ fase: "", feito: 0, total: 0 });
    expect(e.semSensores).toBe(false);
    expect(lerEstadoNuvem(null).ligada).toBe(false);
  });
});

describe("turning the backup on, step by step", () => {
  const recusa = (status: number, corpo: object, texto = String((corpo as { erro?: string }).erro ?? "")): RespostaLigar => ({ ok: false, status, corpo: corpo as never, texto });
  const comparacao = { aqui: { pacientes: 3, mudou: Date.parse(ONTEM), tem: true }, nuvem: { pacientes: 5, mudou: Date.parse(ONTEM), tem: true } };

  it("shows the new recovery key once turned on, and none on a later computer", () => {
    expect(aposLigar(passoInicial(), { ok: true, corpo: { ok: true, recuperacao: "ABCD-EFGH-JKMN-PQRS-TVWX-YZ23" } }, false)).toMatchObject({
      fase: "ligada",
      recuperacao: "ABCD-EFGH-JKMN-PQRS-TVWX-YZ23",
    });
    expect(aposLigar(passoInicial(), { ok: true, corpo: { ok: true, recuperacao: "" } }, false).recuperacao).toBe("");
  });

  it("asks for the older password on another password, and stops after five wrong ones", () => {
    const diferente = recusa(409, { erro: "senha-diferente", codigo: "senha-diferente" });
    let p: PassoLigar = aposLigar(passoInicial(), diferente, false);
    expect(p).toMatchObject({ fase: "antiga", tentativas: 0, erro: "" });
    for (let i = 1; i < TENTATIVAS_ANTIGA; i++) {
      p = aposLigar(p, diferente, true);
      expect(p).toMatchObject({ fase: "antiga", tentativas: i, erro: expect.stringContaining("também não abre") });
    }
    p = aposLigar(p, diferente, true);
    expect(p).toMatchObject({ fase: "esgotado", tentativas: TENTATIVAS_ANTIGA });
    // the right older password ends it
    expect(aposLigar({ ...p, fase: "antiga", tentativas: 2 }, { ok: true, corpo: { ok: true } }, true).fase).toBe("ligada");
  });

  it.each([
    ["another computer makes the copy: asks to take over", recusa(409, { erro: "outro-base", codigo: "outro-base", baseNome: "RECEPCAO-1", comparacao }), { fase: "assumir", baseNome: "RECEPCAO-1", erro: "" }],
    ["this computer is behind: explains, with the comparison", recusa(409, { erro: "Os dados da nuvem são mais novos.", codigo: "desatualizado", comparacao }), { fase: "desatualizado", erro: "Os dados da nuvem são mais novos." }],
    ["a weak password stays on the form", recusa(400, { erro: "Essa senha é comum demais." }), { fase: "senha", erro: "Essa senha é comum demais." }],
    ["a failure after the key file went up still shows its recovery key", recusa(500, { erro: "disco cheio", recuperacao: "ABCD-EFGH-JKMN-PQRS-TVWX-YZ23" }), { fase: "senha", erro: "disco cheio", recuperacao: "ABCD-EFGH-JKMN-PQRS-TVWX-YZ23" }],
  ])("%s", (_caso, r, esperado) => {
    const p = aposLigar(passoInicial(), r, false);
    expect(p).toMatchObject(esperado);
    if (p.fase === "assumir" || p.fase === "desatualizado") expect(p.comparacao).toBe(`Neste computador: 3 pacientes, salvos em ${dataHora(ONTEM)}. Na nuvem: 5 pacientes, salvos em ${dataHora(ONTEM)}.`);
  });

  it("keeps a recovery key already shown when a later step is refused", () => {
    const p = aposLigar({ ...passoInicial(), recuperacao: "ABCD-EFGH-JKMN-PQRS-TVWX-YZ23" }, recusa(503, { erro: "Sem conexão", semRede: true }), false);
    expect(p.recuperacao).toBe("ABCD-EFGH-JKMN-PQRS-TVWX-YZ23");
  });

  it("words a comparison with an empty side", () => {
    expect(textoComparacao({ aqui: { pacientes: 1, mudou: 0, tem: true }, nuvem: { tem: false } })).toBe("Neste computador: 1 paciente. Na nuvem: nenhum dado.");
    expect(textoComparacao(undefined)).toBe("");
  });
});

describe("the wipe's phrase", () => {
  it.each([
    ["apagar a cópia da clínica", true],
    ["  Apagar  A CÓPIA da\tclínica ", true],
    ["apagar a copia da clinica", false],
    ["apagar a cópia", false],
    ["", false],
  ])("%j → %s", (frase, aceita) => expect(fraseApagarConfere(frase)).toBe(aceita));
});

describe("the security password's summary", () => {
  it("opens with the password only, with new salts on every change", async () => {
    const a = await comSenhaNova({ acessos: {} }, "três palavras soltas");
    expect(a.senha?.it).toBe(210_000);
    expect(a.copia?.it).toBe(600_000);
    expect(a.acessos).toEqual({});
    expect(await senhaConfere(a, "três palavras soltas")).toBe(true);
    expect(await senhaConfere(a, "Três palavras soltas")).toBe(false);
    expect(await senhaConfere({}, "três palavras soltas")).toBe(false);
    const b = await comSenhaNova(a, "três palavras soltas");
    expect(b.senha?.s).not.toBe(a.senha?.s);
    expect(b.copia?.s).not.toBe(a.copia?.s);
  });
});
