// Recalls and budget follow-up in Chromium against a real tavik: the home screen's "Retornos e
// pendências" (taking a row off and undoing it, booking from a row), and a budget followed from
// the Plano tab to the "Orçamentos" screen, with the page's clock moved a week on.
import { abrir, dadosDoPrograma, dataLocal, esperarQue, fecharNavegador, gravarDados, iniciarTavik, novaPagina, vigiar } from "./apoio.mjs";

const COMPUTADOR = { width: 1366, height: 768 };
const DIA = 86_400_000;
const dias = (n) => dataLocal(new Date(Date.now() + n * DIA));
const meses = (n) => {
  const d = new Date();
  d.setDate(1);
  d.setMonth(d.getMonth() + n);
  return dataLocal(d);
};

const aba = (pagina, nome) => pagina.locator("nav.tabs").getByRole("tab", { name: nome, exact: true }).click();
const folha = (pagina) => pagina.locator("#sheet.aberta");
const linhaDe = (onde, nome) => onde.locator(".lista-retornos li", { hasText: nome });

/** One professional and a patient for each kind of row, the budget's patient among them. */
function clinica() {
  const config = { equipe: { id: "equipe", lista: [{ id: "pr1", nome: "Helena Costa", trat: "Dra." }] } };
  const p = (id, nome, extra) => ({ id, nome, tel: "(11) 98888-1234", ...extra });
  const canal = (dente, data) => ({ [dente]: { status: "concluido", sessoes: [{ id: `s${dente}`, data, proc: "Obturação", prof: "pr1" }] } });
  const patients = {
    p1: p("p1", "Carla Nunes", { teeth: canal("36", meses(-13)) }),
    p2: p("p2", "Davi Rocha", { teeth: { "46": { status: "andamento", sessoes: [{ id: "s1", data: dias(-40), proc: "Acesso e preparo" }] } } }),
    p3: p("p3", "Elisa Prado", { teeth: canal("26", meses(-14)) }),
    p4: p("p4", "Fábio Reis", { plano: { itens: [{ id: "i1", proc: "Restauração", dente: "36", valor: 1250, status: "proposto", criado: dias(-10), prof: "pr1" }] } }),
    p5: p("p5", "Gil Souza", { teeth: canal("11", meses(-15)) }),
  };
  const appts = { a1: { id: "a1", tipo: "consulta", pid: "p3", date: meses(-7), time: "10:00", dur: 45, status: "atendido", prof: "pr1", proc: "Raspagem/profilaxia" } };
  const mudancas = [];
  for (const [k, recs] of Object.entries({ config, patients, appts })) for (const [id, v] of Object.entries(recs)) mudancas.push({ k, id, v });
  return mudancas;
}

export function registrar(teste, { confirmar, iguais }) {
  // the page's clock is set for the whole shared browser: it goes with the browser at the end
  teste("retornos e pendências no início e o acompanhamento do orçamento até a tela Orçamentos", async () => {
    try {
      await cenario();
    } finally {
      await fecharNavegador();
    }
  });

  async function cenario() {
    const tavik = await iniciarTavik();
    await gravarDados(tavik, clinica());
    const pagina = await novaPagina();
    const v = await vigiar(pagina);
    await abrir(pagina, tavik, COMPUTADOR);
    const noPrograma = (condicao, oque) => esperarQue(async () => condicao(await dadosDoPrograma(tavik)), `${oque} no programa`, 10_000);

    const secao = pagina.locator("section.retornos");
    await secao.getByRole("heading", { name: "Retornos e pendências" }).waitFor();
    iguais(await secao.locator(".lista-retornos li").count(), 4, "linhas no início");
    await secao.getByRole("button", { name: "Ver todos (5)" }).waitFor();

    // taking a row off, then undoing it
    const primeira = secao.locator(".lista-retornos li").first();
    const nome = await primeira.locator(".quem b").innerText();
    const chave = `${await primeira.getAttribute("data-pid")}|${await primeira.getAttribute("data-k")}`;
    await primeira.getByRole("button", { name: "Tirar da lista" }).click();
    await linhaDe(secao, nome).waitFor({ state: "detached" });
    await noPrograma((d) => d.config?.retornos?.disp?.[chave] === dataLocal(), "a linha tirada");
    await pagina.locator("#avisos").getByText("Tirado da lista.").waitFor();
    await pagina.locator("#avisos").getByRole("button", { name: "Desfazer" }).click();
    await linhaDe(secao, nome).waitFor();
    await noPrograma((d) => !(chave in (d.config?.retornos?.disp ?? {})), "a linha de volta");

    // "Agendar" on the stalled root canal fills procedure and tooth
    await secao.getByRole("button", { name: "Ver todos (5)" }).click();
    const davi = linhaDe(folha(pagina), "Davi Rocha");
    confirmar((await davi.innerText()).includes("Canal do 46 parado"), "linha do canal parado");
    await davi.getByRole("button", { name: "Agendar" }).click();
    await folha(pagina).getByRole("heading", { name: "Nova consulta" }).waitFor();
    iguais(await folha(pagina).locator('select[name="proc"]').inputValue(), "Tratamento endodôntico", "procedimento");
    iguais(await folha(pagina).getByLabel("Dente", { exact: true }).inputValue(), "46", "dente");
    await pagina.keyboard.press("Escape");

    // the budget: a conversation for one week takes it off the list and into "Em conversa"
    await secao.getByRole("button", { name: "Ver todos (5)" }).click();
    const sem = linhaDe(folha(pagina), "Fábio Reis");
    confirmar((await sem.innerText()).includes("Orçamento sem resposta (R$\u00a01.250,00)"), "orçamento sem resposta");
    await sem.getByRole("button", { name: "Fábio Reis" }).click();
    await pagina.getByRole("tab", { name: "Plano", exact: true }).click();
    await pagina.getByRole("button", { name: "Falei com o paciente" }).click();
    const conversa = pagina.getByRole("form", { name: "Falei com o paciente" });
    await conversa.getByRole("button", { name: "1 semana" }).click();
    iguais(await conversa.getByLabel("Retomar o contato em").inputValue(), dias(7), "data do próximo contato");
    await conversa.getByLabel("Anotação").fill("vai ver com a família");
    await conversa.getByRole("button", { name: "Salvar", exact: true }).click();
    await pagina.locator(".pl-etapa", { hasText: "Em conversa" }).waitFor();
    await aba(pagina, "Orçamentos");
    await pagina.locator('[data-grupo="conversa"] li', { hasText: "Fábio Reis" }).waitFor();
    iguais(await pagina.locator('[data-grupo="aberto"] li').count(), 0, "orçamentos em aberto");
    await aba(pagina, "Início");
    await secao.waitFor();
    iguais(await secao.locator(".lista-retornos li").count(), 4, "linhas sem o orçamento");
    iguais(await linhaDe(secao, "Fábio Reis").count(), 0, "o orçamento fora da lista");

    // eight days later it is back
    await pagina.clock.install({ time: Date.now() + 8 * DIA });
    await pagina.reload();
    await pagina.locator("section.retornos").getByRole("button", { name: "Ver todos (5)" }).click();
    const fabio = linhaDe(folha(pagina), "Fábio Reis");
    await fabio.waitFor();
    confirmar((await fabio.innerText()).includes("Retomar contato: orçamento (R$\u00a01.250,00)"), "retomar contato");

    // lost, then reopened, with the trail and the history in the program's data
    await fabio.getByRole("button", { name: "Fábio Reis" }).click();
    await pagina.getByRole("button", { name: "Perdido", exact: true }).click();
    const perda = pagina.getByRole("form", { name: "Orçamento perdido" });
    await perda.getByLabel("Motivo").selectOption("preco");
    await perda.getByRole("button", { name: "Marcar como perdido" }).click();
    await pagina.getByRole("button", { name: "Reabrir" }).click();
    await pagina.locator("#avisos").getByText("Orçamento reaberto: voltou para Em aberto.").waitFor();
    await noPrograma((d) => {
      const p = d.patients?.p4;
      const hist = (p?.plano?.oe?.hist ?? []).map((e) => e.ev).join(",");
      const reg = (p?.registro ?? []).filter((r) => r.c === "Orçamento").map((r) => r.para);
      return hist === "conversa,perdido,reaberto" && reg.at(-2) === "Perdido: Preço" && reg.at(-1) === "Em aberto" && !p.plano.itens[0].perdido;
    }, "a perda e a reabertura");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
  }
}
