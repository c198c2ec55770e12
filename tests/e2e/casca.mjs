// The page's shell against a real tavik: navigation, sheet, keyboard, notices, roles,
// lock screen and link guards. Screenshots of the main screens go to artefatos/.
import { pbkdf2Sync, randomBytes } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

import { abrir, ARTEFATOS, CELULAR, esperarQue, iniciarTavik, novaPagina, pastaNova } from "./apoio.mjs";

const COMPUTADOR = { width: 1280, height: 800 };

const abasVisiveis = (pagina) =>
  pagina.evaluate(() => [...document.querySelectorAll('nav.tabs [role="tab"]')].filter((b) => b.offsetParent).map((b) => b.textContent.trim()));

const resumoPin = (pin) => {
  const sal = randomBytes(16);
  return { s: sal.toString("base64"), it: 1000, h: pbkdf2Sync(pin, sal, 1000, 32, "sha256").toString("base64") };
};

export function registrar(teste, { confirmar, iguais }) {
  teste("as abas ficam na barra e as últimas cinco vão para o Mais no celular", async () => {
    const tavik = await iniciarTavik();
    const pagina = await novaPagina();
    await abrir(pagina, tavik, COMPUTADOR);
    iguais(await abasVisiveis(pagina), ["Início", "Agenda", "Prontuários", "Indicadores", "Painel do mês", "Financeiro", "Orçamentos", "Laboratório", "Materiais"], "abas no computador");

    await pagina.setViewportSize(CELULAR);
    iguais(await abasVisiveis(pagina), ["Início", "Agenda", "Prontuários", "Indicadores"], "abas no celular");
    const mais = pagina.getByRole("button", { name: "Mais" });
    await mais.click();
    const menu = pagina.getByRole("menu");
    iguais(
      await menu.getByRole("menuitem").allTextContents(),
      ["Painel do mês", "Financeiro", "Orçamentos", "Laboratório", "Materiais", "Ajuda", "Configurações"],
      "menu Mais",
    );
    await menu.getByRole("menuitem", { name: "Materiais" }).click();
    await pagina.getByRole("heading", { level: 1, name: "Materiais" }).waitFor();
    iguais(await pagina.getByRole("menu").count(), 0, "menu fechado depois da escolha");

    // on a phone a settings section opens in the sheet
    await mais.click();
    await pagina.getByRole("menuitem", { name: "Configurações" }).click();
    await pagina.getByRole("button", { name: "Aparência" }).click();
    await pagina.locator("#sheet.aberta").getByRole("heading", { name: "Aparência" }).waitFor();
    await pagina.keyboard.press("Escape");
    await pagina.locator("#sheet.aberta").waitFor({ state: "detached" });

    // arrows move between the tabs of the bar
    await pagina.setViewportSize(COMPUTADOR);
    await pagina.getByRole("tab", { name: "Agenda" }).click();
    await pagina.keyboard.press("ArrowRight");
    await pagina.getByRole("heading", { level: 1, name: "Prontuários" }).waitFor();
    await pagina.keyboard.press("End");
    await pagina.getByRole("heading", { level: 1, name: "Materiais" }).waitFor();
  });

  teste("Tab fica dentro da folha aberta e Esc fecha", async () => {
    const tavik = await iniciarTavik();
    const pagina = await novaPagina();
    await abrir(pagina, tavik, COMPUTADOR);
    await pagina.keyboard.press("Control+k");
    await pagina.locator("#sheet.aberta").waitFor();
    await pagina.getByRole("searchbox").fill("pin");
    await pagina.locator("#sheet").getByRole("button", { name: "Bloqueio da tela com PIN" }).waitFor();
    const dentro = () => pagina.evaluate(() => document.querySelector("#sheet .dentro").contains(document.activeElement));
    for (let i = 0; i < 8; i++) {
      await pagina.keyboard.press(i % 3 === 2 ? "Shift+Tab" : "Tab");
      confirmar(await dentro(), `o foco saiu da folha no Tab ${i + 1}`);
    }
    await pagina.keyboard.press("Escape");
    await pagina.locator("#sheet.aberta").waitFor({ state: "detached" });
    iguais(await pagina.evaluate(() => document.getElementById("app").hasAttribute("inert")), false, "tela de volta");
    // the backdrop closes it too
    await pagina.keyboard.press("Control+k");
    await pagina.locator("#sheet.aberta").waitFor();
    await pagina.mouse.click(30, 400);
    await pagina.locator("#sheet.aberta").waitFor({ state: "detached" });
  });

  teste("Desfazer no aviso volta o tema escolhido", async () => {
    const tavik = await iniciarTavik();
    const pagina = await novaPagina();
    await abrir(pagina, tavik, COMPUTADOR);
    await pagina.getByRole("button", { name: "Configurações" }).click();
    await pagina.getByRole("button", { name: "Aparência" }).click();
    await pagina.getByRole("radio", { name: "Escuro" }).check();
    iguais(await pagina.evaluate(() => document.documentElement.dataset.tema), "escuro", "tema escolhido");
    const aviso = pagina.locator("#avisos .aviso", { hasText: "Tema escuro escolhido." });
    await aviso.getByRole("button", { name: "Desfazer" }).click();
    iguais(await pagina.evaluate(() => document.documentElement.dataset.tema ?? null), null, "tema desfeito");
    iguais(await pagina.evaluate(() => localStorage.getItem("tavik-tema")), null, "escolha guardada desfeita");
    iguais(await pagina.getByRole("radio", { name: "Igual ao sistema" }).isChecked(), true, "opção marcada");
    await aviso.waitFor({ state: "detached" });
  });

  teste("as teclas não fazem nada enquanto os dados carregam; depois F1 abre a ajuda e Ctrl+K a busca", async () => {
    const tavik = await iniciarTavik();
    const pagina = await novaPagina();
    let soltar;
    const solto = new Promise((r) => (soltar = r));
    await pagina.route("**/dados", async (rota) => {
      await solto;
      await rota.continue();
    });
    await pagina.setViewportSize(COMPUTADOR);
    await pagina.goto(tavik.janela);
    await pagina.getByText("Carregando seus dados").waitFor();
    for (const tecla of ["F1", "Control+k", "F8"]) await pagina.keyboard.press(tecla);
    soltar();
    await pagina.getByRole("tab", { name: "Início" }).waitFor();
    iguais(await pagina.locator("#sheet.aberta").count(), 0, "folha aberta pelo Ctrl+K na carga");
    iguais(await pagina.getByRole("heading", { level: 1, name: "Ajuda" }).count(), 0, "ajuda aberta pelo F1 na carga");
    iguais(await pagina.locator("#avisos .aviso").count(), 0, "aviso do F8 na carga");

    await pagina.keyboard.press("F1");
    await pagina.getByRole("heading", { level: 1, name: "Ajuda" }).waitFor();
    await pagina.getByRole("searchbox").fill("como deixo a letra maior");
    iguais(await pagina.locator(".artigo h2").first().textContent(), "Aparência: tema escuro, letra e animações", "primeiro artigo");
    await pagina.keyboard.press("Control+k");
    await pagina.locator("#sheet.aberta").getByRole("heading", { name: "Buscar" }).waitFor();
  });

  teste("um acesso da recepção esconde as partes clínicas e o financeiro", async () => {
    const tavik = await iniciarTavik();
    const pagina = await novaPagina();
    await pagina.route("**/conta/estado", (rota) =>
      rota.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ papel: "recepcao" }) }),
    );
    await abrir(pagina, tavik, COMPUTADOR);
    await pagina.getByRole("tab", { name: "Financeiro" }).waitFor({ state: "detached" });
    iguais(await abasVisiveis(pagina), ["Início", "Agenda", "Prontuários", "Indicadores", "Laboratório"], "abas da recepção");
    await pagina.getByRole("button", { name: "Configurações" }).click();
    const secoes = await pagina.locator(".secoes button").allTextContents();
    for (const s of ["Cópia de segurança", "Bloqueio da tela (PIN)", "Equipe e acessos", "Tabela de preços", "Financeiro",
                     "Consultório ou clínica", "Logo nos documentos"])
      confirmar(!secoes.includes(s), `a recepção vê a seção ${s}`);
    confirmar(secoes.includes("Aparência") && secoes.includes("Agenda"), `seções da recepção: ${secoes}`);
  });

  teste("a tela de bloqueio aceita o usuário em qualquer caixa com o PIN certo e recusa o errado", async () => {
    const tavik = await iniciarTavik();
    const pagina = await novaPagina();
    const seguranca = {
      id: "seguranca",
      senha: { s: randomBytes(16).toString("base64"), it: 210000, h: randomBytes(32).toString("base64") },
      acessos: {
        pr1: { ...resumoPin("4821"), usuario: "julia" },
        "rc-ana": { ...resumoPin("135790"), usuario: "Ana.Recepcao", nome: "Ana", papel: "recepcao" },
      },
    };
    const dados = { config: { seguranca, equipe: { id: "equipe", lista: [{ id: "pr1", nome: "Dra. Júlia Prado", cor: "#0f766e" }] } } };
    await pagina.route("**/dados", (rota) =>
      rota.request().method() === "GET"
        ? rota.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ dados, rev: 1, salvo_em: Date.now() }) })
        : rota.continue(),
    );
    await pagina.setViewportSize(COMPUTADOR);
    await pagina.goto(tavik.janela);
    await pagina.getByRole("heading", { name: "Tela bloqueada" }).waitFor();
    iguais(await pagina.locator("nav.tabs").isVisible(), false, "barra sob o bloqueio");
    await pagina.keyboard.press("F1");
    iguais(await pagina.getByRole("heading", { level: 1, name: "Ajuda" }).count(), 0, "F1 sob o bloqueio");

    await pagina.getByLabel("Usuário").fill("JULIA");
    await pagina.getByLabel("PIN").fill("4822");
    await pagina.getByRole("button", { name: "Entrar" }).click();
    await pagina.getByRole("alert").getByText("Usuário ou PIN não confere.").waitFor();
    iguais(await pagina.getByLabel("PIN").inputValue(), "", "PIN errado apagado");

    await pagina.getByLabel("Usuário").fill("  JuLiA ");
    await pagina.getByLabel("PIN").fill("4821");
    await pagina.getByRole("button", { name: "Entrar" }).click();
    await pagina.getByRole("tab", { name: "Financeiro" }).waitFor();

    await pagina.getByRole("button", { name: "Sair" }).click();
    await pagina.getByRole("heading", { name: "Tela bloqueada" }).waitFor();
    // the reception enters with its own PIN and sees no finance
    await pagina.getByLabel("Usuário").fill("ana.recepcao");
    await pagina.getByLabel("PIN").fill("135790");
    await pagina.getByRole("button", { name: "Entrar" }).click();
    await pagina.getByRole("tab", { name: "Início" }).waitFor();
    iguais(await pagina.getByRole("tab", { name: "Financeiro" }).count(), 0, "financeiro da recepção");
    await pagina.screenshot({ path: join(ARTEFATOS, "recepcao-computador.png") });
  });

  teste("a janela não vai para outro site e o link do WhatsApp abre a conversa pelo programa", async () => {
    // stand-ins of the desktop first on the PATH: xdg-open records what the program opened, and no
    // WhatsApp app is registered; the documents folder and the clipboard are this test's own
    const local = pastaNova("tavik-e2e");
    const bin = join(local, "bin");
    mkdirSync(bin, { recursive: true });
    const abertos = join(bin, "abertos.txt");
    writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${abertos}'\n`, { mode: 0o700 });
    writeFileSync(join(bin, "xdg-mime"), "#!/bin/sh\nexit 0\n", { mode: 0o700 });
    mkdirSync(join(local, "config"), { recursive: true });
    writeFileSync(join(local, "config", "user-dirs.dirs"), `XDG_DOCUMENTS_DIR="${join(local, "Documentos")}"\n`);
    const tavik = await iniciarTavik(
      { PATH: `${bin}:${process.env.PATH}`, HOME: local, XDG_CONFIG_HOME: join(local, "config"), DISPLAY: "", WAYLAND_DISPLAY: "" },
      { local },
    );
    const lidos = () => (existsSync(abertos) ? readFileSync(abertos, "utf8").split("\n").filter(Boolean) : []);
    const pagina = await novaPagina();
    const avisos = [];
    pagina.on("console", (m) => avisos.push(m.text()));
    const novas = [];
    pagina.context().on("page", (p) => novas.push(p.url()));
    await abrir(pagina, tavik, COMPUTADOR);

    await pagina.evaluate(() => {
      location.href = "https://exemplo.com.br/";
    });
    await esperarQue(() => avisos.includes("Tavik: navegação para fora barrada"), `console: ${avisos}`);
    iguais(new URL(pagina.url()).origin, new URL(tavik.url).origin, "origem da janela");

    await pagina.evaluate(() => {
      const a = document.createElement("a");
      a.href = "https://wa.me/5511987654321?text=Ol%C3%A1%2C%20Ana!";
      a.textContent = "Conversar";
      document.querySelector(".tela").append(a);
    });
    await pagina.getByRole("link", { name: "Conversar" }).click();
    await esperarQue(() => lidos().length >= 1, "o primeiro endereço aberto");
    await pagina.evaluate(() => window.open("https://api.whatsapp.com/send?phone=5521912345678&text=Lembrete de amanh%C3%A3"));
    await esperarQue(() => lidos().length >= 2, "o segundo endereço aberto");
    iguais(
      lidos(),
      [
        "https://web.whatsapp.com/send?phone=5511987654321&text=Ol%C3%A1%2C%20Ana%21",
        "https://web.whatsapp.com/send?phone=5521912345678&text=Lembrete%20de%20amanh%C3%A3",
      ],
      "conversas abertas pelo programa",
    );
    iguais(novas, [], "janelas abertas");
    iguais(new URL(pagina.url()).origin, new URL(tavik.url).origin, "origem depois do link");

    // a file posted with the conversation is saved for the user to attach; no file, nothing saved
    const postar = (consulta, bytes) =>
      pagina.evaluate(
        async ({ consulta, bytes, segredo }) => {
          const r = await fetch(`/whatsapp/abrir?${consulta}`, { method: "POST", headers: { "X-Tavik": segredo }, body: new Uint8Array(bytes) });
          return { status: r.status, corpo: await r.json() };
        },
        { consulta, bytes, segredo: tavik.segredo },
      );
    const pdf = [...Buffer.from("%PDF-1.7\n%âãÏÓ\nconteúdo da receita\n%%EOF")];
    const salvo = await postar("para=5511987654321&arquivo=Receita%20Ana.pdf", pdf);
    iguais(salvo.status, 200, "status com arquivo");
    confirmar(salvo.corpo.arquivo.endsWith("/Enviados pelo WhatsApp/Receita Ana.pdf"), `arquivo: ${salvo.corpo.arquivo}`);
    confirmar(salvo.corpo.arquivo.startsWith(join(local, "Documentos")), `arquivo: ${salvo.corpo.arquivo}`);
    iguais([...readFileSync(salvo.corpo.arquivo)], pdf, "bytes salvos");
    iguais(salvo.corpo.copiado, false, "sem área de transferência");
    const vazio = await postar("para=5511987654321&arquivo=Outro.pdf", []);
    iguais(vazio, { status: 200, corpo: { ok: true, modo: "web", arquivo: "", copiado: false } }, "sem arquivo");
    confirmar(!existsSync(join(dirname(salvo.corpo.arquivo), "Outro.pdf")), "nada salvo sem arquivo");
  });

  teste("sem o segredo da sessão a janela pede para abrir o Tavik pelo atalho", async () => {
    const tavik = await iniciarTavik();
    const pagina = await novaPagina();
    await pagina.goto(tavik.url);
    await pagina.getByRole("heading", { name: "Abra o Tavik pelo atalho" }).waitFor();
    await pagina.keyboard.press("F1");
    iguais(await pagina.getByRole("heading", { level: 1, name: "Ajuda" }).count(), 0, "F1 sob o aviso");
    iguais(await pagina.locator("nav.tabs").isVisible(), false, "barra sob o aviso");
  });

  teste("fotos das telas principais no computador e no celular", async () => {
    mkdirSync(ARTEFATOS, { recursive: true });
    const tavik = await iniciarTavik();
    const pagina = await novaPagina();
    for (const [nome, tamanho] of [["computador", COMPUTADOR], ["celular", CELULAR]]) {
      await abrir(pagina, tavik, tamanho);
      const foto = (tela) => pagina.screenshot({ path: join(ARTEFATOS, `${tela}-${nome}.png`) });
      await foto("inicio");
      for (const [aba, titulo] of [["agenda", "Agenda"], ["pacientes", "Prontuários"], ["fin", "Financeiro"]]) {
        await pagina.evaluate((a) => document.querySelector(`[data-act="aba"][data-aba="${a}"]`).click(), aba);
        await pagina.getByRole("heading", { level: 1, name: titulo }).waitFor();
        await foto(aba);
      }
      await pagina.keyboard.press("F1");
      await pagina.getByRole("searchbox").fill("receita de antibiótico");
      await foto("ajuda");
      await pagina.evaluate(() => document.querySelector('[data-act="config"]').click());
      await pagina.evaluate(() => document.querySelector('[data-act="secao"][data-secao="tema"]').click());
      await foto("configuracoes");
      await pagina.keyboard.press("Control+k");
      await pagina.getByRole("searchbox").fill("agenda");
      await foto("busca");
      await pagina.keyboard.press("Escape");
      if (nome === "celular") {
        await pagina.getByRole("button", { name: "Mais" }).click();
        await foto("menu-mais");
      }
    }
  });
}
