import { describe, expect, it } from "vitest";

import { criarCelApi } from "./api";
import { lojaNaMemoria } from "./apoio-teste";
import { chaveDoAparelho, Cofre } from "./cofre";
import { campoDe, comCampos, DadosCelular } from "./dados";
import { guardarChaveClinica } from "./juntar";
import { aleatorio } from "./pin";
import { aplicarDeFora } from "./sinc/estado";
import { mudVazia } from "./sinc/metadados";

const COMP = "celular00000000000000001";
const OUTRO = "desktop00000000000000002";
const api = criarCelApi({ fetch: () => Promise.reject(new TypeError("sem rede")), origem: "http://x", conta: () => ({ comp: COMP, nomeAp: "Celular" }), saiu: async () => {} });

async function montar() {
  const loja = lojaNaMemoria();
  const cofre = new Cofre(loja, await chaveDoAparelho(aleatorio(32)));
  return { loja, cofre };
}

// 2024-12-12 10:40 in São Paulo
const AGORA = Date.UTC(2024, 11, 12, 13, 40);

describe("campos de um paciente", () => {
  it.each([
    ['{"nome":"Ana","saldo":0.10,"tel":"1"}', { tel: "2" }, undefined, '{"nome":"Ana","registro":[{"c":"Telefone","de":"1","para":"2","t":"2024-12-12T10:40"}],"saldo":0.10,"tel":"2"}'],
    ['{"z":1e2,"nome":"Ana"}', { nome: "Ana", tel: "9" }, "Bia", '{"nome":"Ana","registro":[{"c":"Telefone","de":"","para":"9","quem":"Bia","t":"2024-12-12T10:40"}],"tel":"9","z":1e2}'],
    ['{"nome":"Ana","registro":[{"t":1.50}]}', { nome: "Ana <B>", tel: "" }, undefined, '{"nome":"Ana <B>","registro":[{"t":1.50},{"c":"Nome","de":"Ana","para":"Ana <B>","t":"2024-12-12T10:40"}]}'],
    ['{"nome":"Ana","tel":"1"}', { nome: "Ana", tel: "1" }, undefined, '{"nome":"Ana","tel":"1"}'],
  ])("%s com %j", (r, campos, quem, esperado) => {
    expect(comCampos(r, campos, AGORA, quem)).toBe(esperado);
    for (const [c, v] of Object.entries(campos)) expect(campoDe(esperado, c)).toBe(v);
  });

  it("um registro que não é objeto não se edita", () => {
    for (const r of ["[1]", "", '{"a":', "null"]) expect(comCampos(r, { a: "b" }, AGORA)).toBeUndefined();
    expect(campoDe(undefined, "nome")).toBe("");
    expect(campoDe('{"nome":3}', "nome")).toBe("");
  });
});

describe("DadosCelular", () => {
  it("sem a chave da clínica não há dados", async () => {
    const { cofre } = await montar();
    expect(await DadosCelular.abrir(api, cofre, COMP)).toBeUndefined();
  });

  it("edita, enfileira e guarda selado; aberto de novo, continua igual", async () => {
    const { loja, cofre } = await montar();
    await guardarChaveClinica(cofre, aleatorio(32));
    const d = (await DadosCelular.abrir(api, cofre, COMP, () => AGORA))!;
    const chegou = (id: string, v: string, n: number) => ({ ...mudVazia(), k: "patients", id, v, h: `${1734000000000 + n}000000${OUTRO}`, n: 1, b: `${1734000000000 + n}000000${OUTRO}` });
    aplicarDeFora(d.meios.estado, [chegou("p2", '{"nome":"Bruno","saldo":0.10}', 10), chegou("p1", '{"nome":"Ana"}', 11), chegou("p3", '{"nome":"Álvaro"}', 12)], false);
    expect(d.pacientes().map((p) => p.nome)).toEqual(["Álvaro", "Ana", "Bruno"]);

    await d.editarPaciente("p2", { nome: "Bruno Reis", tel: "11 98888-7777" });
    expect(d.registro("patients", "p2")).toBe(
      '{"nome":"Bruno Reis","registro":[{"c":"Nome","de":"Bruno","para":"Bruno Reis","t":"2024-12-12T10:40"},{"c":"Telefone","de":"","para":"11 98888-7777","t":"2024-12-12T10:40"}],"saldo":0.10,"tel":"11 98888-7777"}',
    );
    expect(d.pacientes().map((p) => p.nome)).toEqual(["Álvaro", "Ana", "Bruno Reis"]);
    const mud = d.meios.estado.fila.get("patients/p2")!;
    expect([...mud.p.keys()].sort()).toEqual([".nome", ".registro", ".tel"]);
    expect(await loja.ler("meta")).toEqual({ pend: 1 });

    const bruto = JSON.stringify(loja.mapa.get("dados"));
    expect(bruto).not.toMatch(/Bruno|98888/);
    const deNovo = (await DadosCelular.abrir(api, cofre, COMP))!;
    expect(deNovo.registro("patients", "p2")).toBe(d.registro("patients", "p2"));
    expect(deNovo.meios.estado.fila.get("patients/p2")).toEqual(mud);
    await expect(deNovo.editarPaciente("p9", { tel: "1" })).rejects.toThrow("não está mais neste celular");

    // the phone leaves the account: what a cycle still running saves does not come back after the wipe
    deNovo.desligar();
    loja.mapa.clear();
    await deNovo.editarPaciente("p1", { tel: "2" });
    await deNovo.meios.cache.gravar("b:" + "a".repeat(64), new Uint8Array([1]));
    expect([...loja.mapa.keys()]).toEqual([]);
  });
});
