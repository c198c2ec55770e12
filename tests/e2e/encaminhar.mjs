// Referral cards from the settings screen, against a real tavik and tavik-nuvem: a card made on
// the page shows its QR code and link, and the colleague's side (tests/fakes/colega_encaminhar.py)
// opens the card's header through that link. Screenshots go to artefatos/.
import { spawnSync } from "node:child_process";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { carregada, entrarNaConta, esperarQue, fotos, iniciarNuvem, iniciarTavik, novaPagina, segredoDaPasta, vigiar } from "./apoio.mjs";

const COLEGA = join(dirname(fileURLToPath(import.meta.url)), "..", "fakes", "colega_encaminhar.py");

export function registrar(teste, { confirmar, iguais }) {
  teste("a seção Encaminhamentos pelo QR cria o cartão do colega e mostra o QR e o link", async () => {
    const foto = fotos("encaminhar");
    const nuvem = await iniciarNuvem();
    const conta = nuvem.criarConta("consultorio@lima.com.br", "Consultório Lima", "sorriso-2026!");
    await nuvem.iniciar();
    const tavik = await iniciarTavik({ TAVIK_NUVEM: nuvem.url });
    await entrarNaConta(tavik, tavik.segredo, "consultorio@lima.com.br", "sorriso-2026!");
    const segredo = segredoDaPasta(tavik, conta);

    const pagina = await novaPagina();
    const v = await vigiar(pagina);
    let leituras = 0;
    pagina.on("request", (q) => (leituras += new URL(q.url()).pathname === "/encaminhar/estado" ? 1 : 0));
    await pagina.setViewportSize({ width: 1366, height: 900 });
    await pagina.goto(`${tavik.url}#k=${segredo}`);
    await carregada(pagina);
    await pagina.getByRole("button", { name: "Configurações" }).click();
    await pagina.getByRole("button", { name: "Encaminhamentos pelo QR" }).click();
    const secao = pagina.locator("section.secao");
    const novo = secao.getByRole("form", { name: "Novo cartão" });
    // the form's own checks come before any request
    await novo.getByLabel("Nome do colega").fill("Bi");
    await novo.getByRole("button", { name: "Criar cartão" }).click();
    await secao.getByRole("alert").getByText("Informe o nome do colega.").waitFor();
    await novo.getByLabel("Nome do colega").fill("Beatriz Lima");
    await novo.getByLabel("WhatsApp do colega (opcional)").fill("9999-0000");
    await novo.getByRole("button", { name: "Criar cartão" }).click();
    await secao.getByRole("alert").getByText("WhatsApp com DDD, por exemplo (81) 99999-0000.").waitFor();
    await novo.getByLabel("WhatsApp do colega (opcional)").fill("(81) 99876-5432");
    await novo.getByRole("button", { name: "Criar cartão" }).click();

    const cartao = secao.locator("article.cartao-enc", { has: pagina.getByRole("heading", { name: "Beatriz Lima" }) });
    await cartao.getByRole("img", { name: "QR code do cartão de Beatriz Lima" }).waitFor({ timeout: 20_000 });
    const link = await cartao.getByLabel("Link do cartão").inputValue();
    confirmar(new RegExp(`^${nuvem.url}/e/[A-Za-z0-9_-]{22}#[A-Za-z0-9_-]{43}$`).test(link), `o link do cartão: ${link}`);
    await foto(pagina, "cartao-computador");
    // the section reads the state once per change, not on every drawing of the page
    const lidas = leituras;
    await pagina.waitForTimeout(1000);
    iguais(leituras, lidas, "leituras do estado com a seção parada");

    // the colleague's side opens the header with the key of the link the page shows
    const r = spawnSync("/usr/bin/python3", [COLEGA, "cabecalho", link], { encoding: "utf8" });
    iguais(r.status, 0, `o colega abre o cabeçalho (${r.stderr})`);
    const cab = JSON.parse(r.stdout);
    iguais(cab.colega, { nome: "Beatriz Lima", tel: "(81) 99876-5432" }, "o colega no cabeçalho");
    iguais(cab.avisar, false, "os avisos no cabeçalho");

    // deactivating asks first
    await cartao.getByRole("button", { name: "Desativar…" }).click();
    await cartao.getByRole("alert").getByText("Desativar o cartão de Beatriz Lima?", { exact: false }).waitFor();
    await foto(pagina, "desativar-computador");
    await cartao.getByRole("button", { name: "Desativar", exact: true }).click();
    // the program's poll, woken by the deactivation, takes the card off the service
    const estado = async () => (await fetch(`${tavik.url}encaminhar/estado`, { headers: { "X-Tavik": segredo } })).json();
    await esperarQue(async () => (await estado()).links.length === 0, "o cartão desativado");
    iguais(spawnSync("/usr/bin/python3", [COLEGA, "cabecalho", link], { encoding: "utf8" }).status !== 0, true, "o link sem cabeçalho");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
  });
}
