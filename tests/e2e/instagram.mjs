// Instagram posts against a real tavik signed in at a real tavik-nuvem, whose test mode scripts the
// vendor's Instagram answers: the link made from the settings, a three-screen feed post published
// through the program (the multipart the service got, each screen a baseline JPEG read by python3),
// the records it leaves, the quota used up with the download instead, and an unlink that failed
// sent again later.
import { spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { request } from "node:http";
import { join } from "node:path";

import { abrir, carregada, dadosDoPrograma, entrarNaConta, esperarQue, gravarDados, iniciarNuvem, iniciarTavik, novaPagina, pastaNova, segredoDaPasta, vigiar, TRAVOU } from "./apoio.mjs";
import { abrirRadiografias, tiffCinza } from "./radiografias.mjs";

const SENHA = "senha-da-clinica-e2e";
const USUARIO = "clinicasorriso";
const LEGENDA = "Tratamento de canal do dente 36 concluído, com acompanhamento. #endodontia #saudebucal";
const TELAS = [
  ["Canal sem mistério", "O tratamento de canal limpa e sela o interior do dente."],
  ["Quando procurar", "Dor ao mastigar ou sensibilidade que demora a passar."],
  ["Depois do tratamento", "Volte para as consultas de acompanhamento."],
];

// Width and height from the SOF marker, and which SOF: what a JPEG decoder reads first.
const SOF = `
import sys
d = open(sys.argv[1], "rb").read()
assert d[:2] == b"\\xff\\xd8", "sem SOI"
i = 2
while i < len(d):
    assert d[i] == 0xFF, "marcador perdido"
    m = d[i + 1]
    n = (d[i + 2] << 8) | d[i + 3]
    if 0xC0 <= m <= 0xCF and m not in (0xC4, 0xC8, 0xCC):
        print("%02X %d %d" % (m, (d[i + 7] << 8) | d[i + 8], (d[i + 5] << 8) | d[i + 6]))
        break
    i += 2 + n
`;

function sofDe(arquivo) {
  const r = spawnSync("python3", ["-c", SOF, arquivo], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`python3 ${arquivo}: ${r.stderr}`);
  return r.stdout.trim();
}

// The parts of a multipart body: name, file name and bytes.
function partes(corpo, tipo) {
  const fronteira = Buffer.from("--" + /boundary=("?)([^";]+)\1/.exec(tipo)[2]);
  const saida = [];
  let i = corpo.indexOf(fronteira);
  while (i >= 0) {
    const inicio = i + fronteira.length;
    if (corpo.subarray(inicio, inicio + 2).toString() === "--") break;
    const fim = corpo.indexOf(fronteira, inicio);
    const parte = corpo.subarray(inicio + 2, fim - 2);
    const sep = parte.indexOf("\r\n\r\n");
    const cab = parte.subarray(0, sep).toString("utf8");
    saida.push({ nome: /name="([^"]*)"/.exec(cab)?.[1], arquivo: /filename="([^"]*)"/.exec(cab)?.[1], dados: parte.subarray(sep + 4) });
    i = fim;
  }
  return saida;
}

// A request to the service's test mode on a connection of its own: the service closes a kept-alive
// connection after a few idle seconds, and a long step of the page lies between two of these.
function aoServico(nuvem, metodo, caminho, corpo) {
  return new Promise((pronto, falhou) => {
    const q = request(`${nuvem.url}${caminho}`, { method: metodo, agent: false }, (r) => {
      const pedacos = [];
      r.on("data", (d) => pedacos.push(d));
      r.on("end", () => pronto({ status: r.statusCode, json: JSON.parse(Buffer.concat(pedacos).toString("utf8")) }));
      r.on("error", falhou);
    });
    q.on("error", falhou);
    q.end(corpo === undefined ? undefined : JSON.stringify(corpo));
  });
}

export function registrar(teste, { confirmar, iguais }) {
  teste(
    "a clínica liga o Instagram, publica uma postagem de 3 telas, baixa quando a cota acaba e desliga",
    async () => {
      const nuvem = await iniciarNuvem();
      const conta = nuvem.criarConta("clinica@sorriso.com.br", "Clínica Sorriso", SENHA);
      await nuvem.iniciar();
      // the vendor's Instagram side, as the service's test mode answers it (the request's body read into its log)
      const roteiro = async (caminho, status, corpo, extra = {}) => {
        const r = await aoServico(nuvem, "POST", "/teste/falhas", { caminho, status, corpo: JSON.stringify(corpo), lerCorpo: true, ...extra });
        confirmar(r.status === 200, `roteiro de ${caminho}: ${r.status}`);
      };
      const pedidos = async (caminho) => (await aoServico(nuvem, "GET", `/teste/pedidos?caminho=${caminho}`)).json;
      await roteiro("/api/instagram/estado", 200, { ligado: false, usuario: "", usados: 0, limite: 0 });

      // the desktop's link opener records what the program opened
      const local = pastaNova("tavik-e2e");
      const bin = join(local, "bin");
      mkdirSync(bin, { recursive: true });
      const abertos = join(bin, "abertos.txt");
      writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${abertos}'\n`, { mode: 0o700 });
      const tavik = await iniciarTavik(
        { TAVIK_NUVEM: nuvem.url, PATH: `${bin}:${process.env.PATH}`, XDG_CONFIG_HOME: join(local, "config"), DISPLAY: "", WAYLAND_DISPLAY: "" },
        { local },
      );
      iguais((await entrarNaConta(tavik, tavik.segredo, "clinica@sorriso.com.br", SENHA)).abrir, "janela", "a conta aberta na hora");
      const segredo = segredoDaPasta(tavik, conta);
      await gravarDados({ ...tavik, segredo }, [
        { k: "config", id: "equipe", v: { id: "equipe", lista: [{ id: "pr1", nome: "Júlia Prado", trat: "Dra.", cro: "CRO-SP 12345" }] } },
        { k: "patients", id: "p1", v: { id: "p1", nome: "Ana Lima", nasc: "1980-04-12", tel: "(11) 98765-4321" } },
      ]);

      const pagina = await novaPagina();
      const v = await vigiar(pagina);
      await pagina.goto(`${tavik.url}#k=${segredo}`);
      await carregada(pagina);
      const configuracoes = async () => {
        await pagina.getByRole("button", { name: "Configurações" }).click();
        await pagina.getByRole("button", { name: "Postagens do Instagram" }).click();
      };
      const secao = pagina.getByRole("region", { name: "Ligação com o Instagram" });

      // "Ligar": the program opens the vendor's authorisation page; the page asks for the state until it is linked
      await configuracoes();
      await secao.getByText("O Instagram não está ligado.").waitFor();
      await roteiro("/api/instagram/ligar", 200, { url: `${nuvem.url}/api/instagram/ir/autorizar-123` });
      await secao.getByRole("button", { name: "Ligar" }).click();
      await secao.getByText("Autorize o Tavik na janela do Instagram que abriu…").waitFor();
      await roteiro("/api/instagram/estado", 200, { ligado: true, usuario: USUARIO, usados: 3, limite: 30 });
      await secao.getByText(`Ligado a @${USUARIO}. Neste mês: 3 de 30 publicações.`).waitFor({ timeout: TRAVOU });
      const chave = (await dadosDoPrograma(tavik, segredo)).config?.instagram?.chave;
      iguais(Buffer.from(chave ?? "", "base64").length, 32, "a chave da ligação (32 bytes)");
      const [ligar] = await pedidos("/api/instagram/ligar");
      iguais(JSON.parse(ligar.corpo).chave, chave, "a chave no corpo de ligar");
      const lidos = readFileSync(abertos, "utf8").split("\n").filter(Boolean);
      iguais(lidos, [`${nuvem.url}/api/instagram/ir/autorizar-123`], "a página do Instagram aberta pelo programa");
      confirmar(!lidos.join("").includes(encodeURIComponent(chave)) && !lidos.join("").includes(chave), "a chave fora do endereço");

      // a three-screen feed post on the patient, with the image-use consent recorded in the chart
      await pagina.locator("nav.tabs").getByRole("tab", { name: "Prontuários" }).click();
      await pagina.locator(".pac-linha", { hasText: "Ana Lima" }).click();
      await pagina.getByRole("heading", { level: 1, name: "Ana Lima" }).waitFor();
      await pagina.getByRole("button", { name: "Postagem para o Instagram" }).click();
      const folha = pagina.locator("#sheet.aberta");
      await folha.getByLabel("O paciente concordou em ceder a imagem dele").check();
      await folha.getByRole("button", { name: "Registrar e continuar" }).click();
      for (let i = 1; i < TELAS.length; i++) await folha.getByRole("button", { name: "+ Tela" }).click();
      for (const [i, [titulo, texto]] of TELAS.entries()) {
        const tela = folha.getByRole("group", { name: `Tela ${i + 1}` });
        await tela.getByLabel("Título").fill(titulo);
        await tela.getByLabel("Texto").fill(texto);
      }
      await folha.getByLabel("Legenda").fill(LEGENDA);
      // a decorative face of the page's own style: loaded only when a screen is drawn with it
      const lobster = () => pagina.evaluate(() => document.fonts.check('64px "Lobster"'));
      iguais(await lobster(), false, "a fonte Lobster antes de desenhar");
      await folha.getByLabel("Letra dos títulos").selectOption({ label: "Lobster" });
      await roteiro("/api/instagram/publicar", 200, { usados: 4, limite: 30, links: ["https://www.instagram.com/p/C0ab12/"], midias: ["17900000000000001"] });
      await folha.getByRole("button", { name: "Publicar no Instagram" }).click();
      const pergunta = folha.getByRole("alertdialog", { name: "Publicar no Instagram" });
      await pergunta.getByText(`Publicar na conta @${USUARIO}? Esta postagem do feed conta 1 na cota do mês (3 de 30 usadas até agora).`).waitFor();
      await pergunta.getByRole("button", { name: "Publicar agora" }).click();
      await pagina.locator("#avisos").getByText(`Publicado no Instagram (@${USUARIO}). Neste mês: 4 de 30.`).waitFor({ timeout: TRAVOU });

      iguais(await lobster(), true, "a fonte Lobster carregada para as telas");

      // what the service got: the key, the kind, the caption and the three screens
      const [publicado] = await pedidos("/api/instagram/publicar");
      const corpo = Buffer.from(publicado.corpo64 ?? Buffer.from(publicado.corpo).toString("base64"), "base64");
      const recebidas = partes(corpo, publicado.cabecalhos["Content-Type"]);
      iguais(
        recebidas.map((p) => [p.nome, p.arquivo ?? null]),
        [["chave", null], ["tipo", null], ["legenda", null], ["tela", "tela-1.jpg"], ["tela", "tela-2.jpg"], ["tela", "tela-3.jpg"]],
        "as partes do formulário",
      );
      iguais(recebidas.slice(0, 3).map((p) => p.dados.toString("utf8")), [chave, "feed", LEGENDA], "chave, tipo e legenda");
      const pasta = pastaNova("ig-telas");
      const sofs = recebidas.slice(3).map((p, i) => {
        const arq = join(pasta, `tela-${i + 1}.jpg`);
        writeFileSync(arq, p.dados);
        return sofDe(arq);
      });
      iguais(sofs, ["C0 1080 1350", "C0 1080 1350", "C0 1080 1350"], "cada tela um JPEG baseline de 1080 × 1350");

      // the records: the patient's post with its publication, the consent and the access log
      await esperarQue(async () => (await dadosDoPrograma(tavik, segredo)).patients?.p1?.posts?.length === 1, "a postagem na ficha");
      const dados = await dadosDoPrograma(tavik, segredo);
      const post = dados.patients.p1.posts[0];
      iguais(
        [post.sit, post.fmt, post.telas, post.modelos, post.legenda, post.prof, post.pub?.usuario, post.pub?.midias, post.pub?.link],
        ["publicado", "4x5", 3, ["edu", "edu", "edu"], LEGENDA, "pr1", USUARIO, ["17900000000000001"], "https://www.instagram.com/p/C0ab12/"],
        "o item de posts",
      );
      confirmar(/^ig/.test(post.id) && !!post.pub.em, `id e data da publicação: ${JSON.stringify(post)}`);
      iguais(dados.patients.p1.imgDecl?.ok, true, "a autorização de uso de imagens na ficha");
      // the access log of the day: the sheet opened on the patient, then the publication
      const eventos = async () => Object.values((await dadosDoPrograma(tavik, segredo)).acessos ?? {}).flatMap((d) => d.ev ?? []);
      await esperarQue(async () => (await eventos()).some((e) => e.acao === "publicou"), "o registro de acesso publicou");
      iguais(
        (await eventos()).filter((e) => e.acao !== "abriu").map((e) => [e.acao, e.pid, e.o ?? null]),
        [["postagem", "p1", null], ["publicou", "p1", `@${USUARIO}`]],
        "o registro de acessos",
      );

      // the month's quota used up: the page says to download, and the download has the screens
      await roteiro("/api/instagram/estado", 200, { ligado: true, usuario: USUARIO, usados: 30, limite: 30 });
      await pagina.getByRole("button", { name: "Postagem para o Instagram" }).click();
      for (let i = 1; i < TELAS.length; i++) await folha.getByRole("button", { name: "+ Tela" }).click();
      for (const [i, [titulo, texto]] of TELAS.entries()) {
        const tela = folha.getByRole("group", { name: `Tela ${i + 1}` });
        await tela.getByLabel("Título").fill(titulo);
        await tela.getByLabel("Texto").fill(texto);
      }
      await folha.getByRole("button", { name: "Publicar no Instagram" }).click();
      await folha.getByText("A cota de publicações deste mês acabou. Baixe as imagens e publique pelo aplicativo do Instagram.").waitFor();
      const [baixado] = await Promise.all([pagina.waitForEvent("download"), folha.getByRole("button", { name: "Baixar as imagens" }).click()]);
      const zip = join(pasta, "postagem.zip");
      await baixado.saveAs(zip);
      const lista = spawnSync("python3", ["-c", "import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); z.extractall(sys.argv[2]); print(' '.join(z.namelist()))", zip, join(pasta, "zip")], { encoding: "utf8" });
      iguais(lista.stdout.trim(), "tela-1.jpg tela-2.jpg tela-3.jpg", `as telas no ZIP ${lista.stderr}`);
      iguais([1, 2, 3].map((n) => sofDe(join(pasta, "zip", `tela-${n}.jpg`))), ["C0 1080 1350", "C0 1080 1350", "C0 1080 1350"], "os JPEGs baixados");
      iguais((await pedidos("/api/instagram/publicar")).length, 1, "nada mais publicado");
      await pagina.keyboard.press("Escape");
      await folha.waitFor({ state: "detached" });

      // an unlink that fails stays pending and goes again when the section is opened later
      await roteiro("/api/instagram/desligar", 503, { erro: "O Instagram não respondeu." }, { vezes: 1 });
      await roteiro("/api/instagram/renovar", 200, {});
      await configuracoes();
      await secao.getByRole("button", { name: "Desligar" }).click();
      await secao.getByText("O Instagram não foi desligado agora", { exact: false }).waitFor();
      await esperarQue(async () => (await dadosDoPrograma(tavik, segredo)).config?.instagram?.desligarPend === true, "o desligar pendente");
      iguais((await dadosDoPrograma(tavik, segredo)).config.instagram.chave, "", "a chave apagada");
      await roteiro("/api/instagram/desligar", 200, {});
      await roteiro("/api/instagram/estado", 200, { ligado: false, usuario: "", usados: 0, limite: 30 });
      await pagina.reload();
      await carregada(pagina);
      await configuracoes();
      await secao.getByText("O Instagram não está ligado.").waitFor();
      await esperarQue(async () => (await dadosDoPrograma(tavik, segredo)).config?.instagram?.desligarPend === false, "o desligar enviado de novo");
      iguais((await pedidos("/api/instagram/desligar")).map((p) => p.status), [503, 200], "os dois pedidos de desligar");

      // the failed unlink is the one refusal the browser notes
      iguais(v.errosSemRotasQueFaltam().filter((e) => !e.includes("status of 503")), [], "erros na página");
      iguais(await v.violacoes(), [], "violações da política");
    },
    180_000,
  );
  teste("radiografias em TIFF vão para a tela da postagem e saem no JPEG baixado; a recepção não tem o botão de postagem", async () => {
    const tavik = await iniciarTavik();
    await gravarDados(tavik, [
      { k: "config", id: "equipe", v: { id: "equipe", lista: [{ id: "pr1", nome: "Júlia Prado", trat: "Dra.", cro: "CRO-SP 12345" }] } },
      { k: "patients", id: "p1", v: { id: "p1", nome: "Marcos Teixeira", nasc: "1979-08-14", created: Date.now() } },
    ]);
    const pagina = await novaPagina();
    const v = await vigiar(pagina);
    await abrir(pagina, tavik, { width: 1366, height: 768 });
    // two radiographs of the same tooth, a smooth ramp with no text: the browser decodes no TIFF
    await abrirRadiografias(pagina, "Marcos Teixeira");
    const rampa = (w, h) => tiffCinza(w, h, Array.from({ length: w * h }, (_, i) => 40 + Math.floor(((i % w) + Math.floor(i / w)) / 3)));
    await pagina.getByLabel("Dente", { exact: true }).fill("36");
    await pagina.getByLabel("Importar arquivos").setInputFiles([
      { name: "inicial.tif", mimeType: "image/tiff", buffer: rampa(200, 300) },
      { name: "final.tif", mimeType: "image/tiff", buffer: rampa(220, 300) },
    ]);
    await esperarQue(async () => ((await dadosDoPrograma(tavik)).patients?.p1?.rx ?? []).length === 2, "as duas radiografias no prontuário");

    await pagina.getByRole("tab", { name: "Dados", exact: true }).click();
    await pagina.getByRole("button", { name: "Postagem para o Instagram" }).click();
    const folha = pagina.locator("#sheet.aberta");
    await folha.getByLabel("O paciente concordou em ceder a imagem dele").check();
    await folha.getByRole("button", { name: "Registrar e continuar" }).click();
    // the first screen holds both radiographs; what stops the download is only the warnings to confirm
    await esperarQue(async () => (await folha.getByLabel("Recorte").count()) === 2, "as duas radiografias na tela 1");
    const erros = async () => (await folha.locator(".erro").allTextContents()).join(" | ");
    // the burned-in text check runs in the background: until it has read both, that is the refusal
    await esperarQue(async () => {
      await folha.getByRole("button", { name: "Baixar as imagens" }).click();
      const e = await erros();
      return e.includes("Confirme os avisos") && !e.includes("não foi conferida");
    }, "a recusa só pelos avisos, com as radiografias conferidas", 60_000);
    const recusas = await erros();
    confirmar(!recusas.includes("não abriu") && !recusas.includes("não foi conferida") && !recusas.includes("texto gravado"), `recusas: ${recusas}`);
    for (const caixa of await folha.getByRole("group", { name: "Confirme antes de publicar" }).getByRole("checkbox").all()) await caixa.check();
    const [baixado] = await Promise.all([pagina.waitForEvent("download"), folha.getByRole("button", { name: "Baixar as imagens" }).click()]);
    const pasta = pastaNova("ig-tiff");
    await baixado.saveAs(join(pasta, "postagem.zip"));
    const z = spawnSync("python3", ["-c", "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])", join(pasta, "postagem.zip"), pasta], { encoding: "utf8" });
    iguais(z.status, 0, `o ZIP baixado ${z.stderr}`);
    iguais(sofDe(join(pasta, "tela-1.jpg")), "C0 1080 1350", "a tela com as radiografias");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");

    // a reception login opens the same chart without the post button
    const recepcao = await novaPagina();
    const vr = await vigiar(recepcao);
    await recepcao.route("**/conta/estado", (rota) =>
      rota.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ papel: "recepcao" }) }),
    );
    await abrir(recepcao, tavik, { width: 1366, height: 768 });
    await recepcao.locator("nav.tabs").getByRole("tab", { name: "Prontuários" }).click();
    await recepcao.locator(".pac-linha", { hasText: "Marcos Teixeira" }).click();
    await recepcao.getByRole("heading", { level: 1, name: "Marcos Teixeira" }).waitFor();
    iguais(await recepcao.getByRole("button", { name: "Postagem para o Instagram" }).count(), 0, "o botão de postagem na recepção");
    iguais(vr.errosSemRotasQueFaltam(), [], "erros na recepção");
  });
}
