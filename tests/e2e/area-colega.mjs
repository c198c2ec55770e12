// The colleague area against a real tavik and tavik-nuvem, with the referring colleague's side
// played by tests/fakes/colega_area.py: link-up requests from a report link and from an
// invitation, the decision on the home screen, the sealed index and items the page publishes
// (read with the area key), a deleted report and a patient kept out; and a report whose patient
// another window deletes while the service holds the upload.
import { spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { carregada, dadosDoPrograma, dataLocal, entrarNaConta, esperarQue, fotos, gravarDados, iniciarNuvem, iniciarTavik, novaPagina, pastaNova, segredoDaPasta, vigiar, TRAVOU } from "./apoio.mjs";
import { verPdf } from "./relatorio-link.mjs";

const COLEGA = join(dirname(fileURLToPath(import.meta.url)), "..", "fakes", "colega_area.py");

// the colleague's WhatsApp as the referral brought it, and the same number as the colleague types it
const TEL_BEATRIZ = "(81) 99876-5432";
const CEL_BEATRIZ = "5581998765432";

const novoId = () => randomBytes(16).toString("base64url");

/** A referred patient as the home screen registers a referral, with the colleague's WhatsApp. */
function encaminhado(id, nome, extra = {}) {
  return {
    id,
    nome,
    created: Date.parse("2026-03-01T13:00:00Z"),
    origem: "encaminhamento",
    encaminhado: "Beatriz Lima",
    encTel: TEL_BEATRIZ,
    encQR: { codigo: "ENC-" + id, recebido: "2026-03-01T10:00:00-03:00", motivo: "Endodontia", dente: "36", colega: "Beatriz Lima", colegaTel: TEL_BEATRIZ },
    ...extra,
  };
}

/** Program, service and signed-in page; `pacientes` written first as another window would. */
async function montar(email, registros) {
  const nuvem = await iniciarNuvem();
  const conta = nuvem.criarConta(email, "Consultório Lima", "sorriso-2026!");
  await nuvem.iniciar();
  const tavik = await iniciarTavik({ TAVIK_NUVEM: nuvem.url });
  await entrarNaConta(tavik, tavik.segredo, email, "sorriso-2026!");
  const segredo = segredoDaPasta(tavik, conta);
  await gravarDados({ ...tavik, segredo }, registros);
  const pagina = await novaPagina();
  const v = await vigiar(pagina);
  await pagina.setViewportSize({ width: 1366, height: 900 });
  await pagina.goto(`${tavik.url}#k=${segredo}`);
  await carregada(pagina);
  return { nuvem, tavik, segredo, pagina, v };
}

/** A link-up request as the colleague's page posts it; the new link-up's id and area key. */
function pedirLigacao(nuvem, { chave, origem, ref, cel, nome }, iguais) {
  const lig = novoId();
  const arq = join(pastaNova("acol-pedido"), "pedido.json");
  writeFileSync(arq, JSON.stringify({ nome, cro: "12345", uf: "PE", cel, conta: "beatriz@exemplo.com" }));
  const r = spawnSync("/usr/bin/python3", [COLEGA, "pedir", nuvem.url, `--chave=${chave}`, `--origem=${origem}`, `--ref=${ref}`, `--lig=${lig}`, `--json=${arq}`], { encoding: "utf8" });
  iguais(r.status, 0, `o pedido de ligação (${r.stdout} ${r.stderr})`);
  return { lig, s: r.stderr.trim() };
}

/** What the colleague reads: the index (with the item ids) or one item's header, its body in `saida`. */
function lerArea(nuvem, { lig, s }, item, saida) {
  const mais = item ? [`--item=${item}`, `--saida=${saida}`] : [];
  const r = spawnSync("/usr/bin/python3", [COLEGA, "ler", nuvem.url, `--lig=${lig}`, `--s=${s}`, ...mais], { encoding: "utf8" });
  return r.status === 0 ? JSON.parse(r.stdout) : null;
}

async function abrirSecaoArea(pagina) {
  await pagina.getByRole("button", { name: "Configurações" }).click();
  await pagina.getByRole("button", { name: "Área do colega" }).click();
}

/** One whole turn of the cycle, asked from the section (the button is back when it ends). */
async function atualizarArea(pagina) {
  const botao = pagina.locator("section.secao").getByRole("button", { name: "Atualizar agora" });
  await botao.click();
  await pagina.waitForFunction(() => {
    const b = [...document.querySelectorAll("section.secao button")].find((x) => x.textContent.trim() === "Atualizar agora");
    return b && !b.disabled;
  }, null, { timeout: TRAVOU });
}

const metodosNoServico = async (nuvem, caminho) => (await (await fetch(`${nuvem.url}/teste/pedidos?caminho=${caminho}`)).json()).map((x) => x.metodo);

export function registrar(teste, { confirmar, iguais }) {
  teste("Área do colega: pedidos pelo link do relatório e pelo convite, índice e itens lidos pelo colega", async () => {
    const foto = fotos("area-colega");
    const emDias = (n) => dataLocal(new Date(Date.now() + n * 86_400_000));
    const rel = { id: "rel1", tipo: "relatorio", titulo: "Relatório de endodontia", data: "2026-03-10", corpo: "Tratamento de canal do 36 concluído." };
    const sessoes = [
      { id: "s1", data: "2026-03-05", proc: "Acesso e preparo" },
      { id: "s2", data: "2026-03-10", proc: "Obturação" },
      { id: "s3", data: "2026-09-10", proc: "Proservação", res: "Cicatrizado" },
    ];
    const { nuvem, tavik, segredo, pagina, v } = await montar("consultorio@lima.com.br", [
      { k: "patients", id: "pOtavio", v: encaminhado("pOtavio", "Otávio Reis", { docs: [rel], teeth: { 36: { status: "concluido", sessoes } } }) },
      { k: "patients", id: "pCaio", v: encaminhado("pCaio", "Caio Nunes") },
      // referred by the same colleague, but kept out of the area
      { k: "patients", id: "pLia", v: encaminhado("pLia", "Lia Prado", { acolNao: true }) },
      { k: "appts", id: "a1", v: { id: "a1", tipo: "consulta", pid: "pOtavio", date: emDias(90), time: "09:00", dur: 30, status: "agendado", proc: "Proservação" } },
    ]);
    const dados = () => dadosDoPrograma(tavik, segredo);
    const area = async () => (await dados()).config?.areaColega ?? {};

    // the report goes by secure link; its link opens the colleague's requests
    const folha = await verPdf(pagina, "Otávio Reis");
    await folha.getByRole("button", { name: "Mandar ao colega por link seguro" }).click();
    await folha.getByText("Link seguro pronto").waitFor({ timeout: TRAVOU });
    await folha.getByRole("button", { name: "Fechar" }).click();
    let links = [];
    await esperarQue(async () => (links = (await dados()).patients.pOtavio.docs[0].links ?? []).length === 1, "o link no relatório");
    const [, chave] = links[0].link.split("#");
    const mesmo = pedirLigacao(nuvem, { chave, origem: "r", ref: links[0].id, cel: CEL_BEATRIZ, nome: "Dra. Beatriz Lima" }, iguais);
    const outro = pedirLigacao(nuvem, { chave, origem: "r", ref: links[0].id, cel: "5511900001111", nome: "Beatriz" }, iguais);

    // the same WhatsApp is taken at once, only with the link's patient; the other one waits
    await abrirSecaoArea(pagina);
    await atualizarArea(pagina);
    await esperarQue(async () => (await area()).ligs?.[mesmo.lig]?.estado === "ativa", "a ligação do mesmo WhatsApp aceita");
    const l1 = (await area()).ligs[mesmo.lig];
    iguais([l1.origem, l1.hist, l1.histPede, l1.pids, l1.cel], ["r", false, true, ["pOtavio"], CEL_BEATRIZ], "a ligação pelo link do relatório");
    iguais((await area()).ligs[outro.lig], undefined, "outro WhatsApp não entra sozinho");
    await pagina.getByText("Área do colega: Beatriz Lima agora acompanha os pacientes encaminhados (por enquanto, só os dos links;", { exact: false }).first().waitFor();

    // the colleague reads the index: the case, its stages and next visit, the report and its pages
    const indice = lerArea(nuvem, mesmo);
    confirmar(indice, "o índice publicado");
    iguais([indice.tipo, indice.parcial, indice.casos.map((c) => c.nome)], ["indice", true, ["Otávio Reis"]], "o índice");
    const [caso] = indice.casos;
    iguais([caso.dente, caso.motivo, caso.encaminhado, caso.atualizado], ["36", "Endodontia", "2026-03-01", "2026-09-10"], "o caso");
    iguais(caso.etapas, [
      { t: "Encaminhado", d: "2026-03-01", feito: true },
      { t: "Primeira consulta", d: "2026-03-05", feito: true },
      { t: "Em tratamento", d: "2026-03-05", feito: true },
      { t: "Tratamento concluído", d: "2026-03-10", feito: true },
      { t: "Controle", d: "2026-09-10", feito: true, x: "Cicatrizado" },
    ], "as etapas");
    iguais(caso.proximo, { t: "Próximo controle", d: emDias(90) }, "o próximo");
    iguais(caso.docs.map((d) => [d.titulo, d.data]), [["Relatório de endodontia", "2026-03-10"]], "o relatório no caso");
    const [doc] = caso.docs;
    const pasta = pastaNova("acol-itens");
    const item = lerArea(nuvem, mesmo, doc.i, join(pasta, "rel.pdf"));
    iguais([item?.tipo, item?.titulo, item?.data], ["rel", "Relatório de endodontia", "2026-03-10"], "o item do relatório");
    const texto = spawnSync("pdftotext", [join(pasta, "rel.pdf"), "-"], { encoding: "utf8" });
    confirmar(texto.status === 0 && texto.stdout.includes("Tratamento de canal do 36 concluído."), `o PDF do item pelo pdftotext: ${texto.stderr}`);
    const pag = lerArea(nuvem, mesmo, doc.pg, join(pasta, "pag.bin"));
    confirmar(pag?.tipo === "pag" && pag.total >= 1 && pag.pags.length === pag.total, `as páginas do relatório: ${JSON.stringify(pag)}`);
    const jpegs = readFileSync(join(pasta, "pag.bin"));
    iguais(pag.pags.reduce((n, p) => n + p.b, 0), jpegs.length, "o tamanho das imagens das páginas");
    iguais([...jpegs.subarray(0, 3)], [0xff, 0xd8, 0xff], "a primeira página é JPEG");

    // another WhatsApp waits for the dentist on the home screen; refused, its link-up goes
    await pagina.getByRole("tab", { name: "Início" }).click();
    const inicio = pagina.locator("section.area-colega-inicio");
    await inicio.getByText("mas o número não bate com o cadastrado", { exact: false }).waitFor();
    await foto(pagina, "inicio");
    await inicio.locator("li", { hasText: "WhatsApp 5511900001111" }).getByRole("button", { name: "Recusar" }).click();
    await esperarQue(async () => (await metodosNoServico(nuvem, `/api/colega-clinica/ligacao/${outro.lig}`)).includes("DELETE"), "o pedido recusado apagado no serviço");
    iguais((await area()).ligs[outro.lig], undefined, "o recusado fora da área");

    // another window deletes the report: its items leave the service at the next turn
    const p = (await dados()).patients.pOtavio;
    await gravarDados({ ...tavik, segredo }, [{ k: "patients", id: p.id, v: { ...p, docs: [] } }]);
    await pagina.reload();
    await carregada(pagina);
    await abrirSecaoArea(pagina);
    await atualizarArea(pagina);
    const semRel = lerArea(nuvem, mesmo);
    iguais([semRel?.casos?.[0]?.docs, semRel?.itens.includes(doc.i), semRel?.itens.includes(doc.pg)], [[], false, false], "o relatório apagado sai da área");
    for (const i of [doc.i, doc.pg]) iguais(await metodosNoServico(nuvem, `/api/colega-clinica/item/${mesmo.lig}/${i}`), ["DELETE"], "o DELETE do item");

    // an invitation: the first link-up gets every referred patient (not the one kept out), a
    // second one through the same invitation only asks for it
    const convite = pagina.locator('form[data-form="cfg-acol-convite"]');
    await convite.getByLabel("Nome do colega").fill("Beatriz Lima");
    await convite.getByLabel("WhatsApp do colega").fill("+55 " + TEL_BEATRIZ);
    // the WhatsApp window, when the browser lets it open, is not this test's business
    const fechar = (janela) => void janela.close();
    pagina.context().on("page", fechar);
    await convite.getByRole("button", { name: "Criar convite" }).click();
    const link = await pagina.locator("section.secao code", { hasText: "/colega#c=" }).textContent({ timeout: TRAVOU });
    pagina.context().off("page", fechar);
    const m = new RegExp(`^${nuvem.url}/colega#c=([A-Za-z0-9_-]{22})\\.([A-Za-z0-9_-]{43})$`).exec(link ?? "");
    confirmar(m, `o link do convite: ${link}`);
    const pelo = () => pedirLigacao(nuvem, { chave: m[2], origem: "c", ref: m[1], cel: CEL_BEATRIZ, nome: "Dra. Beatriz Lima" }, iguais);
    const primeiro = pelo();
    await atualizarArea(pagina);
    const segundo = pelo();
    await atualizarArea(pagina);
    await esperarQue(async () => (await area()).ligs?.[segundo.lig]?.estado === "ativa", "as duas ligações pelo convite");
    const a = await area();
    iguais([a.ligs[primeiro.lig].hist, a.ligs[primeiro.lig].histPede, a.convites[m[1]].usado], [true, undefined, primeiro.lig], "o primeiro pelo convite");
    iguais([a.ligs[segundo.lig].hist, a.ligs[segundo.lig].histPede], [false, true], "o segundo pelo convite");
    const todos = lerArea(nuvem, primeiro);
    iguais([todos?.parcial, todos?.casos.map((c) => c.nome).sort()], [false, ["Caio Nunes", "Otávio Reis"]], "o índice com todos os encaminhados");
    confirmar(todos.clinica.enc.startsWith(`${nuvem.url}/e/`), `o cartão do colega no índice: ${todos.clinica.enc}`);
    const so = lerArea(nuvem, segundo);
    iguais([so?.parcial, so?.casos], [true, []], "o segundo só com os dos links");
    for (const x of [mesmo, primeiro, segundo]) confirmar(!JSON.stringify(lerArea(nuvem, x)).includes("Lia Prado"), "o paciente fora da área no índice");
    // the home screen asks whether the second one sees everyone
    await pagina.getByRole("tab", { name: "Início" }).click();
    await pagina.locator("section.area-colega-inicio").getByRole("button", { name: "Mostrar todos os encaminhados" }).first().waitFor();
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
  });

  teste("relatório por link: o paciente excluído em outra janela durante o envio apaga o relatório subido", async () => {
    const doc = { id: "rel2", tipo: "relatorio", titulo: "Relatório de controle", data: "2026-03-12", corpo: "Controle do 36 sem alterações." };
    const { nuvem, tavik, segredo, pagina, v } = await montar("clinica@souza.com.br", [
      { k: "patients", id: "pRita", v: encaminhado("pRita", "Rita Souza", { docs: [doc] }) },
    ]);
    const folha = await verPdf(pagina, "Rita Souza");
    // the service holds the upload until the patient is gone
    const falha = await fetch(`${nuvem.url}/teste/falhas`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ caminho: "/api/contrarref/", metodo: "PUT", atraso: 5000, vezes: 1 }),
    });
    iguais(falha.status, 200, "a falha atraso no serviço");
    const subida = pagina.waitForRequest((q) => q.url().includes("/encaminhar/contrarref/subir?"));
    await folha.getByRole("button", { name: "Mandar ao colega por link seguro" }).click();
    const id = new URL((await subida).url()).searchParams.get("id");
    await gravarDados({ ...tavik, segredo }, [{ k: "patients", id: "pRita", v: null }]);
    await pagina.getByText("Este paciente (ou o relatório) foi excluído durante o envio. O relatório enviado foi apagado do serviço.").first().waitFor({ timeout: TRAVOU });
    iguais(await metodosNoServico(nuvem, `/api/contrarref/${id}`), ["PUT", "DELETE"], "o relatório subido e apagado de novo no serviço");
    iguais((await fetch(`${nuvem.url}/api/r/${id}`)).status, 404, "o relatório fora do serviço");
    iguais((await dadosDoPrograma(tavik, segredo)).patients?.pRita, undefined, "o paciente excluído");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
  });
}
