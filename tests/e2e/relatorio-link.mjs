// A report to the referring colleague by secure link, in the referral scenario's program and
// account: the page seals the PDF, the colleague's side (tests/fakes/colega_area.py) opens what
// the service hands out with the key of the link's fragment, the key reaches neither the program
// nor the service, and after cancelling the service answers 404. Then the colleague area
// (`areaDoColega`): link-up requests from that report link and from an invitation, the index and
// items the page publishes, read by the same colleague; and a report whose patient another window
// deletes while the upload waits (`relatorioComAtraso`).
import { spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { carregada, dadosDoPrograma, esperarQue, pastaNova } from "./apoio.mjs";

const COLEGA = join(dirname(fileURLToPath(import.meta.url)), "..", "fakes", "colega_area.py");

function arquivos(pasta) {
  return readdirSync(pasta).flatMap((n) => {
    const c = join(pasta, n);
    return statSync(c).isDirectory() ? arquivos(c) : [c];
  });
}

export async function relatorioPorLink(pagina, tavik, segredo, nuvem, nome, { confirmar, iguais, foto }) {
  const pac = Object.values((await dadosDoPrograma(tavik, segredo)).patients).find((p) => p.nome === nome);
  const doc = { id: "rel1", tipo: "relatorio", titulo: "Relatório de endodontia", data: "2026-03-10", corpo: "Tratamento de canal do 36 concluído." };
  const r = await fetch(`${tavik.url}dados/mudar`, {
    method: "POST",
    headers: { "X-Tavik": segredo, "Content-Type": "application/json" },
    body: JSON.stringify({ mudancas: [{ k: "patients", id: pac.id, v: { ...pac, docs: [...(pac.docs ?? []), doc] } }] }),
  });
  iguais(r.status, 200, "o relatório gravado");

  const pedidos = [];
  pagina.on("request", (q) => pedidos.push(q.url() + " " + (q.postDataBuffer()?.toString("latin1") ?? "")));
  await pagina.reload();
  await carregada(pagina);
  await pagina.locator("nav.tabs").getByRole("tab", { name: "Prontuários" }).click();
  await pagina.locator(".pac-linha", { hasText: nome }).click();
  await pagina.getByRole("tab", { name: "Documentos" }).click();
  await pagina.getByRole("button", { name: "Ver PDF" }).first().click();
  const folha = pagina.locator("#sheet.aberta");
  await folha.locator(".doc-paginas img").first().waitFor({ timeout: 20_000 });
  const [baixado] = await Promise.all([pagina.waitForEvent("download"), folha.getByRole("button", { name: "Salvar PDF" }).click()]);
  const pdfDaPagina = readFileSync(await baixado.path());
  await folha.getByRole("button", { name: "Mandar ao colega por link seguro" }).click();
  await folha.getByRole("heading", { name: "Relatório ao colega por link seguro" }).waitFor({ timeout: 30_000 });
  await folha.getByText("Link seguro pronto").waitFor();
  await foto(pagina, "relatorio-link");

  const links = async () => Object.values((await dadosDoPrograma(tavik, segredo)).patients).find((p) => p.nome === nome).docs.find((d) => d.id === "rel1").links ?? [];
  await esperarQue(async () => (await links()).length === 1, "o link no documento");
  const [rec] = await links();
  const [endereco, chave] = rec.link.split("#");
  confirmar(endereco === `${nuvem.url}/r/${rec.id}` && /^[A-Za-z0-9_-]{43}$/.test(chave), `o link: ${rec.link}`);
  // the key travels only in the fragment: the chart keeps the link (it opens the colleague's
  // link-up requests later), nothing else that leaves the page carries it
  iguais(pedidos.filter((p) => p.includes(chave) && !p.includes("/dados/mudar ")), [], "pedidos com a chave");
  confirmar(pedidos.some((p) => p.includes("/encaminhar/contrarref/subir?id=" + rec.id)), "o envio pelo programa");
  iguais(readFileSync(join(tavik.local, "Tavik", "tavik.log"), "utf8").includes(chave), false, "a chave no tavik.log");
  iguais(readFileSync(join(nuvem.pasta, "servico.log"), "utf8").includes(chave), false, "a chave no log do serviço");
  // the service holds no clear text of the patient
  const nomeBytes = Buffer.from(nome);
  const guardados = arquivos(nuvem.pasta).filter((a) => !a.endsWith(".log"));
  iguais(guardados.filter((a) => readFileSync(a).includes(nomeBytes)), [], "o nome do paciente no serviço");
  iguais(guardados.filter((a) => readFileSync(a).includes(Buffer.from(chave))), [], "a chave no serviço");

  const saida = join(pastaNova("relatorio-link"), "colega.pdf");
  const aberto = spawnSync("/usr/bin/python3", [COLEGA, "relatorio", rec.link, `--saida=${saida}`], { encoding: "utf8" });
  iguais(aberto.status, 0, `o colega abre o relatório (${aberto.stdout} ${aberto.stderr})`);
  iguais(JSON.parse(aberto.stdout).paciente, nome, "o paciente no cabeçalho");
  confirmar(readFileSync(saida).equals(pdfDaPagina), "o PDF do colega é o da página, byte a byte");

  // while the link lives, the colleague asks to follow the patient through it, from the WhatsApp
  // the clinic has, and someone else from another number (`areaDoColega` handles both)
  const cel = (pac.encQR?.colegaTel || pac.encTel || "").replace(/\D/g, "");
  confirmar(cel.length >= 10, `o WhatsApp do colega no paciente: ${cel}`);
  const mesmo = pedirLigacao(nuvem, { chave, origem: "r", ref: rec.id, cel, nome: "Dra. Beatriz Lima" }, iguais);
  const outro = pedirLigacao(nuvem, { chave, origem: "r", ref: rec.id, cel: "5511900001111", nome: "Beatriz" }, iguais);

  await folha.getByRole("button", { name: "Cancelar o link" }).click();
  await folha.getByRole("alert").getByText("Cancelar o link do relatório?", { exact: false }).waitFor();
  await folha.getByRole("button", { name: "Cancelar o link" }).click();
  await pagina.getByText("Link cancelado: o relatório foi apagado do serviço.").first().waitFor({ timeout: 20_000 });
  await esperarQue(async () => !!(await links())[0].cancelado, "o link marcado cancelado");
  const depois = spawnSync("/usr/bin/python3", [COLEGA, "relatorio", rec.link, `--saida=${saida}`], { encoding: "utf8" });
  confirmar(depois.status === 3 && depois.stdout.startsWith("404"), `depois de cancelar: ${depois.stdout}`);
  await folha.getByRole("button", { name: "Fechar" }).click();
  return { mesmo, outro };
}

const novoId = () => randomBytes(16).toString("base64url");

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

/** One turn of the colleague area's cycle, from its settings section. */
async function atualizarArea(pagina) {
  const botao = pagina.locator("section.secao").getByRole("button", { name: "Atualizar agora" });
  await botao.click();
  await pagina.waitForFunction(() => {
    const b = [...document.querySelectorAll("section.secao button")].find((x) => x.textContent.trim() === "Atualizar agora");
    return b && !b.disabled;
  }, null, { timeout: 60_000 });
}

async function abrirSecaoArea(pagina) {
  await pagina.getByRole("button", { name: "Configurações" }).click();
  await pagina.getByRole("button", { name: "Área do colega" }).click();
}

async function mudar(tavik, segredo, mudancas) {
  const r = await fetch(`${tavik.url}dados/mudar`, {
    method: "POST",
    headers: { "X-Tavik": segredo, "Content-Type": "application/json" },
    body: JSON.stringify({ mudancas }),
  });
  if (!r.ok) throw new Error(`/dados/mudar: ${r.status} ${await r.text()}`);
}

/**
 * The colleague area after `relatorioPorLink`: the request from the referral's WhatsApp is taken
 * at once and published, the one from another number waits on the home screen; the colleague
 * reads the case, its stages and the report; a deleted report and a patient kept out leave the
 * area; the first link-up through an invitation gets the full history, a second one must ask.
 */
export async function areaDoColega(pagina, tavik, segredo, nuvem, nome, { mesmo, outro }, { confirmar, iguais, foto }) {
  const area = async () => (await dadosDoPrograma(tavik, segredo)).config?.areaColega ?? {};
  const pac = async () => Object.values((await dadosDoPrograma(tavik, segredo)).patients).find((p) => p.nome === nome);
  await abrirSecaoArea(pagina);
  await atualizarArea(pagina);
  await esperarQue(async () => (await area()).ligs?.[mesmo.lig]?.estado === "ativa", "a ligação do mesmo WhatsApp aceita");
  const l1 = (await area()).ligs[mesmo.lig];
  iguais([l1.origem, l1.hist, l1.histPede, l1.pids], ["r", false, true, [(await pac()).id]], "a ligação pelo link do relatório");
  iguais((await area()).ligs[outro.lig], undefined, "outro WhatsApp não entra sozinho");

  // the colleague reads the index, the case with its stages, and the report and its pages
  let indice = null;
  await esperarQue(async () => (indice = lerArea(nuvem, mesmo))?.casos?.length === 1, "o índice publicado", 60_000);
  const [caso] = indice.casos;
  iguais([indice.parcial, caso.nome, caso.etapas[0]?.t], [true, nome, "Encaminhado"], "o caso no índice");
  iguais(caso.docs.length, 1, "o relatório no caso");
  const [doc] = caso.docs;
  const pasta = pastaNova("acol-itens");
  const rel = lerArea(nuvem, mesmo, doc.i, join(pasta, "rel.pdf"));
  iguais([rel?.tipo, rel?.titulo], ["rel", "Relatório de endodontia"], "o item do relatório");
  iguais(readFileSync(join(pasta, "rel.pdf")).subarray(0, 5).toString(), "%PDF-", "o PDF do item");
  const pag = lerArea(nuvem, mesmo, doc.pg, join(pasta, "pag.bin"));
  confirmar(pag?.tipo === "pag" && pag.pags.length >= 1, `as páginas do relatório: ${JSON.stringify(pag)}`);
  iguais(pag.pags.reduce((n, p) => n + p.b, 0), readFileSync(join(pasta, "pag.bin")).length, "as imagens das páginas");

  // the other number waits for the dentist on the home screen; refused, its link-up goes
  await pagina.getByRole("tab", { name: "Início" }).click();
  const inicio = pagina.locator("section.area-colega-inicio");
  await inicio.getByText("mas o número não bate com o cadastrado", { exact: false }).waitFor({ timeout: 20_000 });
  await inicio.getByRole("button", { name: "Mostrar todos os encaminhados" }).waitFor();
  await foto(pagina, "area-colega-inicio");
  await inicio.getByRole("button", { name: "Recusar" }).click();
  const servico = async (caminho) => (await (await fetch(`${nuvem.url}/teste/pedidos?caminho=${caminho}`)).json()).map((x) => x.metodo);
  await esperarQue(async () => (await servico(`/api/colega-clinica/ligacao/${outro.lig}`)).includes("DELETE"), "o pedido recusado apagado no serviço");
  iguais((await area()).ligs[outro.lig], undefined, "o recusado fora da área");

  // a deleted report's items leave the service
  const p = await pac();
  await mudar(tavik, segredo, [{ k: "patients", id: p.id, v: { ...p, docs: p.docs.filter((d) => d.id !== "rel1") } }]);
  await pagina.reload();
  await carregada(pagina);
  await abrirSecaoArea(pagina);
  await atualizarArea(pagina);
  await esperarQue(async () => {
    indice = lerArea(nuvem, mesmo);
    return indice?.casos?.[0]?.docs?.length === 0 && !indice.itens.includes(doc.i) && !indice.itens.includes(doc.pg);
  }, "o relatório apagado sai da área", 60_000);
  iguais((await servico(`/api/colega-clinica/item/${mesmo.lig}/${doc.i}`)).includes("DELETE"), true, "o DELETE do item");

  // a patient kept out of the area never appears
  await mudar(tavik, segredo, [{ k: "patients", id: p.id, v: { ...(await pac()), acolNao: true } }]);
  await pagina.reload();
  await carregada(pagina);
  await abrirSecaoArea(pagina);
  await atualizarArea(pagina);
  await esperarQue(async () => (indice = lerArea(nuvem, mesmo))?.casos?.length === 0, "o paciente fora da área", 60_000);
  confirmar(!JSON.stringify(indice).includes(nome), "o nome no índice");

  // an invitation: the first link-up gets the full history, a second one must ask
  const convite = pagina.locator('form[data-form="cfg-acol-convite"]');
  await convite.getByLabel("Nome do colega").fill("Carlos Mendes");
  await convite.getByLabel("WhatsApp do colega").fill("+55 (81) 99777-1234");
  // the invitation opens WhatsApp for a number with country code: that window is closed unread
  const janelaWa = pagina.context().waitForEvent("page", { timeout: 15_000 }).catch(() => null);
  await convite.getByRole("button", { name: "Criar convite" }).click();
  await pagina.locator("section.secao code").waitFor({ timeout: 20_000 });
  await (await janelaWa)?.close();
  const link = await pagina.locator("section.secao code").textContent();
  const m = new RegExp(`^${nuvem.url}/colega#c=([A-Za-z0-9_-]{22})\\.([A-Za-z0-9_-]{43})$`).exec(link ?? "");
  confirmar(m, `o link do convite: ${link}`);
  const pelo = (celular) => pedirLigacao(nuvem, { chave: m[2], origem: "c", ref: m[1], cel: celular, nome: "Dr. Carlos Mendes" }, iguais);
  const primeiro = pelo("5581997771234");
  await atualizarArea(pagina);
  await esperarQue(async () => (await area()).ligs?.[primeiro.lig]?.estado === "ativa", "a ligação pelo convite");
  const segundo = pelo("5581997771234");
  await atualizarArea(pagina);
  await esperarQue(async () => (await area()).ligs?.[segundo.lig]?.estado === "ativa", "a segunda ligação pelo convite");
  const ligs = (await area()).ligs;
  iguais([ligs[primeiro.lig].hist, ligs[primeiro.lig].histPede, (await area()).convites[m[1]].usado], [true, undefined, primeiro.lig], "o primeiro pelo convite");
  iguais([ligs[segundo.lig].hist, ligs[segundo.lig].histPede], [false, true], "o segundo pelo convite");
  await esperarQue(async () => lerArea(nuvem, primeiro)?.parcial === false, "o índice com o histórico todo", 60_000);
}

/**
 * The service holds the upload (fault "atraso") while another window deletes the patient: the
 * page deletes the uploaded report again and says so.
 */
export async function relatorioComAtraso(pagina, tavik, segredo, nuvem, { confirmar, iguais }) {
  const nome = "Rita Souza";
  const doc = { id: "rel2", tipo: "relatorio", titulo: "Relatório de controle", data: "2026-03-12", corpo: "Controle do 36 sem alterações." };
  await mudar(tavik, segredo, [{ k: "patients", id: "pRita", v: { id: "pRita", created: Date.now(), nome, encaminhado: "Beatriz Lima", docs: [doc] } }]);
  await pagina.reload();
  await carregada(pagina);
  await pagina.locator("nav.tabs").getByRole("tab", { name: "Prontuários" }).click();
  await pagina.locator(".pac-linha", { hasText: nome }).click();
  await pagina.getByRole("tab", { name: "Documentos" }).click();
  await pagina.getByRole("button", { name: "Ver PDF" }).first().click();
  const folha = pagina.locator("#sheet.aberta");
  await folha.locator(".doc-paginas img").first().waitFor({ timeout: 20_000 });

  const falha = await fetch(`${nuvem.url}/teste/falhas`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ caminho: "/api/contrarref/", metodo: "PUT", atraso: 4000, vezes: 1 }),
  });
  iguais(falha.status, 200, "a falha atraso no serviço");
  const subida = pagina.waitForRequest((q) => q.url().includes("/encaminhar/contrarref/subir?"));
  await folha.getByRole("button", { name: "Mandar ao colega por link seguro" }).click();
  const id = new URL((await subida).url()).searchParams.get("id");
  // another window deletes the patient while the service holds the upload
  await mudar(tavik, segredo, [{ k: "patients", id: "pRita", v: null }]);
  await pagina.getByText("Este paciente (ou o relatório) foi excluído durante o envio. O relatório enviado foi apagado do serviço.").first().waitFor({ timeout: 30_000 });
  const metodos = (await (await fetch(`${nuvem.url}/teste/pedidos?caminho=/api/contrarref/${id}`)).json()).map((x) => x.metodo);
  iguais(metodos, ["PUT", "DELETE"], "o relatório subido e apagado de novo no serviço");
  const depois = await fetch(`${nuvem.url}/api/r/${id}`);
  iguais(depois.status, 404, "o relatório apagado");
  await fetch(`${nuvem.url}/teste/falhas`, { method: "DELETE" });
  confirmar(!(await dadosDoPrograma(tavik, segredo)).patients?.pRita, "o paciente excluído");
}
