// Budgets signed by link, run inside the referral scenario (its tavik, tavik-nuvem and account):
// the page sends a budget from the chart, the patient's side (tests/fakes/paciente_formulario.py)
// opens and signs it, and the page's form poll applies the signature. A budget signed as sent
// approves its plan items; one edited after it was sent leaves them proposed.
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { carregada, dadosDoPrograma, dataLocal, esperarQue, pastaNova, TRAVOU } from "./apoio.mjs";

const PACIENTE_PY = join(dirname(fileURLToPath(import.meta.url)), "..", "fakes", "paciente_formulario.py");
const NOME = "Renata Moura";

const orcamento = (id, itens) => ({
  id, tipo: "orcamento", titulo: "Orçamento", corpo: "", data: dataLocal(),
  itens: itens.map((i) => ({ id: i.id, proc: i.proc, dente: i.dente, valor: i.valor })),
});

export async function formulariosPorLink(pagina, tavik, segredo, { confirmar, iguais, foto }) {
  const itens = [
    { id: "i1", proc: "Restauração", dente: "11", valor: 180, status: "proposto" },
    { id: "i2", proc: "Coroa em cerâmica", dente: "36", valor: 2300.5, status: "proposto" },
    { id: "i3", proc: "Clareamento", dente: "", valor: 900, status: "proposto" },
  ];
  const pac = { id: "pf1", nome: NOME, tel: "(81) 98888-2222", plano: { itens }, docs: [orcamento("orc1", itens.slice(0, 2)), orcamento("orc2", itens.slice(2))] };
  const gravar = async (p) => {
    const r = await fetch(`${tavik.url}dados/mudar`, {
      method: "POST",
      headers: { "X-Tavik": segredo, "Content-Type": "application/json" },
      body: JSON.stringify({ mudancas: [{ k: "patients", id: p.id, v: p }] }),
    });
    iguais(r.status, 200, "os dados gravados");
  };
  const noPrograma = async () => (await dadosDoPrograma(tavik, segredo)).patients?.pf1;
  const pasta = pastaNova("formularios");
  const responder = (link, n) => {
    const corpo = join(pasta, `resposta${n}.json`);
    writeFileSync(corpo, JSON.stringify({ nome: NOME, quando: new Date().toISOString(), decl: "Li e aprovo." }));
    const r = spawnSync("/usr/bin/python3", [PACIENTE_PY, "responder", link, "--corpo", corpo], { encoding: "utf8" });
    iguais(r.status, 0, `o paciente responde (${r.stderr})`);
    iguais(JSON.parse(r.stdout).status, 200, "a resposta aceita pelo serviço");
  };
  const verificar = async () => {
    const r = await fetch(`${tavik.url}formularios/verificar`, { method: "POST", headers: { "X-Tavik": segredo } });
    iguais(await r.json(), { ok: true }, "a busca das respostas");
  };
  // the chart's budget row, its "Mandar por link", and the link the sheet shows
  const mandar = async (doc) => {
    await pagina.reload();
    await carregada(pagina);
    await pagina.locator("nav.tabs").getByRole("tab", { name: "Prontuários" }).click();
    await pagina.locator(".pac-linha", { hasText: NOME }).click();
    await pagina.getByRole("tab", { name: "Documentos" }).click();
    await pagina.locator(`li.doc-linha:has(button[data-act="form-enviar"][data-doc="${doc}"])`).getByRole("button", { name: "Mandar por link" }).click();
    const campo = pagina.getByLabel("Link seguro");
    await campo.waitFor({ timeout: TRAVOU });
    const link = await campo.inputValue();
    confirmar(/\/f\/[A-Za-z0-9_-]{22}#[A-Za-z0-9_-]{43}$/.test(link), `o link do orçamento: ${link}`);
    await esperarQue(async () => (await noPrograma())?.docs?.find((d) => d.id === doc)?.assinEnvio?.fp, "a impressão do envio gravada");
    return link;
  };
  const status = async () => (await noPrograma()).plano.itens.map((i) => i.status);

  await gravar(pac);
  const link = await mandar("orc1");
  await foto(pagina, "formulario-link");
  responder(link, 1);
  // the program's own poll (every second here) fetches and opens the answer
  const estado = async () => (await fetch(`${tavik.url}formularios/estado`, { headers: { "X-Tavik": segredo } })).json();
  // (the page may already have applied and concluded it by then)
  const assinado = async (doc) => (await noPrograma())?.docs?.find((d) => d.id === doc)?.assinPac;
  await esperarQue(async () => (await estado()).recebidos.length === 1 || (await assinado("orc1")), "a resposta recebida pelo programa");
  // the page's form poll runs 6 s after it starts
  await pagina.reload();
  await carregada(pagina);
  await esperarQue(() => assinado("orc1"), "a assinatura aplicada");
  iguais((await assinado("orc1")).ok, true, "a assinatura ligada ao pacote enviado");
  iguais(await status(), ["aprovado", "aprovado", "proposto"], "os itens do orçamento assinado");
  await pagina.getByText(`${NOME} assinou o orçamento pelo link.`).first().waitFor({ timeout: TRAVOU });

  // the second budget is edited after it was sent: the signature no longer matches it
  const link2 = await mandar("orc2");
  const atual = await noPrograma();
  await gravar({ ...atual, docs: atual.docs.map((d) => (d.id === "orc2" ? { ...d, itens: [{ ...d.itens[0], valor: 950 }] } : d)) });
  // the page reads the edited budget before any answer exists
  await pagina.reload();
  await carregada(pagina);
  responder(link2, 2);
  await verificar();
  await esperarQue(() => assinado("orc2"), "a segunda assinatura aplicada");
  iguais(await status(), ["aprovado", "aprovado", "proposto"], "o orçamento editado depois do envio");
  await esperarQue(async () => (await estado()).recebidos.length === 0, "as respostas concluídas");
  confirmar((await estado()).conta === true, "a conta nos formulários");
}
