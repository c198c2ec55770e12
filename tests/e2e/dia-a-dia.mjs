// The daily screens as a new clinic meets them, each stumble of the first days checked in
// Chromium against a real tavik: fresh sheets, one check per field on every screen that edits
// it, the plan's totals and professional, the whole-tooth marks of the chart (against a
// reference image kept here), the free times of the agenda, the update check, the laboratory's
// patient search and its expense, the new patient of the agenda sheet checked for repeats, the
// phone layout and the larger text, and the texts.
// Screenshots go to artefatos/.
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import {
  abrir,
  CELULAR,
  carregada,
  dadosDoPrograma,
  dataLocal,
  entrarNaConta,
  esperarQue,
  fotos,
  gravarDados,
  iniciarNuvem,
  iniciarTavik,
  novaPagina,
  segredoDaPasta,
  vigiar,
  TRAVOU,
} from "./apoio.mjs";

const { decode: lerPng } = createRequire(import.meta.url)("../../app/node_modules/fast-png");

const aqui = dirname(fileURLToPath(import.meta.url));
const REFERENCIAS = join(aqui, "referencias");
const COMPUTADOR = { width: 1366, height: 768 };
const foto = fotos("dia");

const aba = (pagina, nome) => pagina.locator("nav.tabs").getByRole("tab", { name: nome }).click();
const folha = (pagina) => pagina.locator("#sheet.aberta");

/** The Monday of next week, as the page's local dates read it. */
function segundaQueVem() {
  const d = new Date();
  d.setDate(d.getDate() + (((8 - d.getDay()) % 7) || 7));
  return dataLocal(d);
}

const HOJE = dataLocal();
const anosAtras = (n) => `${Number(HOJE.slice(0, 4)) - n}${HOJE.slice(4)}`;
const SEGUNDA = segundaQueVem();

/** A clinic of two, working 08:00 to 19:00, with a few patients; the changes for /dados/mudar. */
function clinica({ equipe = true } = {}) {
  const agora = Date.now();
  const config = {
    perfil: { id: "perfil", clinica: "Clínica Bom Dente", hIni: "08:00", hFim: "19:00" },
    ...(equipe
      ? {
          equipe: {
            id: "equipe",
            lista: [
              { id: "pr1", nome: "Helena Costa", trat: "Dra.", cro: "CRO-SP 40123", cor: "#1F5FA6" },
              { id: "pr2", nome: "Marcos Lima", trat: "Dr.", cro: "CRO-SP 65432", cor: "#6B4FA3" },
            ],
          },
        }
      : {}),
  };
  const patients = {
    p1: {
      id: "p1", created: agora, nome: "Paula Dias", tel: "(11) 98888-1234", nasc: "1985-03-14",
      plano: {
        itens: [
          { id: "i1", proc: "Implante", dente: "36", valor: 5000, status: "aprovado", criado: HOJE, aprovEm: HOJE },
          { id: "i2", proc: "Restauração", dente: "16", valor: 430.5, status: "proposto", criado: HOJE },
        ],
      },
    },
    p2: { id: "p2", created: agora, nome: "Ana Beatriz Lima", nasc: anosAtras(11), respNome: "Marta Lima", respParent: "mãe", respCpf: "11144477735" },
    p3: {
      id: "p3", created: agora, nome: "Rui Achados",
      teeth: {
        "11": { achados: ["Coroa"] }, "12": { achados: ["Implante"] }, "13": { achados: ["Prótese fixa"] },
        "14": { achados: ["Raiz residual"] }, "15": { achados: ["Extração indicada"] }, "16": { achados: ["Incluso"] },
      },
    },
  };
  const appts = {
    a1: { id: "a1", tipo: "consulta", pid: "p1", date: SEGUNDA, time: "10:00", dur: 60, status: "agendado", prof: "pr1", proc: "Avaliação" },
  };
  const mudancas = [];
  for (const [k, recs] of Object.entries({ config, patients, appts })) for (const [id, v] of Object.entries(recs)) mudancas.push({ k, id, v });
  return mudancas;
}

async function comClinica(tamanho = COMPUTADOR, opcoes) {
  const tavik = await iniciarTavik();
  await gravarDados(tavik, clinica(opcoes));
  const pagina = await novaPagina();
  const v = await vigiar(pagina);
  await abrir(pagina, tavik, tamanho);
  return { tavik, pagina, v };
}

/** The patient list, even when a chart was left open. */
async function listaDePacientes(pagina) {
  await aba(pagina, "Prontuários");
  const voltar = pagina.getByRole("button", { name: "Voltar para a lista de pacientes" });
  if (await voltar.isVisible().catch(() => false)) await voltar.click();
  await pagina.getByRole("list", { name: "Pacientes" }).waitFor();
}

async function abrirPaciente(pagina, nome, parte) {
  await listaDePacientes(pagina);
  await pagina.locator(".pac-linha", { hasText: nome }).click();
  await pagina.getByRole("heading", { level: 1, name: nome }).waitFor();
  if (parte) await pagina.getByRole("tab", { name: parte, exact: true }).click();
}

async function novaConsulta(pagina, paciente) {
  await aba(pagina, "Agenda");
  await pagina.getByRole("button", { name: "Nova consulta" }).click();
  if (!paciente) return folha(pagina);
  await folha(pagina).getByLabel("Paciente").fill(paciente);
  await folha(pagina).getByRole("button", { name: new RegExp(`^${paciente}`) }).click();
  await folha(pagina).locator(".escolhido").getByText(paciente).waitFor();
  return folha(pagina);
}

const paciente = async (tavik, id) => (await dadosDoPrograma(tavik)).patients?.[id];

/** Pixels of two same-sized RGBA images that differ by more than `tolerancia` in some channel. */
function pixelsDiferentes(a, b, tolerancia = 40) {
  if (a.width !== b.width || a.height !== b.height) return Infinity;
  let n = 0;
  const ca = a.channels;
  const cb = b.channels;
  for (let i = 0; i < a.width * a.height; i++)
    for (let c = 0; c < 3; c++)
      if (Math.abs(a.data[i * ca + c] - b.data[i * cb + c]) > tolerancia) {
        n++;
        break;
      }
  return n;
}

export function registrar(teste, { confirmar, iguais }) {
  teste("as folhas abrem em branco: o novo paciente e a nova consulta não trazem o anterior", async () => {
    const tavik = await iniciarTavik();
    const pagina = await novaPagina();
    const v = await vigiar(pagina);
    await abrir(pagina, tavik, COMPUTADOR);

    const campos = { "Nome completo": "Maria José Santos", "Telefone (WhatsApp)": "(11) 98765-4321", CPF: "529.982.247-25", "Convênio": "Sorriso Saúde" };
    await aba(pagina, "Prontuários");
    await pagina.getByRole("button", { name: "Novo paciente" }).click();
    for (const [rotulo, valor] of Object.entries(campos)) await folha(pagina).getByLabel(rotulo, { exact: true }).fill(valor);
    await folha(pagina).getByRole("button", { name: "Cadastrar e abrir o prontuário" }).click();
    await pagina.getByRole("heading", { level: 1, name: "Maria José Santos" }).waitFor();

    await aba(pagina, "Prontuários");
    await pagina.getByRole("button", { name: "Novo paciente" }).click();
    for (const rotulo of Object.keys(campos)) iguais(await folha(pagina).getByLabel(rotulo, { exact: true }).inputValue(), "", `${rotulo} do novo paciente`);
    await foto(pagina, "novo-paciente-em-branco-computador");
    // typing the same patient again is told, not saved twice
    await folha(pagina).getByLabel("Nome completo").fill("maria jose santos");
    await folha(pagina).getByLabel("Telefone (WhatsApp)").fill("11 98765 4321");
    await folha(pagina).getByRole("button", { name: "Cadastrar e abrir o prontuário" }).click();
    await folha(pagina)
      .getByRole("alert")
      .getByText("Já existe um cadastro de Maria José Santos com este telefone. Procure o nome na lista.")
      .waitFor();
    await pagina.keyboard.press("Escape");

    // an appointment of the patient with a tooth and a note, then the next one
    const f = await novaConsulta(pagina, "Maria José Santos");
    await f.getByLabel("Data").fill(SEGUNDA);
    await f.getByLabel("Hora").fill("09:00");
    await f.getByLabel("Dente", { exact: true }).fill("46");
    await f.getByLabel("Observações").fill("Dor ao mastigar do lado direito");
    await f.getByRole("button", { name: "Marcar consulta" }).click();
    await pagina.locator("#avisos").getByText(/Consulta marcada/).waitFor();
    const g = await novaConsulta(pagina);
    iguais(await g.getByLabel("Dente", { exact: true }).inputValue(), "", "dente da nova consulta");
    iguais(await g.getByLabel("Observações").inputValue(), "", "observações da nova consulta");
    iguais(await g.getByLabel("Paciente").inputValue(), "", "paciente da nova consulta");
    await foto(pagina, "nova-consulta-em-branco-computador");

    const d = await dadosDoPrograma(tavik);
    iguais(Object.values(d.patients).map((p) => p.nome), ["Maria José Santos"], "um só paciente");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
  });

  teste(
    "cada campo tem uma só validação, com a sua mensagem, em todas as telas que o editam",
    async () => {
      const { tavik, pagina, v } = await comClinica();
      const amanha = new Date();
      amanha.setDate(amanha.getDate() + 1);
      const MSG = {
        cpf: "Este CPF não confere. Confira os números ou deixe em branco.",
        respCpf: "O CPF do responsável não confere. Confira os números ou deixe em branco.",
        tel: "O telefone não parece certo. Escreva com o DDD, assim: (11) 98765-4321.",
        nasc: "A data de nascimento não pode ser depois de hoje.",
        dente: "O dente é o número de dois algarismos, de 11 a 48 (ex.: 16 ou 46).",
        descPct: "O desconto em porcentagem vai de 0 a 100%.",
      };

      // the sheet of a new patient: nothing is saved
      const novoPaciente = (rotulo) => async (valor) => {
        await listaDePacientes(pagina);
        await pagina.getByRole("button", { name: "Novo paciente" }).click();
        await folha(pagina).getByLabel("Nome completo").fill("Teste de Validação");
        await folha(pagina).getByLabel(rotulo, { exact: true }).fill(valor);
        await folha(pagina).getByRole("button", { name: "Cadastrar e abrir o prontuário" }).click();
        const erro = await folha(pagina).getByRole("alert").textContent();
        await pagina.keyboard.press("Escape");
        const d = await dadosDoPrograma(tavik);
        return { erro, gravado: Object.values(d.patients).some((p) => p.nome === "Teste de Validação") };
      };
      // the "Dados" tab saves while typing: the wrong value stays out of the record
      let marca = 0;
      const dados = (rotulo, campo) => async (valor) => {
        await abrirPaciente(pagina, "Paula Dias", "Dados");
        const antes = (await paciente(tavik, "p1"))[campo];
        const app = pagina.locator("#app");
        // found by its label, then held by its id: the message shown inside the label joins its name
        const entrada = app.getByLabel(rotulo, { exact: true });
        const id = await entrada.getAttribute("id");
        await entrada.fill(valor);
        await app.locator(`#${id}`).blur();
        const erro = await pagina.locator(`#pac-${campo}-erro`).textContent();
        // a right value typed after it reaches the program: the wrong one would have gone first
        const obs = `conferido ${++marca}`;
        await app.getByLabel("Observações").fill(obs);
        await app.getByLabel("Observações").blur();
        await esperarQue(async () => (await paciente(tavik, "p1")).obs === obs, "as observações no programa");
        return { erro, gravado: (await paciente(tavik, "p1"))[campo] !== antes };
      };
      const agenda = (rotulo, novo) => async (valor) => {
        const f = await novaConsulta(pagina, novo ? "" : "Paula Dias");
        if (novo) {
          await f.getByLabel("Paciente").fill("Zeca Novato");
          await f.getByRole("button", { name: "+ Cadastrar “Zeca Novato” como paciente novo" }).click();
        }
        await f.getByLabel("Data").fill(SEGUNDA);
        await f.getByLabel("Hora").fill("15:00");
        await f.getByLabel(rotulo, { exact: true }).fill(valor);
        await f.getByRole("button", { name: "Marcar consulta" }).click();
        const erro = await f.getByRole("alert").textContent();
        await pagina.keyboard.press("Escape");
        const d = await dadosDoPrograma(tavik);
        return { erro, gravado: Object.values(d.appts).some((a) => a.time === "15:00") };
      };
      const plano = async (valor) => {
        await abrirPaciente(pagina, "Paula Dias", "Plano");
        const form = pagina.getByRole("form", { name: "Incluir procedimento no plano" });
        await form.getByLabel("Procedimento").fill("Selante");
        await form.getByLabel("Dente", { exact: true }).fill(valor);
        await form.getByLabel("Valor (R$)").fill("90");
        await form.getByRole("button", { name: "Incluir" }).click();
        const erro = await form.getByRole("alert").textContent();
        return { erro, gravado: (await paciente(tavik, "p1")).plano.itens.some((i) => i.proc === "Selante") };
      };
      const orcamento = async (valor) => {
        await abrirPaciente(pagina, "Paula Dias", "Documentos");
        await pagina.getByRole("button", { name: "+ Orçamento" }).click();
        const f = folha(pagina);
        await f.getByText("Implante").first().click();
        await f.getByLabel("Desconto").selectOption("pct");
        await f.getByRole("textbox", { name: "Porcentagem" }).fill(valor);
        const erro = await f.locator("#doc-desc-erro").textContent();
        const total = await f.locator(".doc-total").textContent();
        confirmar(/^\s*Total R\$\s5\.430,50\s*$/.test(total), `o total com o desconto recusado: ${total}`);
        await foto(pagina, "orcamento-desconto-computador");
        await f.getByRole("button", { name: "Salvar e ver o PDF" }).click();
        await f.getByRole("alert").getByText(MSG.descPct).waitFor();
        await pagina.keyboard.press("Escape");
        return { erro, gravado: ((await paciente(tavik, "p1")).docs ?? []).length > 0 };
      };

      const casos = [
        ["CPF", "123.456.789-00", MSG.cpf, { "novo paciente": novoPaciente("CPF"), "aba Dados": dados("CPF", "cpf") }],
        ["CPF do responsável", "123.456.789-00", MSG.respCpf, { "aba Dados": dados("CPF do responsável", "respCpf") }],
        ["telefone", "abc", MSG.tel, { "novo paciente": novoPaciente("Telefone (WhatsApp)"), "aba Dados": dados("Telefone (WhatsApp)", "tel"), "paciente novo da agenda": agenda("Telefone (WhatsApp)", true) }],
        ["nascimento", dataLocal(amanha), MSG.nasc, { "novo paciente": novoPaciente("Data de nascimento"), "aba Dados": dados("Data de nascimento", "nasc") }],
        ["dente", "99", MSG.dente, { plano, agenda: agenda("Dente", false) }],
        ["desconto", "150", MSG.descPct, { "orçamento": orcamento }],
      ];
      for (const [campo, valor, mensagem, telas] of casos)
        for (const [tela, tentar] of Object.entries(telas)) {
          const r = await tentar(valor);
          iguais(r.erro?.trim(), mensagem, `mensagem de ${campo} em ${tela}`);
          iguais(r.gravado, false, `${campo} errado gravado em ${tela}`);
        }

      // the right values pass on the same screens
      await abrirPaciente(pagina, "Paula Dias", "Dados");
      await pagina.locator("#app").getByLabel("CPF do responsável").fill("111.444.777-35");
      await pagina.locator("#app").getByLabel("CPF do responsável").blur();
      await esperarQue(async () => (await paciente(tavik, "p1")).respCpf === "111.444.777-35", "o CPF do responsável certo no programa");
      iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
    },
    180_000,
  );

  teste("o total do plano segue o valor editado na linha; cada item guarda quem planeja e o painel divide a produção", async () => {
    const { tavik, pagina, v } = await comClinica();
    await abrirPaciente(pagina, "Paula Dias", "Plano");
    const totais = pagina.getByLabel("Totais do plano");
    await totais.getByText("R$ 5.430,50").waitFor();
    await pagina.getByLabel("Valor de Restauração").fill("230,50");
    await pagina.keyboard.press("Tab");
    await totais.getByText("R$ 5.230,50").waitFor({ timeout: TRAVOU });
    // the value and its currency never part across lines
    confirmar((await totais.textContent()).includes("R$\u00a05.230,50"), "R$ separado do valor");

    // a new item records who plans it; the chooser comes with the professional of the window
    const form = pagina.getByRole("form", { name: "Incluir procedimento no plano" });
    iguais(await form.getByLabel("Profissional").inputValue(), "pr1", "quem planeja, de início");
    await form.getByLabel("Procedimento").fill("Coroa em cerâmica");
    await form.getByLabel("Dente", { exact: true }).fill("36");
    await form.getByLabel("Valor (R$)").fill("2.300,00");
    await form.getByLabel("Profissional").selectOption("pr2");
    await form.getByRole("button", { name: "Incluir" }).click();
    await pagina.getByLabel("Profissional de Implante").selectOption("pr2");
    await pagina.getByLabel("Profissional de Restauração").selectOption("pr1");
    for (const proc of ["Implante", "Restauração", "Coroa em cerâmica"]) await pagina.getByLabel(`Situação de ${proc}`).selectOption("concluido");
    await foto(pagina, "plano-profissional-computador");
    await esperarQue(async () => {
      const itens = (await paciente(tavik, "p1")).plano.itens;
      return itens.length === 3 && itens.every((i) => i.status === "concluido") && itens.map((i) => i.prof).join() === "pr2,pr1,pr2";
    }, "os profissionais dos itens no programa");

    await aba(pagina, "Painel do mês");
    const linhas = pagina.locator("section.painel", { has: pagina.getByRole("heading", { name: "Por profissional" }) }).locator("tbody tr");
    await linhas.first().waitFor();
    iguais(
      await linhas.evaluateAll((ls) => ls.map((l) => [...l.cells].map((c) => c.textContent.replace(/\s+/g, " ").trim()).join(" | "))),
      ["Dra. Helena Costa | 0 | R$ 230,50 | R$ 0,00", "Dr. Marcos Lima | 0 | R$ 7.300,00 | R$ 0,00"],
      "produção por profissional",
    );
    await foto(pagina, "painel-por-profissional-computador");
    await pagina.setViewportSize(CELULAR);
    await abrirPaciente(pagina, "Paula Dias", "Plano");
    await pagina.locator("table.pl-itens").scrollIntoViewIfNeeded();
    await foto(pagina, "plano-profissional-celular");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
  });

  teste("o odontograma desenha cada achado do dente todo, conferido contra a imagem de referência", async () => {
    const { pagina, v } = await comClinica();
    await abrirPaciente(pagina, "Rui Achados", "Odontograma");
    const sup = pagina.locator(".odonto .arcada.sup .quadrante").nth(1);
    await sup.waitFor();
    // each finding of the whole tooth has its mark, and the tooth differs from a tooth with none
    const semNada = lerPng(await pagina.locator(".dente", { has: pagina.locator('[data-dente="21"]') }).locator("svg").screenshot());
    const ACHADOS = { 11: "Coroa", 12: "Implante", 13: "Prótese fixa", 14: "Raiz residual", 15: "Extração indicada", 16: "Incluso" };
    for (const [n, achado] of Object.entries(ACHADOS)) {
      const dente = pagina.locator(".dente", { has: pagina.locator(`button[data-dente="${n}"]`) });
      iguais(await dente.locator(`g.marca-dente[data-achado="${achado}"]`).count(), 1, `a marca de ${achado} no ${n}`);
      await pagina.getByRole("button", { name: new RegExp(`^Dente ${n}: ${achado}`) }).waitFor();
      const img = lerPng(await dente.locator("svg").screenshot());
      const dif = pixelsDiferentes(img, semNada);
      confirmar(dif > 40, `${achado} no ${n} quase não aparece (${dif} pixels)`);
    }
    // and the arch as a whole looks like the reference
    const primeiro = pagina.locator(".odonto .arcada.sup .quadrante").first();
    const png = await primeiro.screenshot();
    await foto(pagina, "odontograma-achados-computador");
    const arquivo = join(REFERENCIAS, "odontograma-achados.png");
    if (process.env.TAVIK_E2E_NOVAS_REFERENCIAS === "1") {
      mkdirSync(REFERENCIAS, { recursive: true });
      writeFileSync(arquivo, png);
    }
    confirmar(existsSync(arquivo), `falta a imagem de referência ${arquivo}`);
    const ref = lerPng(readFileSync(arquivo));
    const atual = lerPng(png);
    iguais([atual.width, atual.height], [ref.width, ref.height], "tamanho da imagem do odontograma");
    const dif = pixelsDiferentes(atual, ref);
    confirmar(dif <= atual.width * atual.height * 0.005, `o odontograma difere da referência em ${dif} pixels`);
    await pagina.setViewportSize(CELULAR);
    await foto(pagina, "odontograma-achados-celular");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
  });

  teste("os horários livres vão até o fim do expediente e oferecem cada início que cabe 90 minutos", async () => {
    const { pagina, v } = await comClinica(COMPUTADOR, { equipe: false });
    const f = await novaConsulta(pagina, "Paula Dias");
    const livres = () => f.getByRole("group", { name: "Horários livres neste dia" }).getByRole("button").allTextContents();
    await f.getByLabel("Data").fill(SEGUNDA);
    const meias = (de, ate) => {
      const r = [];
      for (let m = de; m <= ate; m += 30) r.push(`${String(Math.floor(m / 60)).padStart(2, "0")}:${m % 60 ? "30" : "00"}`);
      return r;
    };
    // 30 minutes: every half hour but 10:00 and 10:30, taken by the appointment at 10:00
    await f.getByRole("group", { name: "Horários livres neste dia" }).waitFor();
    iguais(await livres(), meias(8 * 60, 18.5 * 60).filter((h) => h !== "10:00" && h !== "10:30"), "livres de 30 minutos");
    await foto(pagina, "agenda-livres-computador");
    await f.getByLabel("Duração").selectOption("90");
    iguais(await livres(), [...meias(8 * 60, 8.5 * 60), ...meias(11 * 60, 17.5 * 60)], "livres de 90 minutos");
    await f.getByRole("button", { name: "16:30" }).click();
    iguais(await f.getByLabel("Hora").inputValue(), "16:30", "a hora escolhida");
    // the same hour as the appointment at 10:00 says it is taken
    await f.getByLabel("Hora").fill("10:00");
    await f.getByText("Este horário já está ocupado: Paula Dias (10:00).").waitFor();
    await foto(pagina, "agenda-livres-90-computador");
    await pagina.setViewportSize(CELULAR);
    await f.getByRole("group", { name: "Horários livres neste dia" }).scrollIntoViewIfNeeded();
    await foto(pagina, "agenda-livres-90-celular");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
  });

  teste("procurar atualização agora mostra a verificação feita, também sem versão publicada", async () => {
    const nuvem = await iniciarNuvem();
    const conta = nuvem.criarConta("consultorio@lima.com.br", "Consultório Lima", "sorriso-2026!");
    await nuvem.iniciar();
    const tavik = await iniciarTavik({ TAVIK_NUVEM: nuvem.url });
    await entrarNaConta(tavik, tavik.segredo, "consultorio@lima.com.br", "sorriso-2026!");
    const segredo = segredoDaPasta(tavik, conta);
    // the service in test mode tells the requests it answered
    const consultasDoAnuncio = async () =>
      (await (await fetch(`${nuvem.url}/teste/pedidos?caminho=/api/versao`)).json()).length;
    for (const [nome, tamanho] of [["computador", COMPUTADOR], ["celular", CELULAR]]) {
      const pagina = await novaPagina();
      const v = await vigiar(pagina);
      await pagina.setViewportSize(tamanho);
      await pagina.goto(`${tavik.url}#k=${segredo}`);
      await carregada(pagina);
      if (nome === "celular") {
        await pagina.getByRole("button", { name: "Mais" }).click();
        await pagina.getByRole("menuitem", { name: "Configurações" }).click();
      } else await pagina.getByRole("button", { name: "Configurações" }).click();
      await pagina.getByRole("button", { name: "Conta e atualizações" }).click();
      const parte = pagina.locator("section.conta-parte", { has: pagina.getByRole("heading", { name: "Atualizações", exact: true }) });
      // the button asks the service again, whatever the program had checked at its start
      const antes = await consultasDoAnuncio();
      await parte.getByRole("button", { name: "Procurar atualização agora" }).click();
      await esperarQue(async () => (await consultasDoAnuncio()) > antes, "a procura pedida ao serviço", 10_000);
      await parte.getByText(/Última verificação: \d\d\/\d\d\/\d{4} às \d\d:\d\d/).waitFor({ timeout: TRAVOU });
      await parte.getByText("Você está com a versão mais nova do Tavik.").waitFor();
      await parte.scrollIntoViewIfNeeded();
      await foto(pagina, `atualizacao-verificada-${nome}`);
      iguais(v.erros.filter((e) => !/status of 404/.test(e)), [], `erros na página (${nome})`);
      await pagina.close();
    }
  });

  teste("o laboratório busca o paciente como a agenda, e o custo lançado aparece nas contas a pagar do painel", async () => {
    const { tavik, pagina, v } = await comClinica();
    await aba(pagina, "Laboratório");
    await pagina.getByRole("button", { name: "Novo trabalho" }).click();
    const f = folha(pagina);
    iguais(await f.locator("select").evaluateAll((s) => s.filter((x) => x.options.length > 3).length), 0, "listas longas na folha");
    await f.getByLabel("Paciente").fill("paula");
    await f.getByRole("button", { name: /^Paula Dias/ }).click();
    await f.locator(".escolhido").getByText("Paula Dias").waitFor();
    await f.getByLabel("Trabalho").fill("Coroa em zircônia");
    await f.getByLabel("Dentes").fill("36");
    await f.getByLabel("Custo (R$)").fill("450");
    await f.getByLabel("Lançar o custo como despesa a pagar").check();
    await foto(pagina, "lab-novo-computador");
    await f.getByRole("button", { name: "Cadastrar", exact: true }).click();
    await pagina.locator("#avisos").getByText("Trabalho cadastrado: Coroa em zircônia, de Paula Dias.").waitFor();
    await esperarQue(async () => Object.values((await dadosDoPrograma(tavik)).fin ?? {}).some((x) => x.cat === "Laboratório" && x.pago === false), "a despesa no programa");

    await aba(pagina, "Painel do mês");
    const contas = pagina.locator("section.painel", { has: pagina.getByRole("heading", { name: "Contas a pagar até o fim do mês" }) });
    const linha = contas.locator("tbody tr", { hasText: "Laboratório: Coroa em zircônia (36) - Paula Dias" });
    await linha.waitFor();
    confirmar((await linha.textContent()).includes("R$\u00a0450,00"), "o valor da despesa");
    await pagina.getByText("R$ 450,00 a pagar no mês").waitFor();
    await foto(pagina, "painel-contas-computador");
    await pagina.setViewportSize(CELULAR);
    await contas.scrollIntoViewIfNeeded();
    await foto(pagina, "painel-contas-celular");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
  });

  teste("a consulta com paciente novo confere o cadastro repetido como a ficha nova: marca para quem já existe ou cadastra outro por escolha", async () => {
    const { tavik, pagina, v } = await comClinica();
    const repetida = async (hora) => {
      const f = await novaConsulta(pagina);
      await f.getByLabel("Paciente").fill("paula dias");
      await f.getByRole("button", { name: "+ Cadastrar “paula dias” como paciente novo" }).click();
      await f.getByLabel("Telefone (WhatsApp)").fill("11 98888 1234");
      await f.getByLabel("Data").fill(SEGUNDA);
      await f.getByLabel("Hora").fill(hora);
      await f.getByRole("button", { name: "Marcar consulta" }).click();
      await f.getByRole("alert").getByText("Já existe um cadastro de Paula Dias com este telefone. Procure o nome na lista.").waitFor();
      return f;
    };
    const consultaDas = async (hora) => Object.values((await dadosDoPrograma(tavik)).appts).find((a) => a.time === hora);

    let f = await repetida("15:00");
    await foto(pagina, "consulta-paciente-repetido-computador");
    await f.getByRole("button", { name: "Marcar para este paciente" }).click();
    await f.locator(".escolhido").getByText("Paula Dias").waitFor();
    await f.getByRole("button", { name: "Marcar consulta" }).click();
    await pagina.locator("#avisos").getByText(/^Consulta marcada .* às 15:00/).waitFor();
    await esperarQue(async () => (await consultaDas("15:00"))?.pid === "p1", "a consulta de Paula Dias no programa");
    iguais(Object.keys((await dadosDoPrograma(tavik)).patients).sort(), ["p1", "p2", "p3"], "os pacientes depois de marcar para quem já existe");

    // going on past the warning makes the second chart the user asked for
    f = await repetida("16:00");
    await f.getByRole("button", { name: "Cadastrar outro mesmo assim" }).click();
    await pagina.locator("#avisos").getByText(/^Consulta marcada .* às 16:00/).waitFor();
    await esperarQue(async () => !!(await consultaDas("16:00")), "a segunda consulta no programa");
    const d = await dadosDoPrograma(tavik);
    const outro = d.patients[(await consultaDas("16:00")).pid];
    iguais([outro?.id === "p1", outro?.nome, outro?.tel, Object.keys(d.patients).length], [false, "paula dias", "11 98888 1234", 4], "o outro cadastro");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
  });

  teste("no celular o plano cabe e não há atalhos de teclado; a letra maior cresce o odontograma e os horários; a consulta abre no nome", async () => {
    const { pagina, v } = await comClinica(CELULAR);
    const atalhos = () => pagina.locator("kbd", { hasText: "Ctrl" }).evaluateAll((l) => l.filter((e) => e.offsetParent !== null).length);
    await pagina.locator(".tela.inicio").waitFor();
    iguais(await atalhos(), 0, "atalhos de teclado no celular");
    await foto(pagina, "inicio-celular");
    await abrirPaciente(pagina, "Paula Dias", "Plano");
    const tabela = await pagina.locator("table.pl-itens").boundingBox();
    confirmar(tabela.x >= 0 && tabela.x + tabela.width <= CELULAR.width, `a tabela do plano sai da tela: ${JSON.stringify(tabela)}`);
    const largura = await pagina.evaluate(() => document.documentElement.scrollWidth);
    confirmar(largura <= CELULAR.width, `a página passa da largura do celular: ${largura}px`);
    await pagina.locator("table.pl-itens").scrollIntoViewIfNeeded();
    await foto(pagina, "plano-celular");

    // on the computer the shortcuts are told
    await pagina.setViewportSize(COMPUTADOR);
    await aba(pagina, "Início");
    await pagina.locator(".tela.inicio").waitFor();
    iguais(await atalhos(), 1, "atalhos de teclado no computador");

    // the larger text: the tooth chart and the free-time chips grow with it
    const medidas = async () => {
      await abrirPaciente(pagina, "Paula Dias", "Odontograma");
      const dente = (await pagina.locator(".dente svg").first().boundingBox()).width;
      const f = await novaConsulta(pagina, "Paula Dias");
      await f.getByLabel("Data").fill(SEGUNDA);
      const chip = await f.locator(".livres .chip").first().evaluate((e) => parseFloat(getComputedStyle(e).fontSize));
      await pagina.keyboard.press("Escape");
      return { dente, chip };
    };
    const antes = await medidas();
    await pagina.getByRole("button", { name: "Configurações" }).click();
    await pagina.getByRole("button", { name: "Aparência" }).click();
    await pagina.getByRole("radio", { name: "Maior" }).check();
    const depois = await medidas();
    confirmar(depois.dente >= antes.dente * 1.2, `o dente não cresceu: ${antes.dente} → ${depois.dente}`);
    confirmar(depois.chip >= antes.chip * 1.2, `o horário não cresceu: ${antes.chip} → ${depois.chip}`);
    await abrirPaciente(pagina, "Paula Dias", "Odontograma");
    await foto(pagina, "odontograma-letra-maior-computador");
    await pagina.getByRole("button", { name: "Configurações" }).click();
    await pagina.getByRole("button", { name: "Aparência" }).click();
    await pagina.getByRole("radio", { name: "Normal" }).check();

    // an appointment's sheet at 1366 × 768 opens on the patient's name
    await aba(pagina, "Agenda");
    await pagina.getByLabel("Ir para a data").fill(SEGUNDA);
    await pagina.getByRole("button", { name: /^10:00 a 11:00, Paula Dias/ }).click();
    const titulo = folha(pagina).getByRole("heading", { level: 2, name: /Paula Dias/ });
    await titulo.waitFor();
    const rolado = await titulo.evaluate((h) => {
      let r = 0;
      for (let e = h.parentElement; e; e = e.parentElement) r += e.scrollTop;
      const caixa = h.getBoundingClientRect();
      return { r, topo: caixa.top, fim: caixa.bottom };
    });
    iguais(rolado.r, 0, "a folha da consulta rolada");
    confirmar(rolado.topo >= 0 && rolado.fim <= COMPUTADOR.height, `o nome fora da tela: ${JSON.stringify(rolado)}`);
    await foto(pagina, "consulta-computador");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
  });

  teste("os textos: a linha do tempo com os rótulos, a concordância, o termo do menor pelo responsável", async () => {
    const { tavik, pagina, v } = await comClinica();
    // the timeline shows the words of a status, with accents
    await abrirPaciente(pagina, "Paula Dias", "Odontograma");
    await pagina.locator('button.num[data-dente="46"]').click();
    await pagina.locator(".dente-painel select[name=\"status\"]").selectOption("indicado");
    await pagina.getByRole("tab", { name: "Plano" }).click();
    await pagina.getByLabel("Situação de Restauração").selectOption("concluido");
    await pagina.getByRole("tab", { name: "Linha do tempo" }).click();
    await pagina.getByText("Dente 46 › Situação: Sem tratamento de canal → Canal indicado").waitFor();
    await pagina.getByText("Plano: Restauração do 16 › Situação: Proposto → Concluído").waitFor();
    await foto(pagina, "linha-do-tempo-computador");

    // a new patient's notice agrees with any name
    await listaDePacientes(pagina);
    await pagina.getByRole("button", { name: "Novo paciente" }).click();
    await folha(pagina).getByLabel("Nome completo").fill("Maria José Santos");
    await folha(pagina).getByRole("button", { name: "Cadastrar e abrir o prontuário" }).click();
    await pagina.locator("#avisos").getByText("Cadastro de Maria José Santos feito.").waitFor();

    // the Instagram section without a vendor account says to sign in first
    await pagina.getByRole("button", { name: "Configurações" }).click();
    await pagina.getByRole("button", { name: "Postagens do Instagram" }).click();
    await pagina.getByText("Entre na sua conta do Tavik para ligar o Instagram.").waitFor();

    // a minor's consent term is declared by the guardian
    await abrirPaciente(pagina, "Ana Beatriz Lima", "Documentos");
    await pagina.getByRole("button", { name: "+ Termo de consentimento" }).click();
    const f = folha(pagina);
    await f.getByLabel("Modelo").selectOption("exodontia-simples");
    await f.getByLabel("Dente ou região").fill("85");
    await f.getByRole("button", { name: "Preencher o termo" }).click();
    const texto = await f.getByLabel("Texto").inputValue();
    confirmar(
      texto.startsWith("Eu, Marta Lima (mãe), CPF 111.444.777-35, responsável legal por Ana Beatriz Lima, CPF ______, nascido(a) em "),
      `o termo do menor: ${texto.slice(0, 200)}`,
    );
    await foto(pagina, "termo-menor-computador");
    iguais((await dadosDoPrograma(tavik)).patients.p2.nome, "Ana Beatriz Lima", "a paciente");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
  });
}
