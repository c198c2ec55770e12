// The screens as a clinic meets them in its first days, checked in Chromium against a real tavik
// the way a person uses them: Tab from field to field, a reload right after typing, the reception's
// login, the default install without an account, and every screen at a desktop and a phone size.
// Screenshots go to artefatos/.
import { NOTA } from "./materiais.mjs";
import { abrir, CELULAR, carregada, dadosDoPrograma, entrarNaConta, esperarQue, fotos, gravarDados, iniciarNuvem, iniciarTavik, novaPagina, segredoDaPasta, vigiar } from "./apoio.mjs";

const COMPUTADOR = { width: 1366, height: 768 };
const foto = fotos("primeiros");

const aba = (pagina, nome) => pagina.locator("nav.tabs").getByRole("tab", { name: nome }).click();

const PACIENTE = {
  id: "p1", created: 1, nome: "Paula Dias", cpf: "529.982.247-25", tel: "(11) 98888-1234",
  plano: { itens: [{ id: "i1", proc: "Restauração", dente: "16", valor: 250, status: "proposto", criado: "2026-01-05" }] },
};

async function comPaciente(tamanho = COMPUTADOR) {
  const tavik = await iniciarTavik();
  await gravarDados(tavik, [{ k: "patients", id: "p1", v: PACIENTE }]);
  const pagina = await novaPagina();
  const v = await vigiar(pagina);
  await abrir(pagina, tavik, tamanho);
  return { tavik, pagina, v };
}

async function abrirPaciente(pagina, parte) {
  await aba(pagina, "Prontuários");
  await pagina.locator(".pac-linha", { hasText: PACIENTE.nome }).click();
  await pagina.getByRole("heading", { level: 1, name: PACIENTE.nome }).waitFor();
  await pagina.getByRole("tab", { name: parte, exact: true }).click();
}

const paciente = async (tavik) => (await dadosDoPrograma(tavik)).patients?.p1;

/** The program's refusals and failures a page got, as "status path". */
function recusasDe(pagina) {
  const r = [];
  pagina.on("response", (x) => x.status() >= 400 && r.push(`${x.status()} ${new URL(x.url()).pathname}`));
  return r;
}

/** Each settings section the page lists, opened in turn; `cada` runs on each once its requests are done. */
async function porCadaSecao(pagina, cada) {
  await pagina.getByRole("button", { name: "Configurações" }).click();
  const secoes = await pagina.locator(".secoes button").allTextContents();
  for (const titulo of secoes) {
    await pagina.locator(".secoes").getByRole("button", { name: titulo, exact: true }).click();
    await pagina.waitForLoadState("networkidle");
    await cada(titulo);
  }
  return secoes;
}

/** How much wider than the window the page is, in CSS pixels; 0 when it fits. */
const sobra = (pagina) => pagina.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);

/** The words of the visible tick boxes and radio buttons that stand away from their own words. */
const caixasLonge = (pagina) =>
  pagina.evaluate(() =>
    [...document.querySelectorAll("label")].flatMap((l) => {
      const caixa = l.querySelector(':scope > input[type="checkbox"], :scope > input[type="radio"]');
      if (!caixa || !l.offsetParent || !l.lastChild) return [];
      const r = document.createRange();
      r.setStartAfter(caixa);
      r.setEndAfter(l.lastChild);
      const t = r.getBoundingClientRect();
      const c = caixa.getBoundingClientRect();
      if (!t.width || !c.width) return [];
      const aoLado = t.left - c.right <= 24 && t.left - c.right >= -2;
      const naLinha = t.top <= c.bottom && t.bottom >= c.top;
      return aoLado && naLinha ? [] : [l.textContent.trim().slice(0, 50)];
    }),
  );

/** Opens a main tab or the settings: from the bar, or from the "Mais" menu at phone width. */
async function irPara(pagina, nome) {
  for (const papel of ["tab", "button"]) {
    const naBarra = pagina.locator("nav.tabs").getByRole(papel, { name: nome, exact: true });
    if (await naBarra.isVisible()) return naBarra.click();
  }
  await pagina.getByRole("button", { name: "Mais" }).click();
  await pagina.getByRole("menu").getByRole("menuitem", { name: nome, exact: true }).click();
}

export function registrar(teste, { confirmar, iguais }) {
  teste("na aba Dados um CPF errado seguido de Tab mostra a mensagem no campo e não é gravado", async () => {
    const { tavik, pagina, v } = await comPaciente();
    await abrirPaciente(pagina, "Dados");
    const cpf = pagina.locator("#pac-cpf");
    await cpf.click();
    await cpf.press("Control+A");
    await cpf.pressSequentially("111.111.111-12");
    await cpf.press("Tab");
    // the focus is in the next field, where the user goes on typing
    iguais(await pagina.evaluate(() => document.activeElement?.id), "pac-prontuario", "campo seguinte");
    await pagina.locator("#pac-cpf-erro").getByText("Este CPF não confere. Confira os números ou deixe em branco.").waitFor();
    iguais(await cpf.getAttribute("aria-invalid"), "true", "campo marcado");
    await foto(pagina, "cpf-errado");
    // the next field saves as it always does; the wrong CPF never reaches the record
    await pagina.keyboard.type("PR-77");
    await esperarQue(async () => (await paciente(tavik)).prontuario === "PR-77", "o prontuário no programa");
    iguais((await paciente(tavik)).cpf, PACIENTE.cpf, "CPF gravado");

    // mended: the message goes at once and the right CPF is saved
    await cpf.fill("111.444.777-35");
    await esperarQue(async () => (await paciente(tavik)).cpf === "111.444.777-35", "o CPF certo no programa");
    iguais(await pagina.locator("#pac-cpf-erro").isVisible(), false, "mensagem depois de corrigir");
    iguais(await cpf.getAttribute("aria-invalid"), "false", "campo desmarcado");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
  });

  teste("um valor recusado no plano e na tabela de preços mostra a mensagem no campo ao passar com Tab", async () => {
    const { tavik, pagina, v } = await comPaciente();
    const VALOR = "O valor não está certo. Escreva assim: 1.250,00";
    const PRECO = "O preço não está certo. Escreva assim: 1.250,00";
    const casos = [
      ["o valor do item do plano", () => abrirPaciente(pagina, "Plano"), () => pagina.getByLabel("Valor de Restauração"), VALOR],
      [
        "um preço da tabela",
        async () => {
          await pagina.getByRole("button", { name: "Configurações" }).click();
          await pagina.locator(".secoes").getByRole("button", { name: "Tabela de preços", exact: true }).click();
        },
        () => pagina.locator('.config-precos input[data-campo="cfg-preco"]').first(),
        PRECO,
      ],
    ];
    for (const [oque, ir, achar, mensagem] of casos) {
      await ir();
      const campo = achar();
      const id = await campo.getAttribute("id");
      await campo.fill("12,3,4");
      await campo.press("Tab");
      await pagina.locator(`#${id}-erro`).getByText(mensagem).waitFor();
      iguais(await campo.getAttribute("aria-invalid"), "true", `${oque} marcado`);
      await campo.fill("300");
      iguais(await pagina.locator(`#${id}-erro`).isVisible(), false, `mensagem de ${oque} depois de corrigir`);
    }
    await esperarQue(async () => (await paciente(tavik)).plano.itens[0].valor === 300, "o valor certo no programa");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
  });

  teste("o que foi digitado logo antes de recarregar a janela fica guardado", async () => {
    const { tavik, pagina, v } = await comPaciente();
    await abrirPaciente(pagina, "Anamnese");
    const texto = "Cirurgia de vesícula em 2019";
    await pagina.getByLabel("Outras condições de saúde").pressSequentially(texto);
    // at once, the cursor still in the field: no quiet moment for the save to wait for
    await pagina.reload();
    await esperarQue(async () => (await paciente(tavik)).anamnese?.outras === texto, "a anamnese no programa");
    await abrirPaciente(pagina, "Anamnese");
    iguais(await pagina.getByLabel("Outras condições de saúde").inputValue(), texto, "texto depois de recarregar");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
  });

  teste("no navegador comum, entrar na conta leva a aba para a pasta da conta", async () => {
    const nuvem = await iniciarNuvem();
    const conta = nuvem.criarConta("clinica@sorriso.com.br", "Clínica Sorriso", "sorriso-2026!");
    await nuvem.iniciar();
    const tavik = await iniciarTavik({ TAVIK_NUVEM: nuvem.url });
    // a tab the user opened: no script may close it
    const pagina = await novaPagina();
    const v = await vigiar(pagina);
    await pagina.setViewportSize(COMPUTADOR);
    await pagina.goto(tavik.janela);
    await pagina.getByLabel("Usuário ou e-mail").fill("clinica@sorriso.com.br");
    await pagina.getByLabel("Senha").fill("sorriso-2026!");
    await pagina.getByRole("button", { name: "Entrar" }).click();
    await pagina.getByRole("heading", { name: "Abrindo a conta" }).waitFor();
    await carregada(pagina);
    const segredo = segredoDaPasta(tavik, conta);
    iguais(new URL(pagina.url()).hash, `#k=${segredo}`, "endereço da aba");
    await aba(pagina, "Prontuários");
    await pagina.getByRole("button", { name: "Novo paciente" }).waitFor();
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
  });

  teste("a recepção só vê as seções das configurações que pode usar, sem recusa do programa", async () => {
    const nuvem = await iniciarNuvem();
    const conta = nuvem.criarConta("clinica@sorriso.com.br", "Clínica Sorriso", "sorriso-2026!");
    nuvem.criarMembro(conta, "ana.recepcao", "Ana Souza", "recepcao", "senha-da-ana");
    await nuvem.iniciar();
    // the computer of the reception already keeps the clinic's data
    let tavik = await iniciarTavik();
    await gravarDados(tavik, [{ k: "patients", id: "p1", v: PACIENTE }]);
    await tavik.parar();
    tavik = await iniciarTavik({ TAVIK_NUVEM: nuvem.url }, { local: tavik.local, porta: tavik.porta });
    await entrarNaConta(tavik, tavik.segredo, "ana.recepcao", "senha-da-ana");
    const r = await fetch(new URL("/conta/dados-antigos", tavik.url), {
      method: "POST",
      headers: { "X-Tavik": tavik.segredo, "Content-Type": "application/json" },
      body: JSON.stringify({ sim: true, confirmo: true }),
    });
    iguais(r.status, 200, "os dados de antes das contas para a conta");
    const segredo = segredoDaPasta(tavik, conta);
    await esperarQue(async () => Object.keys((await dadosDoPrograma(tavik, segredo)).patients ?? {}).length === 1, "o paciente na conta");

    const pagina = await novaPagina();
    const v = await vigiar(pagina);
    const recusas = recusasDe(pagina);
    await pagina.setViewportSize(COMPUTADOR);
    await pagina.goto(`${tavik.url}#k=${segredo}`);
    await carregada(pagina);
    await pagina.waitForLoadState("networkidle");
    const porSecao = {};
    const secoes = await porCadaSecao(pagina, async (titulo) => {
      const erros = await pagina.locator("#app .erro:visible, #app [role=alert]:visible").allTextContents();
      if (recusas.length || erros.length) porSecao[titulo] = [...recusas.splice(0), ...erros];
    });
    iguais(porSecao, {}, "recusas e erros por seção");
    for (const s of ["Radiografias do sensor", "Postagens do Instagram", "Equipe e acessos"])
      confirmar(!secoes.includes(s), `a recepção vê a seção ${s}`);
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
  });

  teste("sem conta, cada seção das configurações abre sem recusa do programa; Equipe e acessos diz o que falta", async () => {
    const { pagina, v } = await comPaciente();
    const recusas = recusasDe(pagina);
    const porSecao = {};
    await porCadaSecao(pagina, async (titulo) => {
      if (recusas.length) porSecao[titulo] = recusas.splice(0);
    });
    await pagina.locator(".secoes").getByRole("button", { name: "Equipe e acessos" }).click();
    await pagina.getByText("Para dar acessos separados à recepção e aos outros dentistas, a clínica precisa de uma conta do Tavik").waitFor();
    iguais(await pagina.getByRole("button", { name: "Pôr na conta" }).count(), 0, "o formulário da conta sem conta");
    iguais(porSecao, {}, "recusas por seção");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
  });

  teste("nenhuma tela das abas e das configurações é mais larga que a janela nem afasta a caixa de marcar das palavras, no computador e no celular", async () => {
    const { tavik, pagina, v } = await comPaciente();
    // a long name and a paid plan: the lists of the finance screens have rows
    const hoje = new Date().toISOString().slice(0, 10);
    const plano = {
      itens: [{ id: "i1", proc: "Tratamento endodôntico", dente: "26", valor: 1200.5, status: "aprovado", criado: hoje }],
      pagamentos: [{ id: "g1", data: hoje, valor: 1200.5, forma: "Cartão de crédito", parcelas: 3 }],
    };
    await gravarDados(tavik, [{ k: "patients", id: "p2", v: { id: "p2", created: 2, nome: "Maria Aparecida dos Santos Figueiredo", plano } }]);
    await pagina.reload();
    await carregada(pagina);
    const largas = [];
    for (const [tamanho, nomeTamanho] of [[COMPUTADOR, "computador"], [CELULAR, "celular"]]) {
      await pagina.setViewportSize(tamanho);
      await irPara(pagina, "Início");
      const abas = await pagina.evaluate(() => [...document.querySelectorAll('nav.tabs [role="tab"]')].map((b) => b.textContent.trim()));
      for (const nome of abas) {
        await irPara(pagina, nome);
        await pagina.waitForLoadState("networkidle");
        const a = await sobra(pagina);
        if (a > 0) {
          largas.push(`${nome} (${nomeTamanho}): +${a} px`);
          await foto(pagina, `larga-${nomeTamanho}-${nome.replace(/[^\p{L}\d]+/gu, "-")}`);
        }
      }
      await irPara(pagina, "Configurações");
      const secoes = await pagina.locator(".secoes button").allTextContents();
      for (const titulo of secoes) {
        await pagina.locator(".secoes").getByRole("button", { name: titulo, exact: true }).click();
        await pagina.waitForLoadState("networkidle");
        const a = await sobra(pagina);
        for (const c of await caixasLonge(pagina)) largas.push(`${titulo} (${nomeTamanho}): caixa longe de “${c}”`);
        if (a > 0) {
          largas.push(`${titulo} (${nomeTamanho}): +${a} px`);
          await foto(pagina, `larga-${nomeTamanho}-${titulo.replace(/[^\p{L}\d]+/gu, "-")}`);
        }
        // at phone width a section opens in the sheet
        if (await pagina.locator("#sheet.aberta").isVisible()) await pagina.keyboard.press("Escape");
      }
    }
    // the import screen with a wide export of another system chosen
    await pagina.setViewportSize(COMPUTADOR);
    await irPara(pagina, "Configurações");
    await pagina.locator(".secoes").getByRole("button", { name: "Trazer de outro sistema", exact: true }).click();
    const colunas = ["Nome do paciente", "CPF", "Data de nascimento", "Telefone celular", "Telefone residencial", "E-mail", "Endereço completo",
      "Bairro", "Cidade", "CEP", "Convênio", "Número da carteirinha", "Nome do responsável", "Observações gerais", "Indicação", "Profissão"];
    const linha = ["Pedro Álves Cabral de Albuquerque", "111.444.777-35", "12/03/1980", "(11) 98765-4321", "(11) 3333-4444", "pedro.alves@exemplo.com.br",
      "Rua das Acácias Amarelas, 1234, apartamento 56", "Jardim Paulista", "São Paulo", "01234-567", "Particular", "0000000000", "", "Paciente antigo", "Amigo", "Engenheiro"];
    // a child registered under the mother's CPF: not created, and said so by name
    const filho = ["Lucas Dias", PACIENTE.cpf, "04/04/2015", ...Array(colunas.length - 3).fill("")];
    const csv = `${colunas.join(";")}\r\n${linha.join(";")}\r\n${filho.join(";")}\r\n`;
    await pagina.getByLabel("Escolha ou arraste aqui os arquivos exportados").setInputFiles({ name: "pacientes.csv", mimeType: "text/csv", buffer: Buffer.from(csv) });
    await pagina.getByRole("list", { name: "O que vai entrar" }).waitFor();
    await pagina.getByText("1 linha não vira paciente novo: veja por quê").click();
    iguais(
      await pagina.getByRole("list", { name: "Linhas que não viram paciente novo" }).locator("li").allInnerTexts(),
      ["Lucas Dias: completa o cadastro de Paula Dias (mesmo CPF)"],
      "as linhas que não viram paciente",
    );
    const a = await sobra(pagina);
    if (a > 0) {
      largas.push(`Trazer de outro sistema com o arquivo (computador): +${a} px`);
      await foto(pagina, "larga-importar");
    }
    // the purchase sheet with a supplier's NF-e: every column of its lines in view
    await irPara(pagina, "Materiais");
    await pagina.getByRole("button", { name: "Nova compra" }).click();
    const compra = pagina.locator("#sheet.aberta");
    await compra.getByLabel("Importar o XML da NF-e").setInputFiles({ name: "nota-1234.xml", mimeType: "text/xml", buffer: Buffer.from(NOTA) });
    await compra.getByLabel("Material da linha 1").waitFor();
    const cortada = await compra.locator(".mat-linhas").evaluate((t) => t.scrollWidth - t.clientWidth);
    if (cortada > 0) {
      largas.push(`Nova compra com a NF-e (computador): +${cortada} px`);
      await foto(pagina, "larga-compra");
    }
    iguais(largas, [], "telas mais largas que a janela");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
  });
}
