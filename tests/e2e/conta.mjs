// The account screens against a real tavik and a real tavik-nuvem: a computer that kept a clinic's
// data before accounts signs in through the page, answers that the data are this clinic's, finds
// them in the account's window, sees its account settings and the help videos, and signs out.
// Screenshots at 1366×768 and 390 px wide go to artefatos/.
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import {
  CELULAR,
  carregada,
  dadosDoPrograma,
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

const COMPUTADOR = { width: 1366, height: 768 };
const SENHA = "sorriso-2026!";
const SENHA_SEG = "três palavras da clínica";

/** A poster for the tutorial video: a JPEG drawn by the browser itself. */
async function poster() {
  const p = await novaPagina();
  await p.setViewportSize({ width: 640, height: 360 });
  await p.setContent(`<body style="margin:0;display:grid;place-items:center;height:100vh;background:linear-gradient(135deg,#0f766e,#134e4a);
    color:#fff;font:600 40px system-ui">Primeira consulta</body>`);
  const jpg = await p.screenshot({ type: "jpeg", quality: 80 });
  await p.close();
  return jpg;
}

/** An announcement of the build this program already is: a check finds nothing to install. */
function publicarVersaoAtual(nuvem) {
  mkdirSync(join(nuvem.dados, "atualizacao"), { recursive: true });
  const anuncio = { build: 0, versao: "0.1.0", tamanho: 1, sha256: "0".repeat(64), notas: "", baixar: "", assinatura: "", pausada: false };
  writeFileSync(join(nuvem.dados, "atualizacao", "versao.json"), JSON.stringify(anuncio));
}

async function publicarVideos(nuvem) {
  mkdirSync(join(nuvem.dados, "videos"), { recursive: true });
  writeFileSync(
    join(nuvem.dados, "videos", "lista.json"),
    JSON.stringify({
      videos: [
        { nome: "primeira-consulta", titulo: "Marcar a primeira consulta", descricao: "Da busca do paciente ao horário livre na agenda.", dur: 245, temas: ["agenda"], legenda: true },
        { nome: "ficha-do-paciente", titulo: "A ficha do paciente", descricao: "Anamnese, odontograma e plano de tratamento.", dur: 412, temas: ["prontuario"] },
      ],
    }),
  );
  const jpg = await poster();
  for (const nome of ["primeira-consulta", "ficha-do-paciente"]) writeFileSync(join(nuvem.dados, "videos", `${nome}.jpg`), jpg);
}

/** The program's account state, as a window of that session reads it. */
async function estadoDaConta(tavik, segredo, consulta = "") {
  const r = await fetch(new URL(`/conta/estado${consulta}`, tavik.url), { headers: { "X-Tavik": segredo } });
  return r.json();
}

/** The program's refusals a page got, as "METHOD /path status". */
function recusasDe(pagina) {
  const r = [];
  pagina.on("response", (x) => {
    if (x.status() >= 400) r.push(`${x.request().method()} ${new URL(x.url()).pathname} ${x.status()}`);
  });
  return r;
}

/** A window as the program opens it, noting when the page asks to close it (chromium lets no script close a window playwright opened). */
async function janela() {
  const pagina = await novaPagina();
  const v = await vigiar(pagina);
  const recusas = recusasDe(pagina);
  await pagina.addInitScript(() => {
    const fechar = window.close.bind(window);
    window.close = () => {
      window.__fechar = true;
      fechar();
    };
  });
  await pagina.setViewportSize(COMPUTADOR);
  return { pagina, v, recusas };
}

const PACIENTES = [
  ["p1", "Helena Duarte"],
  ["p2", "Caio Menezes"],
  ["p3", "Lívia Castro"],
];

export function registrar(teste, { confirmar, iguais }) {
  teste(
    "entrar pela página, dizer que os dados de antes das contas são da clínica, ver a conta e sair",
    async () => {
      const foto = fotos("conta");
      const nuvem = await iniciarNuvem();
      const conta = nuvem.criarConta("clinica@sorriso.com.br", "Clínica Sorriso", SENHA);
      await publicarVideos(nuvem);
      publicarVersaoAtual(nuvem);
      await nuvem.iniciar();

      // the clinic used the program before accounts: its data lie in the base folder
      let tavik = await iniciarTavik();
      await gravarDados(tavik, [
        ...PACIENTES.map(([id, nome]) => ({ k: "patients", id, v: { id, nome } })),
        { k: "appts", id: "a1", v: { id: "a1", tipo: "consulta", pid: "p1", date: "2026-03-02", time: "09:00", dur: 30, status: "agendado" } },
      ]);
      await tavik.parar();
      tavik = await iniciarTavik({ TAVIK_NUVEM: nuvem.url }, { local: tavik.local, porta: tavik.porta });

      let { pagina, v, recusas } = await janela();
      await pagina.goto(tavik.janela);
      await pagina.getByRole("heading", { name: "Conta do Tavik" }).waitFor({ timeout: TRAVOU });
      await pagina.getByText("Este computador guarda 3 pacientes de antes das contas do Tavik.", { exact: false }).waitFor();
      iguais(await pagina.locator("nav.tabs").isVisible(), false, "a barra de navegação sem conta");
      await foto(pagina, "entrar-computador");

      // the service's own words for a wrong password
      await pagina.getByLabel("Usuário ou e-mail").fill("clinica@sorriso.com.br");
      await pagina.getByLabel("Senha").fill("senha-errada");
      await pagina.getByRole("button", { name: "Entrar" }).click();
      await pagina.getByRole("alert").getByText("Usuário ou senha incorretos.").waitFor();
      iguais(await pagina.getByLabel("Senha").inputValue(), "", "a senha depois da recusa");

      // the forgotten password
      await pagina.getByRole("button", { name: "Esqueci a senha" }).click();
      await pagina.getByLabel("E-mail da conta").fill("clinica@sorriso.com.br");
      await pagina.getByRole("button", { name: "Pedir uma senha nova" }).click();
      await pagina.getByRole("status").getByText(/recebe as instruções para criar uma senha nova/).waitFor();
      await foto(pagina, "esqueci-computador");
      await pagina.getByRole("button", { name: "Voltar para entrar" }).click();

      // the question about the older data, and its explicit confirmation
      await pagina.getByLabel("Usuário ou e-mail").fill("clinica@sorriso.com.br");
      await pagina.getByLabel("Senha").fill(SENHA);
      await pagina.getByRole("button", { name: "Entrar" }).click();
      await pagina.getByRole("heading", { name: "Estes dados são desta clínica?" }).waitFor();
      await pagina.getByText("3 pacientes e 1 consulta na agenda").waitFor();
      await foto(pagina, "pergunta-computador");
      await pagina.setViewportSize(CELULAR);
      await foto(pagina, "pergunta-celular");
      await pagina.setViewportSize(COMPUTADOR);
      await pagina.getByRole("button", { name: "Sim, são desta clínica" }).click();
      await pagina.getByRole("heading", { name: "Confirme" }).waitFor();
      await pagina.getByText("Clínica Sorriso").waitFor();
      await foto(pagina, "confirme-computador");
      await pagina.getByRole("button", { name: "Sim, passar para esta conta" }).click();
      await pagina.getByRole("heading", { name: "Abrindo a conta" }).waitFor();
      await foto(pagina, "abrindo-computador");
      // this window closes by itself; the program opens one on the account's folder
      await esperarQue(() => pagina.evaluate(() => window.__fechar === true), "a janela sem conta pedindo para fechar", 5000);
      // the wrong password, and the program asking for the confirmation
      iguais(recusas, ["POST /conta/entrar 400", "POST /conta/dados-antigos 409"], "as recusas do programa");
      iguais(v.erros.filter((e) => !/status of (400|404|409)/.test(e)), [], "erros na página sem conta");
      await pagina.close();

      let segredo = segredoDaPasta(tavik, conta);
      await esperarQue(async () => Object.keys((await dadosDoPrograma(tavik, segredo)).patients ?? {}).length === 3, "os pacientes na conta");
      ({ pagina, v, recusas } = await janela());
      await pagina.goto(`${tavik.url}#k=${segredo}`);
      await carregada(pagina);
      await pagina.locator("nav.tabs").getByRole("tab", { name: "Prontuários" }).click();
      for (const [, nome] of PACIENTES) await pagina.getByRole("button", { name: new RegExp(nome) }).waitFor();

      // another computer of the clinic signs in to the same account
      const outro = await iniciarTavik({ TAVIK_NUVEM: nuvem.url });
      iguais((await entrarNaConta(outro, outro.segredo, "clinica@sorriso.com.br", SENHA)).ok, true, "a entrada do outro computador");

      // the account settings
      await pagina.getByRole("button", { name: "Configurações" }).click();
      // the phone app's address on the service, with its QR code
      await pagina.getByRole("button", { name: "Tavik no celular" }).click();
      await pagina.locator("section.secao [data-cel-endereco]").getByText(`${nuvem.url}/app/`, { exact: true }).waitFor();
      await pagina.getByRole("img", { name: "Código QR do Tavik no celular" }).waitFor();
      await pagina.getByRole("button", { name: "Conta e atualizações" }).click();
      let secao = pagina.locator("section.secao");
      await secao.getByText("Clínica Sorriso").first().waitFor();
      await secao.locator(".pilula").getByText("este computador", { exact: true }).waitFor();
      await secao.getByText("Você está com a versão mais nova do Tavik.").waitFor();
      await secao.getByRole("button", { name: "Devolver os dados de antes das contas" }).waitFor();
      await pagina.locator("#secao-titulo").scrollIntoViewIfNeeded();
      await foto(pagina, "config-computador");

      // the other computer leaves the account from here
      const aparelhos = secao.locator(".conta-aparelhos li");
      await esperarQue(async () => (await aparelhos.count()) === 2, "os dois computadores da conta");
      await secao.getByRole("button", { name: "Tirar da conta" }).click();
      await pagina.locator("#sheet.aberta").getByRole("button", { name: "Tirar da conta" }).click();
      await pagina.locator("#avisos").getByText("O computador saiu da conta.").waitFor();
      await esperarQue(async () => (await aparelhos.count()) === 1, "só este computador na conta");
      iguais((await estadoDaConta(outro, segredoDaPasta(outro, conta), "?confirmar=1")).liberado, false, "o outro computador fora da conta");

      // the two consents go to the program
      await secao.getByLabel("Mandar estatísticas de uso").uncheck();
      await esperarQue(async () => {
        return (await estadoDaConta(tavik, segredo)).uso === false;
      }, "a contagem de uso desligada");
      iguais(await secao.getByLabel("Mandar estatísticas de uso").isChecked(), false, "a caixa da contagem de uso");

      // a wrong current password comes back in the service's words
      await secao.getByLabel("Senha atual").fill("nao-e-esta");
      await secao.getByLabel("Senha nova", { exact: true }).fill("outra-senha-2026");
      await secao.getByLabel("Repita a senha nova").fill("outra-senha-2026");
      await secao.getByRole("button", { name: "Trocar a senha" }).click();
      await secao.getByRole("alert").waitFor();
      confirmar((await secao.getByRole("alert").textContent()).trim().length > 0, "sem texto de recusa da senha");

      // "Procurar atualização agora" asks the program and the state comes back checked
      await secao.getByRole("button", { name: "Procurar atualização agora" }).click();
      await secao.getByText(/Última verificação: \d\d\/\d\d\/\d{4} às \d\d:\d\d/).waitFor({ timeout: TRAVOU });
      await secao.getByRole("heading", { name: "Atualizações", exact: true }).scrollIntoViewIfNeeded();
      await foto(pagina, "config-atualizacoes-computador");

      // leaving with the data deleted asks for the word typed out
      await secao.getByRole("button", { name: "Sair e apagar os dados deste computador" }).click();
      const folha = pagina.locator("#sheet.aberta");
      const apagar = folha.getByRole("button", { name: "Sair e apagar" });
      iguais(await apagar.isDisabled(), true, "o botão de apagar antes de digitar");
      await folha.getByLabel("Para confirmar, digite APAGAR").fill("APAGAR");
      iguais(await apagar.isDisabled(), false, "o botão de apagar depois de digitar");
      await foto(pagina, "apagar-computador");
      await folha.getByRole("button", { name: "Cancelar" }).click();

      // the help videos
      await pagina.getByRole("button", { name: "Ajuda" }).first().click();
      await pagina.getByRole("heading", { name: "Vídeos" }).waitFor();
      await pagina.getByRole("heading", { name: "Marcar a primeira consulta" }).waitFor();
      const poster = await pagina.locator("video").first().getAttribute("poster");
      iguais(poster, `${nuvem.url}/videos/primeira-consulta.jpg`, "o pôster do vídeo");
      await pagina.getByRole("heading", { name: "Vídeos" }).scrollIntoViewIfNeeded();
      await foto(pagina, "ajuda-videos-computador");

      // on a phone
      await pagina.setViewportSize(CELULAR);
      await pagina.getByRole("heading", { name: "Vídeos" }).scrollIntoViewIfNeeded();
      await foto(pagina, "ajuda-videos-celular");
      await pagina.getByRole("button", { name: "Mais" }).click();
      await pagina.getByRole("menuitem", { name: "Configurações" }).click();
      await pagina.getByRole("button", { name: "Conta e atualizações" }).click();
      await pagina.locator("#sheet.aberta").getByText("Computadores da conta").waitFor();
      await foto(pagina, "config-celular");
      await pagina.locator("#sheet.aberta").getByRole("button", { name: "Fechar" }).last().click();
      await pagina.setViewportSize(COMPUTADOR);

      // the older data go back: the program restarts on the account without them
      await pagina.getByRole("button", { name: "Configurações" }).click();
      await pagina.getByRole("button", { name: "Conta e atualizações" }).click();
      await secao.getByRole("button", { name: "Devolver os dados de antes das contas" }).click();
      await pagina.locator("#sheet.aberta").getByRole("button", { name: "Devolver e reiniciar" }).click();
      await pagina.getByRole("heading", { name: "Abrindo a outra conta" }).waitFor();
      await esperarQue(() => pagina.evaluate(() => window.__fechar === true), "a janela pedindo para fechar", 5000);
      iguais(recusas, ["POST /conta/senha 400"], "as recusas do programa na conta");
      iguais(v.erros.filter((e) => !/status of (400|404)/.test(e)), [], "erros na página da conta");
      await pagina.close();
      await tavik.esperarInicio(3);
      segredo = segredoDaPasta(tavik, conta);
      iguais(Object.keys((await dadosDoPrograma(tavik, segredo)).patients ?? {}), [], "os pacientes da conta depois de devolver");
      ({ pagina, v, recusas } = await janela());
      secao = pagina.locator("section.secao");
      await pagina.goto(`${tavik.url}#k=${segredo}`);
      await carregada(pagina);

      // the clinic's security password, then the cloud backup turned on from the page (after the hand-back:
      // data that went to the cloud copy are no longer handed back)
      await pagina.getByRole("button", { name: "Configurações" }).click();
      await pagina.getByRole("button", { name: "Cópia de segurança" }).click();
      const bkp = pagina.locator("section.secao");
      const criar = bkp.getByRole("form", { name: "Senha de segurança", exact: true });
      await criar.getByLabel("Senha de segurança").fill("curta");
      await criar.getByRole("status").getByText(/^A senha de segurança precisa de 12 ou mais caracteres/).waitFor();
      await criar.getByLabel("Senha de segurança").fill(SENHA_SEG);
      await criar.getByLabel("Repita a senha").fill(SENHA_SEG);
      await criar.getByRole("button", { name: "Criar a senha de segurança" }).click();
      await pagina.locator("#avisos").getByText("Senha de segurança criada. Guarde-a bem.").waitFor();
      await esperarQue(async () => !!(await dadosDoPrograma(tavik, segredo)).config?.seguranca?.senha?.h, "o resumo da senha no registro");
      const ligar = bkp.getByRole("form", { name: "Ligar a cópia na nuvem" });
      await ligar.getByLabel("Senha de segurança").fill(SENHA_SEG);
      await ligar.getByRole("button", { name: "Ligar a cópia na nuvem" }).click();
      // the recovery key, once: gone when its sheet closes
      const chave = pagina.locator("#sheet.aberta [data-chave-recuperacao]");
      await chave.waitFor({ timeout: TRAVOU });
      confirmar(/^[A-Z0-9]{4}(-[A-Z0-9]{4}){5}$/.test((await chave.textContent()).trim()), "a forma da chave de recuperação");
      await foto(pagina, "chave-recuperacao-computador");
      await pagina.locator("#sheet.aberta").getByRole("button", { name: "Já guardei a chave" }).click();
      await bkp.getByText(/^Última cópia na nuvem: \d\d\/\d\d\/\d{4} às \d\d:\d\d$/).waitFor({ timeout: TRAVOU });
      iguais(await pagina.locator("[data-chave-recuperacao]").count(), 0, "a chave de recuperação depois de guardada");
      await bkp.getByRole("button", { name: "Fazer a cópia agora" }).waitFor();
      await foto(pagina, "copia-nuvem-computador");
      // the window still held the handed-back patients in its browser copy: they stay out of the account
      iguais(Object.keys((await dadosDoPrograma(tavik, segredo)).patients ?? {}), [], "os pacientes da conta depois da cópia na nuvem");

      // another computer of the account, with more patients, is asked whether it takes over
      const terceiro = await iniciarTavik({ TAVIK_NUVEM: nuvem.url });
      iguais((await entrarNaConta(terceiro, terceiro.segredo, "clinica@sorriso.com.br", SENHA)).ok, true, "a entrada do terceiro computador");
      const segredoOutro = segredoDaPasta(terceiro, conta);
      await gravarDados({ ...terceiro, segredo: segredoOutro }, PACIENTES.map(([id, nome]) => ({ k: "patients", id, v: { id, nome } })));
      const p2 = await novaPagina();
      await p2.setViewportSize(COMPUTADOR);
      await p2.goto(`${terceiro.url}#k=${segredoOutro}`);
      await carregada(p2);
      await p2.getByRole("button", { name: "Configurações" }).click();
      await p2.getByRole("button", { name: "Cópia de segurança" }).click();
      const ligar2 = p2.locator("section.secao").getByRole("form", { name: "Ligar a cópia na nuvem" });
      await ligar2.getByLabel("Senha de segurança").fill(SENHA_SEG);
      await ligar2.getByRole("button", { name: "Ligar a cópia na nuvem" }).click();
      const pergunta = p2.getByRole("group", { name: "Outro computador faz a cópia" });
      await pergunta.getByText("Este computador passa a fazer a cópia na nuvem? O outro deixa de fazer.").waitFor({ timeout: TRAVOU });
      await pergunta.getByText(/^Neste computador: 3 pacientes\. Na nuvem: 0 pacientes, salvos em \d\d\/\d\d\/\d{4} às \d\d:\d\d\.$/).waitFor();
      await pergunta.getByRole("button", { name: "Sim, este computador faz a cópia" }).waitFor();
      await foto(p2, "copia-assumir-computador");
      await p2.close();

      // leaving the account: the page comes back on the sign-in screen
      await pagina.getByRole("button", { name: "Configurações" }).click();
      await pagina.getByRole("button", { name: "Conta e atualizações" }).click();
      await secao.getByRole("button", { name: "Sair da conta" }).click();
      await pagina.locator("#sheet.aberta").getByText("Os dados da clínica continuam guardados nele").waitFor();
      await foto(pagina, "sair-computador");
      await pagina.locator("#sheet.aberta").getByRole("button", { name: "Sair da conta" }).click();
      await pagina.getByRole("heading", { name: "Conta do Tavik" }).waitFor({ timeout: TRAVOU });
      await pagina.getByText("Este computador saiu da conta.").waitFor();
      await pagina.getByText("Este computador guarda 3 pacientes de antes das contas do Tavik.", { exact: false }).waitFor();
      const semConta = segredoDaPasta(tavik, "(sem conta)");
      iguais([(await estadoDaConta(tavik, semConta)).liberado, new URL(pagina.url()).hash], [false, `#k=${semConta}`], "a conta depois de sair");
      iguais([recusas, v.errosSemRotasQueFaltam()], [[], []], "recusas e erros na página depois de devolver");

      // no service: the sign-in says there is no internet
      await nuvem.parar();
      await pagina.setViewportSize(CELULAR);
      await pagina.getByLabel("Usuário ou e-mail").fill("clinica@sorriso.com.br");
      await pagina.getByLabel("Senha").fill(SENHA);
      await pagina.getByRole("button", { name: "Entrar" }).click();
      await pagina.getByRole("alert").getByText(/^Sem internet:/).waitFor({ timeout: TRAVOU });
      await foto(pagina, "entrar-celular");
    },
    240_000,
  );

  teste("sair e apagar pela página tira a pasta da conta deste computador e volta para a entrada", async () => {
    const nuvem = await iniciarNuvem();
    const conta = nuvem.criarConta("consultorio@lima.com.br", "Consultório Lima", SENHA);
    await nuvem.iniciar();
    const tavik = await iniciarTavik({ TAVIK_NUVEM: nuvem.url });
    iguais((await entrarNaConta(tavik, tavik.segredo, "consultorio@lima.com.br", SENHA)).abrir, "janela", "a conta aberta na hora");
    const segredo = segredoDaPasta(tavik, conta);
    await gravarDados({ ...tavik, segredo }, [{ k: "patients", id: "p1", v: { id: "p1", nome: "Renata Alves" } }]);
    const pasta = join(tavik.local, "Tavik", "Contas", conta);
    confirmar(existsSync(join(pasta, "dados.json")), "os dados da conta no computador");

    const { pagina, v } = await janela();
    await pagina.goto(`${tavik.url}#k=${segredo}`);
    await carregada(pagina);
    await pagina.getByRole("button", { name: "Configurações" }).click();
    await pagina.getByRole("button", { name: "Conta e atualizações" }).click();
    await pagina.locator("section.secao").getByRole("button", { name: "Sair e apagar os dados deste computador" }).click();
    const folha = pagina.locator("#sheet.aberta");
    await folha.getByLabel("Para confirmar, digite APAGAR").fill("APAGAR");
    await folha.getByRole("button", { name: "Sair e apagar" }).click();
    // no cloud copy: the data exist only here, and the program asks for the second choice
    const perder = folha.getByLabel("Entendo que os dados desta conta vão ser perdidos para sempre");
    await perder.waitFor();
    confirmar(existsSync(join(pasta, "dados.json")), "nada apagado antes da segunda escolha");
    await perder.check();
    await folha.getByRole("button", { name: "Apagar mesmo assim" }).click();
    await folha.getByText("Pronto: este computador saiu da conta").waitFor();
    await esperarQue(() => !existsSync(pasta), "a pasta da conta apagada");
    await folha.getByRole("button", { name: "Continuar" }).click();
    await pagina.getByRole("heading", { name: "Conta do Tavik" }).waitFor({ timeout: TRAVOU });
    iguais((await estadoDaConta(tavik, segredoDaPasta(tavik, "(sem conta)"))).liberado, false, "a conta depois de apagar");
    iguais(v.erros.filter((e) => !/status of (404|409)/.test(e)), [], "erros na página");
  });
}
