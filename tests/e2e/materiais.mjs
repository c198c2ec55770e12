// Materials in Chromium against a real tavik: a supplier's NF-e XML through the purchase sheet
// (stock per batch on screen, the supplier and three unpaid expenses in the program's data, all
// gone with the undo), then a new session in the chart deducts its kit and the file's use, and
// deleting the session gives the stock back.
import { abrir, dadosDoPrograma, esperarQue, fotos, gravarDados, iniciarTavik, novaPagina, vigiar } from "./apoio.mjs";

const foto = fotos("materiais");
const aba = (pagina, nome) => pagina.locator("nav.tabs").getByRole("tab", { name: nome }).click();
const folha = (pagina) => pagina.locator("#sheet.aberta");
const aviso = (pagina, texto) => pagina.locator("#avisos").getByText(texto).waitFor();

const det = (n, prod) => `<det nItem="${n}"><prod>${prod}</prod></det>`;
export const NOTA = `<?xml version="1.0" encoding="UTF-8"?>
<nfeProc xmlns="http://www.portalfiscal.inf.br/nfe" versao="4.00"><NFe><infNFe Id="NFe35261212345678000195550010000012341000012345">
<ide><nNF>1234</nNF><dhEmi>2026-12-10T09:30:00-03:00</dhEmi></ide>
<emit><CNPJ>12345678000195</CNPJ><xNome>DENTAL SUL LTDA</xNome><xFant>Dental Sul</xFant><enderEmit><fone>11933334444</fone></enderEmit></emit>
${det(1, "<cProd>LR25</cProd><cEAN>SEM GTIN</cEAN><xProd>LIMA ROTATORIA 25 CX C/ 6</xProd><uCom>CX</uCom><qCom>2</qCom><vUnCom>120.00</vUnCom><vProd>240.00</vProd>" +
  "<rastro><nLote>L1</nLote><qLote>1</qLote><dVal>2027-01-31</dVal></rastro><rastro><nLote>L2</nLote><qLote>1</qLote><dVal>2028-06-30</dVal></rastro>")}
${det(2, "<cProd>GP</cProd><cEAN>7890000000017</cEAN><xProd>CONE DE GUTA-PERCHA</xProd><uCom>UN</uCom><qCom>10</qCom><vUnCom>1.50</vUnCom><vProd>15.00</vProd>")}
${det(3, "<cProd>HS</cProd><xProd>HIPOCLORITO DE SODIO 2,5%</xProd><uCom>FR</uCom><qCom>3</qCom><vUnCom>15.00</vUnCom><vProd>45.00</vProd>")}
<total><ICMSTot><vNF>300.00</vNF></ICMSTot></total>
<cobr><dup><nDup>001</nDup><dVenc>2027-01-10</dVenc><vDup>100.00</vDup></dup><dup><nDup>002</nDup><dVenc>2027-02-10</dVenc><vDup>100.00</vDup></dup><dup><nDup>003</nDup><dVenc>2027-03-10</dVenc><vDup>100.00</vDup></dup></cobr>
</infNFe></NFe></nfeProc>`;

/** A clinic with a patient, two items (one an engine file of 3 uses, 6 to a box of this supplier), a kit and some stock. */
function clinica() {
  const hoje = new Date().toISOString().slice(0, 10);
  const recs = {
    config: {
      perfil: { id: "perfil", clinica: "Clínica Bom Dente" },
      equipe: { id: "equipe", lista: [{ id: "pr1", nome: "Helena Costa", trat: "Dra.", cro: "CRO-SP 40123" }] },
    },
    patients: { p1: { id: "p1", created: Date.now(), nome: "Paula Dias" } },
    mat: {
      m1: { id: "m1", tipo: "item", nome: "Cone de guta-percha", un: "un", min: 5, cat: "Obturação" },
      m2: { id: "m2", tipo: "item", nome: "Lima rotatória 25", un: "un", cat: "Limas e instrumentos", lima: { por: "lima", max: 3 }, nf: { "12345678000195|LR25": 6 } },
      k1: { id: "k1", tipo: "kit", nome: "Obturação de molar", procs: ["Obturação"], dentes: ["mol"], criado: "2026-01-01", itens: [{ m: "m1", q: 1, pc: true }, { m: "m2", q: 1 }] },
      v0: { id: "v0", tipo: "mov", k: "entrada", data: hoje, itens: [{ m: "m1", q: 20 }, { m: "m2", q: 2, lote: "L0", val: "2029-01-01" }] },
    },
  };
  return Object.entries(recs).flatMap(([k, rs]) => Object.entries(rs).map(([id, v]) => ({ k, id, v })));
}

export function registrar(teste, { confirmar, iguais }) {
  teste("materiais: a NF-e entra por lote com as parcelas a pagar e sai com o desfazer; a sessão nova dá baixa no kit uma vez e a devolve ao sair", async () => {
    const tavik = await iniciarTavik();
    await gravarDados(tavik, clinica());
    const pagina = await novaPagina();
    const v = await vigiar(pagina);
    await abrir(pagina, tavik, { width: 1366, height: 900 });

    await aba(pagina, "Materiais");
    await pagina.getByRole("button", { name: "Nova compra" }).click();
    const f = folha(pagina);
    await f.getByLabel("Importar o XML da NF-e").setInputFiles({ name: "nota-1234.xml", mimeType: "text/xml", buffer: Buffer.from(NOTA) });
    await esperarQue(async () => (await f.getByLabel("Fornecedor").inputValue()) === "Dental Sul", "o fornecedor lido da nota");
    // the box of 6 of this supplier enters as units, one line per batch
    iguais(await f.getByLabel("Material da linha 1").inputValue(), "Lima rotatória 25", "o material casado pelo código");
    iguais(await f.getByLabel("Material da linha 4").inputValue(), "Hipoclorito de Sodio 2,5%", "o material novo");
    await foto(pagina, "nfe");
    await f.getByRole("button", { name: "Lançar a compra" }).click();
    await aviso(pagina, "Compra lançada: 4 linhas, 3 despesas no financeiro.");

    const linha = (nome) => pagina.locator("table.mat-catalogo tbody tr", { hasText: nome });
    await linha("Lima rotatória 25").getByText("14 un").waitFor();
    await linha("Lima rotatória 25").getByText("L1 (val. 31/01/2027): 6 · L2 (val. 30/06/2028): 6 · L0 (val. 01/01/2029): 2").waitFor();
    await linha("Cone de guta-percha").getByText("30 un").waitFor();
    await linha("Hipoclorito de Sodio 2,5%").getByText("3 frasco").waitFor();
    let dados;
    const daNota = (r) => r.tipo === "mov" && r.k === "entrada" && r.nf?.num === "1234";
    await esperarQue(async () => {
      dados = await dadosDoPrograma(tavik);
      return Object.values(dados.mat).some(daNota) && Object.keys(dados.fin ?? {}).length === 3;
    }, "a entrada e as despesas no programa");
    const entrada = Object.values(dados.mat).find(daNota);
    const forn = Object.values(dados.mat).find((r) => r.tipo === "forn");
    iguais([forn?.nome, forn?.cnpj, entrada.forn], ["Dental Sul", "12345678000195", forn?.id], "o fornecedor");
    const despesas = Object.values(dados.fin).sort((a, b) => a.data.localeCompare(b.data));
    iguais(
      despesas.map((d) => [d.desc, d.valor, d.data, d.pago, d.cat, d.mat]),
      [1, 2, 3].map((i) => [`Materiais: Dental Sul (NF 1234) ${i}/3`, 100, `2027-0${i}-10`, false, "Materiais e insumos", entrada.id]),
      "as despesas",
    );
    await foto(pagina, "catalogo");

    await pagina.getByRole("tab", { name: "Movimentos" }).click();
    await pagina.locator(`tr[data-mov="${entrada.id}"]`).getByRole("button", { name: "Desfazer" }).click();
    await aviso(pagina, "Movimento desfeito.");
    await esperarQue(async () => {
      dados = await dadosDoPrograma(tavik);
      return !dados.mat[entrada.id] && !Object.keys(dados.fin ?? {}).length;
    }, "a entrada e as despesas fora do programa");

    // a new session on tooth 36 deducts the molar kit: 3 named canals of cones, one file opened
    await pagina.locator("nav.tabs").getByRole("tab", { name: "Prontuários" }).click();
    await pagina.locator(".pac-linha", { hasText: "Paula Dias" }).click();
    await pagina.getByRole("tab", { name: "Odontograma", exact: true }).click();
    await pagina.locator('button.num[data-dente="36"]').click();
    await pagina.getByRole("button", { name: "Nova sessão" }).click();
    await f.getByLabel("Procedimento").selectOption("Obturação");
    for (const [i, c] of ["MV", "ML", "D"].entries()) await f.getByLabel(`Canal ${i + 1}`, { exact: true }).fill(c);
    await f.getByRole("button", { name: "Registrar sessão" }).click();
    await aviso(pagina, "Sessão adicionada. Baixar o kit “Obturação de molar” (2 itens)?");
    await pagina.locator("#avisos").getByRole("button", { name: "Dar baixa" }).click();
    await aviso(pagina, "Baixa feita: kit “Obturação de molar”.");
    await esperarQue(async () => Object.values((await dadosDoPrograma(tavik)).mat).some((r) => r.tipo === "lima"), "a lima aberta no programa");
    dados = await dadosDoPrograma(tavik);
    const saida = Object.values(dados.mat).find((r) => r.tipo === "mov" && r.k === "saida");
    const lima = Object.values(dados.mat).find((r) => r.tipo === "lima");
    iguais([saida.dente, saida.proc, saida.kit, saida.pid, saida.itens], ["36", "Obturação", "k1", "p1", [{ m: "m1", q: 3 }, { m: "m2", q: 1, lote: "L0", val: "2029-01-01" }]], "a baixa");
    iguais([lima.m, lima.n, lima.lote, lima.usos.length, lima.usos[0].mov, saida.limas], ["m2", 1, "L0", 1, saida.id, [{ l: lima.id, novo: 1 }]], "a lima");

    await pagina.getByRole("button", { name: "Dar baixa no estoque" }).click();
    await aviso(pagina, "A baixa desta sessão já foi feita.");
    await aba(pagina, "Materiais");
    await pagina.getByRole("tab", { name: "Estoque" }).click();
    await linha("Cone de guta-percha").getByText("17 un").waitFor();
    await pagina.getByRole("tab", { name: "Limas" }).click();
    await pagina.locator(`tr[data-lima="${lima.id}"]`).getByText("1 de 3").waitFor();
    await foto(pagina, "limas");

    // the session deleted from the chart takes its deduction along: the cones and the file it opened come back
    await pagina.locator("nav.tabs").getByRole("tab", { name: "Prontuários" }).click();
    // the chart comes back as it was left: Paula Dias, tooth 36 chosen
    await pagina.getByRole("tab", { name: "Odontograma", exact: true }).click();
    await pagina.getByRole("button", { name: /^Excluir a sessão de / }).click();
    // the page queues the stock's changes before the chart's: with the session gone, they are in
    await esperarQue(async () => {
      dados = await dadosDoPrograma(tavik);
      return !dados.patients.p1.teeth?.["36"]?.sessoes?.length;
    }, "a sessão fora do programa");
    iguais(Object.values(dados.mat).filter((r) => r.tipo === "lima" || r.k === "saida"), [], "a baixa e a lima depois de excluir a sessão");
    await aviso(pagina, "Sessão excluída; a baixa dela no estoque foi desfeita.");
    await aba(pagina, "Materiais");
    await pagina.getByRole("tab", { name: "Estoque" }).click();
    await linha("Cone de guta-percha").getByText("20 un").waitFor();
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
  });
}
