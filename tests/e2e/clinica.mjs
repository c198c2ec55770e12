// The first start, as `make run` does it on a terminal: the program prints the address with the
// session secret and the data folder, and again after each switch of account. Also:
// the clinic's identity on its documents, as a new clinic meets it: the settings "Consultório
// ou clínica", "Logo nos documentos" and "Tabela de preços" are filled in the page; then a
// plan takes its prices from the table, and a prescription of an antibiotic, a budget and a
// consent term for a minor come out as PDFs that pdftotext and pdfimages read.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

import {
  abrir,
  ARTEFATOS,
  BIN,
  dadosDoPrograma,
  entrarNaConta,
  esperar,
  esperarQue,
  gravarDados,
  iniciarNuvem,
  iniciarTavik,
  novaPagina,
  pastaNova,
  portaLivre,
  segredoDaPasta,
  vigiar,
} from "./apoio.mjs";
import { escreverDocumento } from "./documentos.mjs";

const COMPUTADOR = { width: 1280, height: 860 };
const CLINICA = {
  "Nome do consultório ou da clínica": "Clínica Sorriso Pleno",
  Endereço: "Av. Paulista, 1000, sala 12 - Bela Vista",
  Cidade: "Campinas - SP",
  Telefone: "(19) 3333-4444",
  "E-mail": "contato@sorrisopleno.com.br",
};
const PACIENTE = "Ana Beatriz Lima";
const LOGO = { w: 300, h: 120 };

function clinicaNova() {
  const d = new Date();
  const nasc = `${d.getFullYear() - 11}-05-02`;
  return [
    { k: "config", id: "equipe", v: { id: "equipe", lista: [{ id: "pr1", nome: "Júlia Prado", trat: "Dra.", cro: "CRO-SP 123456", cor: "#1F5FA6" }] } },
    {
      k: "patients",
      id: "p1",
      v: { id: "p1", created: Date.now(), nome: PACIENTE, nasc, sexo: "Feminino", respNome: "Marta Lima", respParent: "mãe", respCpf: "11144477735" },
    },
  ];
}

export function registrar(teste, { confirmar, iguais }) {
  const contem = (texto, trechos, oque) => {
    for (const t of trechos) confirmar(texto.includes(t), `${oque} não tem “${t}”: ${texto.slice(0, 600)}…`);
  };

  teste("receita, orçamento e termo de menor levam a clínica, o logo, a cidade e os preços da tabela", async () => {
    mkdirSync(ARTEFATOS, { recursive: true });
    const tavik = await iniciarTavik();
    await gravarDados(tavik, clinicaNova());
    const pagina = await novaPagina();
    const v = await vigiar(pagina);
    await abrir(pagina, tavik, COMPUTADOR);

    // "Consultório ou clínica"
    await pagina.getByRole("button", { name: "Configurações" }).click();
    const secao = (nome) => pagina.locator("nav.secoes").getByRole("button", { name: nome, exact: true }).click();
    await secao("Consultório ou clínica");
    for (const [rotulo, valor] of Object.entries(CLINICA)) await pagina.getByLabel(rotulo, { exact: true }).fill(valor);

    // "Logo nos documentos": a picture drawn by the browser itself
    await secao("Logo nos documentos");
    const png = await pagina.evaluate(({ w, h }) => {
      const c = document.createElement("canvas");
      c.width = w;
      c.height = h;
      const g = c.getContext("2d");
      g.fillStyle = "#0f766e";
      g.fillRect(0, 0, w, h);
      g.fillStyle = "#ffffff";
      g.fillRect(20, 20, w - 40, h - 40);
      return c.toDataURL("image/png").split(",")[1];
    }, LOGO);
    await pagina.getByLabel("Escolher imagem (PNG ou JPG)").setInputFiles({ name: "logo.png", mimeType: "image/png", buffer: Buffer.from(png, "base64") });
    await pagina.getByRole("img", { name: "Logo atual: Logo da clínica" }).waitFor();

    // "Tabela de preços": one of the agenda's procedures and one of the clinic's own
    await secao("Tabela de preços");
    await pagina.getByLabel("Restauração (R$)", { exact: true }).fill("210,00");
    await pagina.getByLabel("Outro procedimento").fill("Coroa em cerâmica");
    await pagina.getByLabel("Preço (R$)", { exact: true }).fill("2.300,50");
    await pagina.getByRole("button", { name: "Incluir na tabela" }).click();
    await pagina.getByLabel("Coroa em cerâmica (R$)").waitFor();
    // a price that cannot be read says so and is not kept
    const clareamento = pagina.locator(`#${await pagina.getByLabel("Clareamento (R$)", { exact: true }).getAttribute("id")}`);
    await clareamento.fill("12.34.5");
    await clareamento.press("Tab");
    await pagina.locator(`#${await clareamento.getAttribute("id")}-erro`)
      .getByText("O preço não está certo. Escreva assim: 1.250,00").waitFor();
    await clareamento.fill("");
    await pagina.screenshot({ path: join(ARTEFATOS, "clinica-precos.png") });

    await esperarQue(async () => {
      const perfil = (await dadosDoPrograma(tavik)).config?.perfil ?? {};
      return perfil.tel === CLINICA.Telefone && perfil.precos?.["Coroa em cerâmica"] === 2300.5 && perfil.precos?.Restauração === 210;
    }, "o perfil da clínica gravado no programa");
    const perfil = (await dadosDoPrograma(tavik)).config.perfil;
    iguais(
      [perfil.clinica, perfil.endereco, perfil.cidade, perfil.tel, perfil.email],
      Object.values(CLINICA),
      "perfil da clínica",
    );

    // the plan takes the prices from the table
    await pagina.locator("nav.tabs").getByRole("tab", { name: "Prontuários" }).click();
    await pagina.locator(".pac-linha", { hasText: PACIENTE }).click();
    await pagina.getByRole("tab", { name: "Plano" }).click();
    const plano = pagina.getByRole("form", { name: "Incluir procedimento no plano" });
    for (const [proc, dente] of [["Restauração", "11"], ["Coroa em cerâmica", "36"]]) {
      await plano.getByLabel("Procedimento").fill(proc);
      await plano.getByLabel("Dente").fill(dente);
      await plano.getByRole("button", { name: "Incluir" }).click();
      await pagina.getByLabel(`Valor de ${proc}`).waitFor();
    }
    iguais(
      [await pagina.getByLabel("Valor de Restauração").inputValue(), await pagina.getByLabel("Valor de Coroa em cerâmica").inputValue()],
      ["210,00", "2.300,50"],
      "valores do plano",
    );

    await pagina.getByRole("tab", { name: "Documentos" }).click();
    await pagina.getByRole("group", { name: "Novo documento" }).waitFor();
    const hoje = new Date().toLocaleDateString("pt-BR", { day: "numeric", month: "long", year: "numeric" });
    const IDENTIDADE = [CLINICA["Nome do consultório ou da clínica"], CLINICA.Endereço, CLINICA.Telefone, `${CLINICA.Cidade}, ${hoje}`];

    const receita = await escreverDocumento(pagina, "Receita", "clinica-receita", async (f) => {
      await f.getByLabel("Amoxicilina 500 mg").check();
      await f.getByRole("button", { name: "Montar a receita" }).click();
      iguais(await f.getByLabel("Duas vias (antimicrobiano: a farmácia retém uma)").isChecked(), true, "duas vias");
    });
    contem(
      receita.texto,
      [...IDENTIDADE, "RECEITUÁRIO DE CONTROLE ESPECIAL", "IDENTIFICAÇÃO DO EMITENTE", "Nome: Dra. Júlia Prado", "CRO-SP 123456", `Endereço: ${CLINICA.Endereço}`, `Cidade: ${CLINICA.Cidade} Telefone: ${CLINICA.Telefone}`, "Idade: 11 anos Sexo: Feminino", "1ª via", "2ª via"],
      "receita",
    );

    const orcamento = await escreverDocumento(pagina, "Orçamento", "clinica-orcamento", async (f) => {
      await f.getByRole("status").getByText("Total R$ 2.510,50").waitFor();
    });
    contem(orcamento.texto, [...IDENTIDADE, "ORÇAMENTO ODONTOLÓGICO", "Restauração 11 1 R$ 210,00 R$ 210,00", "Coroa em cerâmica 36 1 R$ 2.300,50 R$ 2.300,50", "Total R$ 2.510,50"], "orçamento");

    const termo = await escreverDocumento(pagina, "Termo de consentimento", "clinica-termo", async (f) => {
      await f.getByLabel("Modelo").selectOption("exodontia-simples");
      await f.getByLabel("Dente ou região").fill("85");
      await f.getByRole("button", { name: "Preencher o termo" }).click();
      const texto = await f.getByLabel("Texto").inputValue();
      confirmar(texto.startsWith(`Eu, Marta Lima (mãe), CPF 111.444.777-35, responsável legal por ${PACIENTE}`), `quem declara: ${texto.slice(0, 160)}`);
    });
    contem(termo.texto, [...IDENTIDADE, "Eu, Marta Lima (mãe), CPF 111.444.777-35, responsável legal por Ana Beatriz Lima", "Marta Lima", `Responsável por ${PACIENTE}`], "termo");
    confirmar(!termo.texto.includes(`Eu, ${PACIENTE}`), "o termo do menor não é declarado por ele");

    // the logo is in every PDF, at the size it was given
    for (const nome of ["clinica-receita", "clinica-orcamento", "clinica-termo"]) {
      const lista = execFileSync("pdfimages", ["-list", join(ARTEFATOS, `${nome}.pdf`)], { encoding: "utf8" });
      const imagens = lista.split("\n").slice(2).filter((l) => /\bimage\b/.test(l)).map((l) => l.trim().split(/\s+/));
      confirmar(imagens.length >= 1, `${nome}: sem imagem\n${lista}`);
      iguais([imagens[0][3], imagens[0][4]], [String(LOGO.w), String(LOGO.h)], `${nome}: tamanho do logo`);
    }

    iguais(await v.violacoes(), [], "violações da política");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
  });
}

// tavik on a terminal of its own (script gives it one), as `make run` starts it; answers the
// address-and-folder announcements it printed so far.
function noTerminal(env) {
  let saida = "";
  // the terminal outlives the first process, as a person's does: a restart into another account
  // is a new process that prints on the same terminal after the first one has gone
  const comando = `'${BIN.replace(/'/g, "'\\''")}'; exec sleep 600`;
  const proc = spawn("script", ["-qfec", comando, "/dev/null"], { env: { ...process.env, ...env }, stdio: ["ignore", "pipe", "ignore"] });
  proc.stdout.on("data", (b) => (saida += b.toString("utf8")));
  const anuncios = () =>
    [...saida.replace(/\r/g, "").matchAll(/abra:\n {2}(http:\/\/\S+)#k=([0-9a-f]{64})\nPasta dos dados: (.+)\n/g)].map((m) => ({ url: m[1], k: m[2], pasta: m[3] }));
  return { proc, anuncios };
}

export function registrarInicio(teste, { confirmar, iguais }) {
  teste("Configurações › Bloqueio da tela (PIN) dá usuário e PIN que a tela de bloqueio aceita", async () => {
    const tavik = await iniciarTavik();
    // a clinic that already has its security password: the lock turns on with the first PIN
    await gravarDados(tavik, [
      ...clinicaNova(),
      { k: "config", id: "seguranca", v: { id: "seguranca", senha: { s: "c2FsdHNhbHRzYWx0c2FsdA==", it: 210000, h: "aGFzaGhhc2hoYXNoaGFzaGhhc2hoYXNoaGFzaGhhc2g=" } } },
    ]);
    const pagina = await novaPagina();
    const v = await vigiar(pagina);
    await abrir(pagina, tavik, COMPUTADOR);
    await pagina.getByRole("button", { name: "Configurações" }).click();
    await pagina.locator("nav.secoes").getByRole("button", { name: "Bloqueio da tela (PIN)" }).click();
    const form = pagina.getByRole("form", { name: "PIN de Dra. Júlia Prado" });
    await form.getByLabel("Usuário").fill("julia");
    await form.getByLabel("PIN (4 a 6 números)").fill("12a");
    await form.getByRole("button", { name: "Salvar usuário e PIN" }).click();
    await form.getByRole("alert").getByText("O PIN tem de 4 a 6 números.").waitFor();
    await form.getByLabel("PIN (4 a 6 números)").fill("4821");
    await form.getByRole("button", { name: "Salvar usuário e PIN" }).click();
    // the first PIN locks this window at once; the PIN just given opens it
    await pagina.getByText("Usuário e PIN salvos. O bloqueio ligou: entre com o usuário e o PIN.").waitFor();
    await pagina.getByRole("heading", { name: "Tela bloqueada" }).waitFor();
    await esperarQue(async () => !!(await dadosDoPrograma(tavik)).config?.seguranca?.acessos?.pr1?.h, "o PIN gravado no programa");
    const a = (await dadosDoPrograma(tavik)).config.seguranca.acessos.pr1;
    iguais([a.usuario, a.it, Object.keys(a).sort()], ["julia", 150000, ["h", "it", "s", "usuario"]], "o PIN guardado só como resumo");
    await pagina.getByLabel("PIN").fill("1234");
    await pagina.getByLabel("Usuário").fill("JULIA");
    await pagina.getByRole("button", { name: "Entrar" }).click();
    await pagina.getByRole("alert").getByText("Usuário ou PIN não confere.").waitFor();
    await pagina.getByLabel("PIN").fill("4821");
    await pagina.getByRole("button", { name: "Entrar" }).click();
    await pagina.getByRole("tab", { name: "Início" }).waitFor();
    await pagina.getByRole("button", { name: "Configurações" }).click();
    await pagina.locator("nav.secoes").getByRole("button", { name: "Bloqueio da tela (PIN)" }).click();
    await pagina.getByText("O bloqueio está ligado.").waitFor();
    await form.getByRole("button", { name: "Tirar o PIN" }).waitFor();
    iguais(await v.violacoes(), [], "violações da política");
  });

  teste("Configurações › Programa liga e desliga o início com o computador e sai do Tavik", async () => {
    const config = pastaNova("tavik-xdg");
    const tavik = await iniciarTavik({ XDG_CONFIG_HOME: config });
    const pagina = await novaPagina();
    const v = await vigiar(pagina);
    await abrir(pagina, tavik, COMPUTADOR);
    await pagina.getByRole("button", { name: "Configurações" }).click();
    await pagina.locator("nav.secoes").getByRole("button", { name: "Programa", exact: true }).click();
    const caixa = pagina.getByLabel("Abrir o Tavik quando eu entrar no computador");
    await esperarQue(async () => !(await caixa.isDisabled()), "o estado lido do programa");
    iguais(await caixa.isChecked(), false, "desligado de início");
    const entrada = join(config, "autostart", "tavik.desktop");
    await caixa.check();
    await esperarQue(() => existsSync(entrada), "a entrada de início automático");
    confirmar(/^Exec=.*tavik/m.test(readFileSync(entrada, "utf8")), "a entrada abre o tavik");
    await caixa.uncheck();
    await esperarQue(() => !existsSync(entrada), "a entrada apagada");
    iguais(await caixa.isChecked(), false, "desligado de novo");

    await pagina.getByRole("button", { name: "Sair do Tavik…" }).click();
    await pagina.getByRole("button", { name: "Continuar no Tavik" }).click();
    await pagina.getByRole("button", { name: "Sair do Tavik…" }).click();
    await pagina.getByRole("button", { name: "Sair do Tavik", exact: true }).click();
    await pagina.getByText("O Tavik foi fechado. Pode fechar esta janela.").waitFor();
    await esperarQue(async () => !(await fetch(tavik.url + "tavik-ping").catch(() => null)), "o programa fechado");
    iguais(await v.violacoes(), [], "violações da política");
  });

  teste("no terminal, o tavik diz o endereço com o segredo e a pasta dos dados, também depois de trocar de conta", async () => {
    const nuvem = await iniciarNuvem();
    const ana = nuvem.criarConta("ana@exemplo.com", "Clínica Ana", "senha-da-ana-1");
    const bia = nuvem.criarConta("bia@exemplo.com", "Clínica Bia", "senha-da-bia-1");
    await nuvem.iniciar();
    const local = pastaNova("tavik-terminal");
    const porta = await portaLivre();
    const t = noTerminal({ LOCALAPPDATA: local, TAVIK_PORTA: String(porta), TAVIK_NUVEM: nuvem.url });
    const tavik = { url: `http://127.0.0.1:${porta}/`, local };
    const sessao = (k) => fetch(tavik.url + "sistema/sessao", { headers: { "X-Tavik": k } }).then((r) => r.status);
    let ultimo = "";
    try {
      await esperarQue(() => t.anuncios().length >= 1, "o endereço no terminal", 30_000);
      const [primeiro] = t.anuncios();
      ultimo = primeiro.k;
      iguais(primeiro.url, `http://127.0.0.1:${porta}/`, "o endereço");
      confirmar(primeiro.pasta.startsWith(join(local, "Tavik")), `a pasta dos dados: ${primeiro.pasta}`);
      iguais(readFileSync(join(primeiro.pasta, "sessao.chave"), "utf8").trim(), primeiro.k, "o segredo da pasta");
      iguais(await sessao(primeiro.k), 200, "o segredo impresso abre a sessão");

      // an account opened in place: its folder and its secret
      iguais((await entrarNaConta(tavik, primeiro.k, "ana@exemplo.com", "senha-da-ana-1")).abrir, "janela", "a entrada da Ana");
      await esperarQue(() => t.anuncios().length >= 2, "o endereço depois de abrir a conta");
      const daAna = t.anuncios()[1];
      ultimo = daAna.k;
      iguais([daAna.pasta, daAna.k], [join(local, "Tavik", "Contas", ana), segredoDaPasta(tavik, ana)], "a pasta e o segredo da conta da Ana");
      iguais([await sessao(daAna.k), await sessao(primeiro.k)], [200, 403], "só o segredo novo vale");

      // another account restarts the program into its folder: printed again on the same terminal
      iguais((await entrarNaConta(tavik, daAna.k, "bia@exemplo.com", "senha-da-bia-1")).abrir, "reiniciar", "a entrada da Bia");
      await esperarQue(() => t.anuncios().some((a) => a.pasta === join(local, "Tavik", "Contas", bia)), "o endereço da conta da Bia", 30_000);
      const daBia = t.anuncios().at(-1);
      ultimo = daBia.k;
      iguais(daBia.k, segredoDaPasta(tavik, bia), "o segredo da conta da Bia");
      await esperarQue(async () => (await sessao(daBia.k).catch(() => 0)) === 200, "a sessão da Bia");
    } finally {
      await fetch(tavik.url + "sistema/sair", { method: "POST", headers: { "X-Tavik": ultimo } }).catch(() => {});
      for (let i = 0; i < 100 && (await fetch(tavik.url + "tavik-ping").catch(() => null)); i++) await esperar(100);
      t.proc.kill("SIGKILL");
    }
  });
}
