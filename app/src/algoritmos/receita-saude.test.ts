import { describe, expect, it } from "vitest";

import type { Profissional } from "../registros/tipos-config";
import type { Paciente, Pagamento } from "../registros/tipos-paciente";
import { type ArquivoRs, RS_MAIS_DE_MIL, RS_PERIODO, RS_SEM_CPF, rsauGerar } from "./receita-saude";

const CPF_PROF = "52998224725";
const CPF_PAC = "11144477735";
const CPF_RESP = "39053344705";
const prof: Profissional = { id: "pr1", nome: "Dra. Júlia Prado", cro: "CRO-SP 12.345", cpf: "529.982.247-25", cor: "#000" };

function paciente(campos: Partial<Paciente>, pagamentos: Pagamento[]): Paciente {
  return { id: "p1", nome: "Ana", cpf: CPF_PAC, nasc: "1990-05-10", plano: { pagamentos }, ...campos };
}
const pag = (g: Partial<Pagamento>): Pagamento => ({ id: "g1", valor: 200, data: "2026-03-10", forma: "Pix", prof: "pr1", ...g });

const pedido = (pacientes: Paciente[], de = "2026-03-01", ate = "2026-03-31") => ({
  prof, unicoProfissional: false, pacientes, de, ate, hoje: "2026-04-02", agoraMs: 1_700_000_000_000,
});
const arquivo = (r: ReturnType<typeof rsauGerar>): ArquivoRs => {
  if ("erro" in r) throw new Error(r.erro);
  return r;
};

describe("rsauGerar", () => {
  it("writes one CR LF line per payment in the Revenue's layout", () => {
    const r = arquivo(rsauGerar(pedido([paciente({}, [pag({ obs: "Canal; dente \"36\"\nsessão 1" })])])));
    expect(r.texto).toBe(
      `10/03/2026;R01.001.001;226;200,00;;Canal dente 36 sessao 1;PF;${CPF_PAC};${CPF_PAC};;;;;S;${CPF_PROF};CRO-SP 12.345\r\n`,
    );
    expect(r.nome).toBe("Receita Saude Julia 2026-03.csv");
    expect(r.marcas).toEqual([
      { paciente: "p1", pagamento: "g1", rs: { st: "lote", lote: "rs" + (1_700_000_000_000).toString(36), ger: "2026-04-02", pag: "paciente" } },
    ]);
  });

  it.each([
    ["a minor with a guardian: the guardian pays", { nasc: "2010-03-11", respNome: "Rui", respCpf: CPF_RESP }, {}, CPF_RESP],
    ["18 on the payment's day: the patient pays", { nasc: "2008-03-10", respNome: "Rui", respCpf: CPF_RESP }, {}, CPF_PAC],
    ["a minor without a guardian: the patient pays", { nasc: "2012-01-01" }, {}, CPF_PAC],
    ["an adult, but the payment names the guardian", { respCpf: CPF_RESP }, { pagador: "responsavel" }, CPF_RESP],
  ])("%s", (_, campos, g, pagador) => {
    const r = arquivo(rsauGerar(pedido([paciente(campos, [pag(g)])])));
    expect(r.texto.split(";")[7]).toBe(pagador);
    expect(r.texto.split(";")[8]).toBe(CPF_PAC);
  });

  it.each([
    ["a guardian payer without CPF", { nasc: "2015-01-01", respNome: "Rui" }, {}, ["CPF do responsável"]],
    ["a patient with a wrong CPF", { cpf: "111.444.777-36" }, {}, ["CPF do paciente inválido"]],
    ["a zero value", {}, { valor: 0 }, ["valor do pagamento"]],
  ])("lists %s as pending with what is missing", (_, campos, g, falta) => {
    const r = arquivo(rsauGerar(pedido([paciente(campos, [pag(g)])])));
    expect(r.texto).toBe("");
    expect(r.pendentes[0]!.falta).toEqual(falta);
  });

  it("lists a payment dated after today as pending", () => {
    const r = arquivo(rsauGerar({ ...pedido([paciente({}, [pag({ data: "2026-03-20" })])]), hoje: "2026-03-15" }));
    expect(r.pendentes[0]!.falta).toEqual(["data no futuro"]);
  });

  it("leaves out other professionals, other dates, Convênio and payments already in a batch", () => {
    const r = arquivo(
      rsauGerar(
        pedido([
          paciente({}, [
            pag({ id: "a", prof: "pr2" }),
            pag({ id: "b", data: "2026-04-01" }),
            pag({ id: "c", forma: "Convênio" }),
            pag({ id: "d", rs: { st: "lote" } }),
            pag({ id: "e", prof: undefined }),
            pag({ id: "f" }),
          ]),
        ]),
      ),
    );
    expect(r.marcas.map((m) => m.pagamento)).toEqual(["f"]);
    expect(r.pendentes).toEqual([]);
  });

  it("names a period that is not a whole month by its two dates", () => {
    const r = arquivo(rsauGerar(pedido([], "2026-03-05", "2026-03-31")));
    expect(r.nome).toBe("Receita Saude Julia 2026-03-05 a 2026-03-31.csv");
  });

  it.each([
    ["a professional without CPF", { ...pedido([]), prof: { ...prof, cpf: "" } }, RS_SEM_CPF],
    ["a period across two years", pedido([], "2025-12-01", "2026-01-31"), RS_PERIODO],
    ["a period that ends before it begins", pedido([], "2026-03-31", "2026-03-01"), RS_PERIODO],
    [
      "more than 1000 receipts",
      pedido(Array.from({ length: 1001 }, (_, i) => paciente({ id: "p" + i }, [pag({})]))),
      RS_MAIS_DE_MIL,
    ],
  ])("refuses %s", (_, p, erro) => expect(rsauGerar(p)).toEqual({ erro }));
});
