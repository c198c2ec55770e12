// A report to the referring colleague by secure link, in the referral scenario's program and
// account: the page seals the PDF, the colleague's side (tests/fakes/colega_area.py) opens what
// the service hands out with the key of the link's fragment, the key reaches neither the program
// nor the service, and after cancelling the service answers 404.
import { spawnSync } from "node:child_process";
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { carregada, dadosDoPrograma, esperarQue, pastaNova, TRAVOU } from "./apoio.mjs";

const COLEGA = join(dirname(fileURLToPath(import.meta.url)), "..", "fakes", "colega_area.py");

function arquivos(pasta) {
  return readdirSync(pasta).flatMap((n) => {
    const c = join(pasta, n);
    return statSync(c).isDirectory() ? arquivos(c) : [c];
  });
}

// The patient's first document opened in the PDF sheet, its pages drawn.
export async function verPdf(pagina, nome) {
  await pagina.locator("nav.tabs").getByRole("tab", { name: "Prontuários" }).click();
  await pagina.locator(".pac-linha", { hasText: nome }).click();
  await pagina.getByRole("tab", { name: "Documentos" }).click();
  await pagina.getByRole("button", { name: "Ver PDF" }).first().click();
  const folha = pagina.locator("#sheet.aberta");
  await folha.locator(".doc-paginas img").first().waitFor({ timeout: TRAVOU });
  return folha;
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
  const folha = await verPdf(pagina, nome);
  const [baixado] = await Promise.all([pagina.waitForEvent("download"), folha.getByRole("button", { name: "Salvar PDF" }).click()]);
  const pdfDaPagina = readFileSync(await baixado.path());
  await folha.getByRole("button", { name: "Mandar ao colega por link seguro" }).click();
  await folha.getByRole("heading", { name: "Relatório ao colega por link seguro" }).waitFor({ timeout: TRAVOU });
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

  await folha.getByRole("button", { name: "Cancelar o link" }).click();
  await folha.getByRole("alert").getByText("Cancelar o link do relatório?", { exact: false }).waitFor();
  await folha.getByRole("button", { name: "Cancelar o link" }).click();
  await pagina.getByText("Link cancelado: o relatório foi apagado do serviço.").first().waitFor({ timeout: TRAVOU });
  await esperarQue(async () => !!(await links())[0].cancelado, "o link marcado cancelado");
  const depois = spawnSync("/usr/bin/python3", [COLEGA, "relatorio", rec.link, `--saida=${saida}`], { encoding: "utf8" });
  confirmar(depois.status === 3 && depois.stdout.startsWith("404"), `depois de cancelar: ${depois.stdout}`);
  await folha.getByRole("button", { name: "Fechar" }).click();
}
