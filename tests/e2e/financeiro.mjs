// Payments and the finance screen against a real tavik: a card payment stores its fee, the
// balance is split into instalments that fall overdue when the page's clock passes their day and
// are settled by the next payment, the receipt is a valid PDF, a payment with an issued invoice
// keeps its value, the pass-on is paid as an expense, the health-receipt file holds the month's
// payments, the month's summary equals a sum made here from the program's own records, and a
// reception login sees the receipts only.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

import { abrir, ARTEFATOS, dadosDoPrograma, esperarQue, fecharNavegador, gravarDados, iniciarTavik, novaPagina, vigiar } from "./apoio.mjs";

const COMPUTADOR = { width: 1280, height: 900 };
const MES = "2026-05";
// the page's clock: the day the schedule is made, and one after its first due date
const DIA_1 = new Date("2026-05-10T10:00:00-03:00");
const DIA_2 = new Date("2026-05-20T10:00:00-03:00");
const LOCAL = "Clínica São José";

function clinica() {
  const config = {
    equipe: { id: "equipe", lista: [{ id: "pr1", nome: "Júlia Prado", trat: "Dra.", cro: "CRO-SP 123456", cpf: "52998224725", cor: "#1F5FA6" }] },
    perfil: { id: "perfil", clinica: "Clínica Sorriso", cidade: "São Paulo - SP", taxaDeb: 2, taxaCred: 3.5, taxaParc: 4.99, pixChave: "529.982.247-25", pixNome: "Júlia Prado", pixCidade: "São Paulo" },
    locais: { id: "locais", lista: [{ id: "lc1", nome: LOCAL, repTipo: "pct", repValor: 30 }] },
  };
  const patients = {
    p1: { id: "p1", created: DIA_1.getTime() - 86_400_000, nome: "Ana Beatriz Souza", cpf: "11144477735", plano: { itens: [{ id: "i1", proc: "Coroa em cerâmica", dente: "36", valor: 1000, status: "aprovado" }] } },
    p2: {
      id: "p2",
      created: DIA_1.getTime() - 86_400_000,
      nome: "Bruno Lima",
      plano: {
        itens: [{ id: "i2", proc: "Restauração", valor: 250, status: "concluido" }],
        pagamentos: [{ id: "g2", valor: 250, data: "2026-05-02", forma: "Pix", taxa: 0, nota: { st: "emitida", num: "17", em: "2026-05-02" } }],
      },
    },
  };
  const fin = {
    f1: { id: "f1", tipo: "receita", data: "2026-05-03", valor: 100, forma: "Débito", parcelas: 1, desc: "Clareamento", pago: true },
    f2: { id: "f2", tipo: "despesa", data: "2026-05-05", valor: 320.4, cat: "Material", desc: "Limas", pago: true },
    f3: { id: "f3", tipo: "despesa", data: "2026-05-25", valor: 1500, cat: "Aluguel", desc: "Aluguel", pago: false },
    f4: { id: "f4", tipo: "despesa", data: "2026-04-28", valor: 99, cat: "Outros", desc: "Mês anterior", pago: true },
  };
  const mudancas = [];
  for (const [k, recs] of Object.entries({ config, patients, fin })) for (const [id, v] of Object.entries(recs)) mudancas.push({ k, id, v });
  return mudancas;
}

// ---- the month's summary, summed here from the raw records

const c = (reais) => Math.round(reais * 100);
const PCT = { "Débito": "taxaDeb" };
function taxaDe(e, perfil) {
  if (typeof e.taxa === "number") return c(e.taxa);
  const chave = e.forma === "Crédito" ? ((e.parcelas ?? 1) > 1 ? "taxaParc" : "taxaCred") : PCT[e.forma];
  return chave ? Math.round((c(e.valor) * (perfil[chave] ?? 0)) / 100) : 0;
}

function resumoDoMes(dados, mes) {
  const perfil = dados.config.perfil;
  const r = { bruto: 0, taxas: 0, despesas: 0, aPagar: 0, aReceber: 0 };
  for (const p of Object.values(dados.patients)) {
    const plano = p.plano ?? {};
    let contratado = 0;
    let pago = 0;
    for (const i of plano.itens ?? []) if (i.status !== "proposto" && !i.perdido) contratado += c(i.valor);
    for (const g of plano.pagamentos ?? []) {
      pago += c(g.valor);
      if (g.data.startsWith(mes)) {
        r.bruto += c(g.valor);
        r.taxas += taxaDe(g, perfil);
      }
    }
    const antes = plano.parcAntes;
    const acrescimo = antes && (plano.parcelas ?? []).some((q) => q.id === antes.q) ? c(antes.extra) : 0;
    r.aReceber += Math.max(0, contratado + acrescimo - pago);
  }
  for (const f of Object.values(dados.fin)) {
    if (!f.data.startsWith(mes)) continue;
    if (f.tipo === "receita") {
      r.bruto += c(f.valor);
      r.taxas += taxaDe(f, perfil);
    } else if (f.pago) r.despesas += c(f.valor);
    else r.aPagar += c(f.valor);
  }
  const liquido = r.bruto - r.taxas;
  return [
    ["Receita bruta", r.bruto], ["Taxas", r.taxas], ["Receita líquida", liquido], ["Despesas pagas", r.despesas],
    ["A pagar", r.aPagar], ["Resultado", liquido - r.despesas], ["A receber", r.aReceber],
  ].map(([rotulo, v]) => [rotulo, brl(v)]);
}

function brl(centavos) {
  const s = String(Math.abs(centavos)).padStart(3, "0");
  const reais = s.slice(0, -2).replace(/\B(?=(\d{3})+(?!\d))/g, ".");
  return `${centavos < 0 ? "−" : ""}R$\u00a0${reais},${s.slice(-2)}`;
}

export function registrar(teste, { confirmar, iguais }) {
  // the page's clock is set for the whole shared browser: it goes with the browser at the end
  teste("pagamento no cartão com taxa, parcelas vencidas e quitadas, recibo, nota emitida, repasse, o resumo do mês e o que a recepção vê", async () => {
    try {
      await cenario();
    } finally {
      await fecharNavegador();
    }
  }, 120_000);

  async function cenario() {
    mkdirSync(ARTEFATOS, { recursive: true });
    const tavik = await iniciarTavik();
    await gravarDados(tavik, clinica());
    const pagina = await novaPagina();
    const v = await vigiar(pagina);
    await pagina.clock.setFixedTime(DIA_1);
    await abrir(pagina, tavik, COMPUTADOR);
    const plano = (await dadosDoPrograma(tavik)).patients.p1.plano;
    iguais(plano.pagamentos, undefined, "pagamentos antes");
    const folha = pagina.locator("#sheet.aberta");
    const aviso = (texto) => pagina.locator("#avisos .aviso", { hasText: texto }).waitFor();
    const abrirPlano = async (nome) => {
      await pagina.locator("nav.tabs").getByRole("tab", { name: "Prontuários" }).click();
      const voltar = pagina.getByRole("button", { name: "Voltar para a lista de pacientes" });
      if (await voltar.isVisible().catch(() => false)) await voltar.click();
      await pagina.locator(".pac-linha", { hasText: nome }).click();
      await pagina.getByRole("heading", { level: 1, name: nome }).waitFor();
      await pagina.getByRole("tab", { name: "Plano", exact: true }).click();
    };
    const pagar = async (valor, forma, parcelas) => {
      await pagina.getByRole("button", { name: "Registrar pagamento" }).click();
      await folha.getByLabel("Valor (R$)").fill(valor);
      await folha.getByLabel("Forma").selectOption(forma);
      if (parcelas) await folha.getByLabel("Parcelas no cartão").fill(parcelas);
      if (forma === "Crédito") await folha.getByLabel("Local de atendimento").selectOption(LOCAL);
      await folha.getByRole("button", { name: "Registrar" }).click();
      await folha.waitFor({ state: "detached" });
    };
    const p1 = async () => (await dadosDoPrograma(tavik)).patients.p1.plano;

    // a card payment in 3 instalments stores its fee: 4,99% of 300,00
    await abrirPlano("Ana Beatriz Souza");
    await pagar("300,00", "Crédito", "3");
    await esperarQue(async () => (await p1()).pagamentos?.length === 1, "o pagamento no programa");
    const [g] = (await p1()).pagamentos;
    iguais([g.valor, g.forma, g.parcelas, g.taxa, g.local, g.data, g.nota], [300, "Crédito", 3, 14.97, LOCAL, "2026-05-10", { st: "pendente" }], "pagamento gravado");

    // the Pix charge of the balance: the code with its amount, and its QR code drawn in the page
    await pagina.getByRole("button", { name: "Cobrar por Pix" }).click();
    const pix = await folha.getByLabel("Pix copia e cola").inputValue();
    confirmar(pix.startsWith("000201") && pix.includes("0014br.gov.bcb.pix011152998224725") && pix.includes("5406700.00"), `código Pix: ${pix}`);
    await folha.getByRole("img", { name: "QR code do Pix" }).locator("path").waitFor({ state: "attached" });
    await pagina.keyboard.press("Escape");
    await folha.waitFor({ state: "detached" });

    // the balance of 700,00 in 3 from the 15th
    await pagina.getByRole("button", { name: "Parcelar saldo" }).click();
    await folha.getByLabel("Número de parcelas").fill("3");
    await folha.getByLabel("Primeiro vencimento").fill("2026-05-15");
    iguais(await folha.getByLabel("Total (R$)").inputValue(), "700,00", "total proposto");
    await folha.getByRole("button", { name: "Parcelar" }).click();
    await aviso("Saldo parcelado em 3x.");
    await esperarQue(async () => (await p1()).parcelas?.length === 3, "as parcelas no programa");
    iguais((await p1()).parcelas.map((q) => [q.venc, q.valor]), [["2026-05-15", 233.33], ["2026-06-15", 233.33], ["2026-07-15", 233.34]], "parcelas");
    const situacoes = () => pagina.locator(".pg-parcelas tbody tr td:last-child").allTextContents();
    iguais(await situacoes(), ["A vencer", "A vencer", "A vencer"], "situações no dia 10");

    // past the first due date: overdue on the home screen and in the plan
    await pagina.clock.setFixedTime(DIA_2);
    await pagina.locator("nav.tabs").getByRole("tab", { name: "Início" }).click();
    await pagina.getByRole("heading", { name: "1 parcela vencida" }).waitFor();
    await pagina.screenshot({ path: join(ARTEFATOS, "financeiro-inicio-vencida.png") });
    await abrirPlano("Ana Beatriz Souza");
    iguais(await situacoes(), ["Vencida", "A vencer", "A vencer"], "situações no dia 20");
    await pagar("233,33", "Pix");
    await esperarQue(async () => (await situacoes())[0] === "Paga", "a primeira parcela paga");
    iguais(await situacoes(), ["Paga", "A vencer", "A vencer"], "depois do pagamento");
    await pagina.screenshot({ path: join(ARTEFATOS, "financeiro-plano.png") });

    // the receipt passes qpdf
    const [baixado] = await Promise.all([pagina.waitForEvent("download"), pagina.getByRole("button", { name: "Recibo" }).first().click()]);
    const arquivo = join(ARTEFATOS, "recibo.pdf");
    await baixado.saveAs(arquivo);
    execFileSync("qpdf", ["--check", arquivo]);
    const texto = execFileSync("pdftotext", ["-enc", "UTF-8", arquivo, "-"], { encoding: "utf8" }).replace(/\s+/g, " ");
    confirmar(texto.includes("RECIBO") && texto.includes("R$ 300,00") && texto.includes("Ana Beatriz Souza"), `recibo: ${texto.slice(0, 300)}`);

    // a payment whose invoice was issued keeps its value and cannot go
    await abrirPlano("Bruno Lima");
    await pagina.getByRole("button", { name: "Editar" }).click();
    await folha.getByLabel("Valor (R$)").fill("200,00");
    await folha.getByRole("button", { name: "Salvar" }).click();
    await folha.getByRole("alert").getByText("Cancele antes a nota fiscal deste pagamento.").waitFor();
    await pagina.keyboard.press("Escape");
    await folha.waitFor({ state: "detached" });
    await pagina.getByRole("button", { name: "Excluir" }).click();
    await aviso("Cancele antes a nota fiscal deste pagamento.");
    iguais((await dadosDoPrograma(tavik)).patients.p2.plano.pagamentos.map((x) => x.valor), [250], "pagamento com nota emitida");

    // the pass-on of May: 30% of the 300,00 received at the place
    await pagina.locator("nav.tabs").getByRole("tab", { name: "Financeiro" }).click();
    await pagina.getByRole("heading", { level: 1, name: "Financeiro" }).waitFor();
    await pagina.getByRole("button", { name: "Pagar repasse" }).click();
    iguais(await folha.getByLabel("Valor (R$)").inputValue(), "90,00", "repasse que falta");
    await folha.getByRole("button", { name: "Pagar" }).click();
    await aviso("Repasse lançado nas despesas.");
    await esperarQue(async () => Object.values((await dadosDoPrograma(tavik)).fin).some((f) => f.repasse), "o repasse no programa");
    const rep = Object.values((await dadosDoPrograma(tavik)).fin).find((f) => f.repasse);
    iguais(
      [rep.tipo, rep.valor, rep.pago, rep.data, rep.cat, rep.desc, rep.repRef, rep.local],
      ["despesa", 90, true, "2026-05-20", "Repasse a clínicas", `Repasse ${LOCAL} (maio de 2026)`, "2026-05-01", LOCAL],
      "despesa do repasse",
    );

    // the health-receipt file of May: Ana's two payments; Bruno has no CPF and stays out until marked
    const rs = pagina.getByRole("form", { name: "Arquivo da Receita Saúde" });
    const [csv] = await Promise.all([pagina.waitForEvent("download"), rs.getByRole("button", { name: "Gerar arquivo" }).click()]);
    iguais(csv.suggestedFilename(), "Receita Saude Julia 2026-05.csv", "nome do arquivo");
    const linhas = readFileSync(await csv.path(), "utf8").split("\r\n").filter(Boolean);
    iguais(linhas.map((l) => l.split(";").slice(0, 4).join(";")), ["10/05/2026;R01.001.001;226;300,00", "20/05/2026;R01.001.001;226;233,33"], "linhas do arquivo");
    await pagina.getByText("Bruno Lima, 02/05/2026: falta CPF do paciente").waitFor();
    await esperarQue(async () => (await p1()).pagamentos.every((x) => x.rs?.st === "lote"), "as marcas do lote");
    await pagina.getByRole("button", { name: "Já importei na Receita" }).click();
    await esperarQue(async () => (await p1()).pagamentos.every((x) => x.rs?.st === "importado"), "o lote importado");

    // the month's summary on the page equals the sum of the program's records
    const esperado = resumoDoMes(await dadosDoPrograma(tavik), MES);
    await esperarQue(async () => {
      const caixas = await pagina.locator(".fin-resumo .numero").evaluateAll((l) => l.map((e) => [e.querySelector("span").textContent, e.querySelector("b").textContent]));
      return JSON.stringify(caixas) === JSON.stringify(esperado);
    }, `o resumo do mês ${JSON.stringify(esperado)}`, 5000);
    await pagina.screenshot({ path: join(ARTEFATOS, "financeiro-mes.png"), fullPage: true });

    // a reception login that the clinic lets see receipts: the receipts and the charges, never the expenses
    await gravarDados(tavik, [{ k: "config", id: "recepcao", v: { id: "recepcao", fin: "receb" } }]);
    const recepcao = await novaPagina();
    await recepcao.route("**/conta/estado", (rota) =>
      rota.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ papel: "recepcao" }) }),
    );
    await abrir(recepcao, tavik, COMPUTADOR);
    await recepcao.locator("nav.tabs").getByRole("tab", { name: "Financeiro" }).click();
    await recepcao.getByRole("heading", { name: "Recebimentos" }).waitFor();
    const visto = await recepcao.locator("section.financeiro").textContent();
    for (const [trecho, ve] of [["Ana Beatriz Souza", true], ["Parcelas a receber", true], ["Aluguel", false], ["Limas", false], ["Receita bruta", false], ["Repasse", false]])
      iguais(visto.includes(trecho), ve, `a recepção vê “${trecho}”`);
    iguais(await v.violacoes(), [], "violações da política");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
  }
}
