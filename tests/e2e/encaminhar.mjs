// Referral cards from the settings screen, against a real tavik and tavik-nuvem: a card made on
// the page shows its QR code and link, and the colleague's side (tests/fakes/colega_encaminhar.py)
// opens the card's header through that link and sends a referral with two radiographs, which the
// home screen registers as a new patient; then a budget goes to the patient by form link
// (formularios.mjs). Screenshots go to artefatos/.
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { carregada, dadosDoPrograma, entrarNaConta, esperarNaPagina, esperarQue, fotos, iniciarNuvem, iniciarTavik, novaPagina, pastaNova, segredoDaPasta, vigiar, TRAVOU } from "./apoio.mjs";
import { formulariosPorLink } from "./formularios.mjs";
import { relatorioPorLink } from "./relatorio-link.mjs";

const COLEGA = join(dirname(fileURLToPath(import.meta.url)), "..", "fakes", "colega_encaminhar.py");

export function registrar(teste, { confirmar, iguais }) {
  teste("a seção Encaminhamentos pelo QR cria o cartão do colega e mostra o QR e o link", async () => {
    const foto = fotos("encaminhar");
    const nuvem = await iniciarNuvem();
    const conta = nuvem.criarConta("consultorio@lima.com.br", "Consultório Lima", "sorriso-2026!");
    await nuvem.iniciar();
    // the program's form poll every second: the forms part waits for it instead of asking
    const tavik = await iniciarTavik({ TAVIK_NUVEM: nuvem.url, TAVIK_FORM_INTERVALO: "1" });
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
    await cartao.getByRole("img", { name: "QR code do cartão de Beatriz Lima" }).waitFor({ timeout: TRAVOU });
    const link = await cartao.getByLabel("Link do cartão").inputValue();
    confirmar(new RegExp(`^${nuvem.url}/e/[A-Za-z0-9_-]{22}#[A-Za-z0-9_-]{43}$`).test(link), `o link do cartão: ${link}`);
    await foto(pagina, "cartao-computador");
    // the section reads the state once per change, not on every drawing of the page
    const lidas = leituras;
    await esperarNaPagina(pagina, 1000);
    iguais(leituras, lidas, "leituras do estado com a seção parada");

    // the colleague's side opens the header with the key of the link the page shows
    const r = spawnSync("/usr/bin/python3", [COLEGA, "cabecalho", link], { encoding: "utf8" });
    iguais(r.status, 0, `o colega abre o cabeçalho (${r.stderr})`);
    const cab = JSON.parse(r.stdout);
    iguais(cab.colega, { nome: "Beatriz Lima", tel: "(81) 99876-5432" }, "o colega no cabeçalho");
    iguais(cab.avisar, false, "os avisos no cabeçalho");

    // a referral with a JPEG and a PNG, drawn by Pillow apart from our code
    const pasta = pastaNova("enc-imagens");
    const [jpg, png, corpo] = ["rx.jpg", "rx.png", "enc.json"].map((n) => join(pasta, n));
    const pil = spawnSync("/usr/bin/python3", ["-c",
      "import sys; from PIL import Image; Image.new('RGB', (16, 12), (200, 30, 40)).save(sys.argv[1], 'JPEG'); Image.new('L', (9, 7), 77).save(sys.argv[2], 'PNG')",
      jpg, png], { encoding: "utf8" });
    iguais(pil.status, 0, `imagens do Pillow (${pil.stderr})`);
    writeFileSync(corpo, JSON.stringify({ paciente: { nome: "Otávio Reis", tel: "(81) 98888-1111" }, motivo: "Endodontia", dente: "36", avisar: false }));
    const env = spawnSync("/usr/bin/python3", [COLEGA, "enviar", link, "--json", corpo, "--imagem", `a.jpg:image/jpeg:${jpg}`, "--imagem", `b.png:image/png:${png}`], { encoding: "utf8" });
    iguais(env.status, 0, `o colega envia (${env.stderr})`);
    const ver = await fetch(`${tavik.url}encaminhar/verificar`, { method: "POST", headers: { "X-Tavik": segredo } });
    iguais(await ver.json(), { ok: true }, "a verificação");
    // the page asks 7 s after it starts: the home screen lists it and registers it as a new patient
    await pagina.reload();
    await carregada(pagina);
    await pagina.getByRole("tab", { name: "Início" }).click();
    const recebidos = pagina.locator("section.encaminhados");
    await recebidos.getByText("Otávio Reis").waitFor({ timeout: TRAVOU });
    await pagina.getByText("Encaminhamento de Beatriz Lima: Otávio Reis").first().waitFor();
    await foto(pagina, "recebido-computador");
    await recebidos.getByRole("button", { name: "Cadastrar paciente novo" }).click();
    await pagina.getByText("Encaminhamento de Otávio Reis guardado.").waitFor({ timeout: TRAVOU });
    await esperarQue(async () => Object.values((await dadosDoPrograma(tavik, segredo)).patients ?? {}).some((p) => p.nome === "Otávio Reis"), "o paciente gravado");
    const pac = Object.values((await dadosDoPrograma(tavik, segredo)).patients).find((p) => p.nome === "Otávio Reis");
    iguais(pac.origem, "encaminhamento", "a origem");
    iguais(pac.encQR.colega, "Beatriz Lima", "o encaminhamento no paciente");
    iguais(pac.rx.map((x) => [x.nome, x.desc, x.dente]), [["img0.jpg", "Periapical", "36"], ["img1.png", "Periapical", "36"]], "as radiografias");
    const sha = (b) => createHash("sha256").update(b).digest("hex");
    for (const [i, arq] of [jpg, png].entries()) {
      const r = await fetch(`${tavik.url}tomografias/arquivo?ex=${pac.rx[i].ex}&n=${pac.rx[i].n}`, { headers: { "X-Tavik": segredo } });
      iguais(sha(Buffer.from(await r.arrayBuffer())), sha(readFileSync(arq)), `a radiografia ${i} guardada inteira`);
    }
    await esperarQue(async () => (await (await fetch(`${tavik.url}encaminhar/estado`, { headers: { "X-Tavik": segredo } })).json()).recebidos.length === 0, "a cópia do programa concluída");
    await recebidos.waitFor({ state: "detached" });
    await foto(pagina, "registrado-computador");
    // the registered patient's report goes back to the colleague by secure link
    await relatorioPorLink(pagina, tavik, segredo, nuvem, "Otávio Reis", { confirmar, iguais, foto });
    await pagina.getByRole("button", { name: "Configurações" }).click();
    await pagina.getByRole("button", { name: "Encaminhamentos pelo QR" }).click();

    // deactivating asks first
    await cartao.getByRole("button", { name: "Desativar…" }).click();
    await cartao.getByRole("alert").getByText("Desativar o cartão de Beatriz Lima?", { exact: false }).waitFor();
    await foto(pagina, "desativar-computador");
    await cartao.getByRole("button", { name: "Desativar", exact: true }).click();
    // the program's poll, woken by the deactivation, takes the card off the service
    const estado = async () => (await fetch(`${tavik.url}encaminhar/estado`, { headers: { "X-Tavik": segredo } })).json();
    await esperarQue(async () => (await estado()).links.length === 0, "o cartão desativado");
    iguais(spawnSync("/usr/bin/python3", [COLEGA, "cabecalho", link], { encoding: "utf8" }).status !== 0, true, "o link sem cabeçalho");
    // the same program and account: a budget signed by the patient through a form link
    await formulariosPorLink(pagina, tavik, segredo, { confirmar, iguais, foto });
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
  });
}
