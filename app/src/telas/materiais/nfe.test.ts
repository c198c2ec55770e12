import { DOMParser } from "@xmldom/xmldom";
import { describe, expect, it } from "vitest";

import type { Financeiro } from "../../registros/tipos-fin";
import type { MatForn, MatItem, MatMov, Material } from "../../registros/tipos-mat";
import { calcularEstoque, desfazerMov, lotesEmUso } from "./estoque";
import { registrosDaCompra, notaJaLancada, type LinhaCompra } from "./compra";
import {
  casarProduto, categoriaDoNome, lerNfe, linhasDoProduto, NAO_E_XML, nomeDaNota, SEM_ITENS, SEM_NFE, unidadeDaNota, type NotaNfe,
} from "./nfe";

// Chromium's DOMParser in the page; here a standards parser that refuses what is not XML.
function analisar(texto: string): Document | null {
  let ruim = false;
  const recusar = () => void (ruim = true);
  const doc = new DOMParser({ errorHandler: { warning: () => undefined, error: recusar, fatalError: recusar } }).parseFromString(texto, "text/xml");
  return ruim || !doc.documentElement ? null : (doc as unknown as Document);
}

const CNPJ = "12.345.678/0001-95";
const det = (n: number, prod: string) => `<det nItem="${n}"><prod>${prod}</prod><imposto/></det>`;
const NOTA = `<?xml version="1.0" encoding="UTF-8"?>
<nfeProc xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00"><NFe><infNFe Id="NFe35261212345678000195550010000012341000012345" versao="4.00">
  <ide><nNF>1234</nNF><dhEmi>2026-12-10T09:30:00-03:00</dhEmi></ide>
  <emit><CNPJ>12345678000195</CNPJ><xNome>DENTAL SUL COMERCIO LTDA</xNome><xFant>Dental Sul</xFant><enderEmit><fone>1133334444</fone></enderEmit></emit>
  ${det(1, "<cProd>LK25</cProd><cEAN>7891234567895</cEAN><xProd>Lima K 25 mm</xProd><uCom>CX</uCom><qCom>2.0000</qCom><vUnCom>90.00</vUnCom><vProd>180.00</vProd>" +
    "<rastro><nLote>L1</nLote><qLote>1.000</qLote><dVal>2027-03-31</dVal></rastro><rastro><nLote>L2</nLote><qLote>1.000</qLote><dVal>2028-01-31</dVal></rastro>")}
  ${det(2, "<cProd>HP25</cProd><cEAN>SEM GTIN</cEAN><xProd>Hipoclorito 2,5%</xProd><uCom>FR</uCom><qCom>3</qCom><vUnCom>12.5000</vUnCom><vProd>37.50</vProd>")}
  ${det(3, "<cProd>GT</cProd><cEAN></cEAN><xProd>CONE DE GUTA PERCHA 25</xProd><uCom>CX</uCom><qCom>1</qCom><vUnCom>42.00</vUnCom><vProd>42.00</vProd>")}
  ${det(4, "<cProd>X</cProd><xProd></xProd><qCom>1</qCom>")}
  ${det(5, "<cProd>Y</cProd><xProd>Brinde</xProd><qCom>0</qCom>")}
  <total><ICMSTot><vProd>259.50</vProd><vNF>259.50</vNF></ICMSTot></total>
  <cobr><dup><nDup>001</nDup><dVenc>2027-01-10</dVenc><vDup>86.50</vDup></dup><dup><nDup>002</nDup><dVenc>2027-02-10</dVenc><vDup>86.50</vDup></dup><dup><nDup>003</nDup><dVenc>2027-03-10</dVenc><vDup>86.50</vDup></dup></cobr>
</infNFe></NFe><protNFe/></nfeProc>`;

describe("NF-e", () => {
  it("reads an nfeProc in the NF-e namespace: key, number, date, supplier, products with batches, instalments", () => {
    const n = lerNfe(analisar(NOTA)) as NotaNfe;
    expect(n).toMatchObject({
      chave: "35261212345678000195550010000012341000012345", num: "1234", emissao: "2026-12-10", total: 259.5,
      forn: { nome: "Dental Sul", doc: "12345678000195", tel: "1133334444" },
      dups: [{ n: "001", venc: "2027-01-10", valor: 86.5 }, { n: "002", venc: "2027-02-10", valor: 86.5 }, { n: "003", venc: "2027-03-10", valor: 86.5 }],
    });
    expect(n.produtos.map((p) => [p.cod, p.ean, p.nome, p.un, p.q, p.vUn, p.lotes])).toEqual([
      ["LK25", "7891234567895", "Lima K 25 mm", "CX", 2, 90, [{ lote: "L1", q: 1, val: "2027-03-31" }, { lote: "L2", q: 1, val: "2028-01-31" }]],
      ["HP25", "", "Hipoclorito 2,5%", "FR", 3, 12.5, []],
      ["GT", "", "CONE DE GUTA PERCHA 25", "CX", 1, 42, []],
    ]);
  });

  it.each([
    ["a bare NFe with dEmi, CPF and xNome", `<NFe><infNFe Id="NFe999"><ide><nNF>7</nNF><dEmi>2009-05-04</dEmi></ide><emit><CPF>123.456.789-09</CPF><xNome>Ana</xNome></emit>${det(1, "<xProd>Gaze</xProd><qCom>5</qCom><vUnCom>1</vUnCom>")}</infNFe></NFe>`,
      { chave: "999", num: "7", emissao: "2009-05-04", forn: { nome: "Ana", doc: "12345678909", tel: "" }, dups: [] }],
    ["a text file", "Nota fiscal 1234, valor R$ 259,50", { erro: NAO_E_XML }],
    ["XML without infNFe", `<?xml version="1.0"?><pedido><det/></pedido>`, { erro: SEM_NFE }],
    ["infNFe without det", `<NFe xmlns="http://www.portalfiscal.inf.br/nfe"><infNFe Id="NFe1"><ide><nNF>1</nNF></ide></infNFe></NFe>`, { erro: SEM_ITENS }],
  ])("%s", (_n, xml, esperado) => {
    expect(lerNfe(analisar(xml))).toMatchObject(esperado);
  });

  it("matches by the supplier's code, then EAN, then name; 2 boxes of 50 enter 100 units at a fiftieth of the price", () => {
    const itens: MatItem[] = [
      { id: "m1", tipo: "item", nome: "Lima K #25", un: "un", nf: { "12345678000195|LK25": 50 } },
      { id: "m2", tipo: "item", nome: "Outra", un: "un", ean: "7891234567895" },
      { id: "m3", tipo: "item", nome: "Hipoclorito 2,5 %", un: "frasco" },
      { id: "m4", tipo: "item", nome: "hipoclorito  2,5%", un: "frasco" },
    ];
    const [lk, hp, gt] = (lerNfe(analisar(NOTA)) as NotaNfe).produtos;
    expect(casarProduto(lk!, itens, CNPJ)).toEqual({ item: itens[0], fator: 50 });
    expect(casarProduto(lk!, itens, "99999999000199")).toEqual({ item: itens[1], fator: 1 });
    expect(casarProduto(hp!, itens, CNPJ)).toEqual({ item: itens[3], fator: 1 });
    expect(casarProduto(gt!, itens, CNPJ)).toEqual({ item: undefined, fator: 1 });
    expect(linhasDoProduto({ ...lk!, lotes: [] }, 50)).toEqual([{ q: 100, lote: "", val: "", custo: 1.8 }]);
    expect(linhasDoProduto(lk!, 50)).toEqual([{ q: 50, lote: "L1", val: "2027-03-31", custo: 1.8 }, { q: 50, lote: "L2", val: "2028-01-31", custo: 1.8 }]);
    expect([nomeDaNota(gt!.nome), unidadeDaNota("CX"), unidadeDaNota("Fr"), categoriaDoNome(gt!.nome), categoriaDoNome("Hipoclorito 2,5%")])
      .toEqual(["Cone de Guta Percha 25", "caixa", "frasco", "Obturação", "Irrigação"]);
  });

  it("saves supplier, new items, the entry and one unpaid expense per instalment; undo removes them; the same key is flagged", () => {
    const nota = lerNfe(analisar(NOTA)) as NotaNfe;
    const mats: Record<string, Material> = { m1: { id: "m1", tipo: "item", nome: "Lima K #25", un: "un", custo: 2, nf: { "12345678000195|LK25": 50 } } };
    const linhas: LinhaCompra[] = nota.produtos.flatMap((p) => {
      const { item, fator } = casarProduto(p, Object.values(mats) as MatItem[], nota.forn.doc);
      const novo = item ? undefined : { chave: p.cod, nome: nomeDaNota(p.nome), un: unidadeDaNota(p.un), cat: categoriaDoNome(p.nome) };
      return linhasDoProduto(p, fator).map((l) => ({ ...l, m: item?.id, novo, cod: p.cod, ean: p.ean, fator }));
    });
    const compra = { data: "2026-12-14", forn: { nome: nota.forn.nome, cnpj: nota.forn.doc, tel: nota.forn.tel }, nf: { chave: nota.chave, num: nota.num, total: nota.total }, linhas, despesa: "dups" as const, dups: nota.dups };
    let seq = 0;
    const r = registrosDaCompra(mats, compra, 1_800_000_000_000, true, () => (seq++ % 97) / 97);
    for (const x of r.mat) mats[x.id] = x;
    const forn = r.mat.find((x): x is MatForn => x.tipo === "forn")!;
    expect(forn).toMatchObject({ nome: "Dental Sul", cnpj: "12345678000195", tel: "1133334444" });
    const itens = r.mat.filter((x): x is MatItem => x.tipo === "item");
    expect(itens.map((i) => [i.nome, i.un, i.cat, i.custo, i.ean ?? "", i.forn])).toEqual([
      ["Lima K #25", "un", undefined, 1.8, "7891234567895", forn.id],
      ["Hipoclorito 2,5%", "frasco", "Irrigação", 12.5, "", forn.id],
      ["Cone de Guta Percha 25", "caixa", "Obturação", 42, "", forn.id],
    ]);
    expect(itens[1]!.nf).toEqual({ "12345678000195|HP25": 1 });
    expect(lotesEmUso(calcularEstoque(mats), "m1").map((l) => [l.lote, l.q, l.val])).toEqual([["L1", 50_000, "2027-03-31"], ["L2", 50_000, "2028-01-31"]]);
    expect(r.mov).toMatchObject({ k: "entrada", forn: forn.id, nf: { chave: nota.chave, num: "1234", cnpj: "12345678000195", total: 259.5 } });
    expect(r.fin.map((f: Financeiro) => [f.desc, f.valor, f.data, f.pago, f.cat, f.mat])).toEqual(
      [1, 2, 3].map((i) => [`Materiais: Dental Sul (NF 1234) ${i}/3`, 86.5, `2027-0${i}-10`, false, "Materiais e insumos", r.mov.id]),
    );
    expect(r.mov.fin).toEqual(r.fin.map((f) => f.id));
    expect(desfazerMov(mats, r.mov.id)).toEqual({ apagar: [r.mov.id], limas: [], fin: r.mov.fin });
    expect(notaJaLancada(mats, nota.chave)).toBe("2026-12-14");
    expect(notaJaLancada(mats, "outra")).toBe("");

    // without the right to see more than receipts, or with one total paid
    expect(registrosDaCompra(mats, compra, 1, false).fin).toEqual([]);
    const pago = registrosDaCompra(mats, { ...compra, despesa: "pago", dups: [] }, 1, true).fin;
    expect(pago.map((f) => [f.desc, f.valor, f.pago, f.data])).toEqual([["Materiais: Dental Sul (NF 1234)", 259.5, true, "2026-12-14"]]);
    // the supplier is found again by its CNPJ
    expect(registrosDaCompra(mats, compra, 1, false).mat.filter((x) => x.tipo === "forn")).toEqual([]);
    expect((registrosDaCompra(mats, compra, 1, false).mov as MatMov).forn).toBe(forn.id);
  });
});
