// The automatic WhatsApp messages that the page builds, against a real tavik signed in at a real
// tavik-nuvem and Meta's stand-in, with the program's sending clock (TAVIK_AGORA) and the page's
// clock at the same moment: a confirmation switched on and booked for tomorrow reaches Meta with
// the page's parameters and buttons; a patient switched to "no automatic messages" gets nothing;
// an item held back by a refusal the page had not seen yet shows its reason; a send Meta never
// answered is shown as such and goes again at the user's touch; and a queue of every
// kind and the digests with their PDFs, built by the page's modules, are taken whole.
import { spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import {
  carregada,
  dadosDoPrograma,
  dataLocal,
  entrarNaConta,
  esperarQue,
  gravarDados,
  iniciarNuvem,
  iniciarTavik,
  moduloDaPagina,
  novaPagina,
  pdfDaPagina,
  pastaNova,
  relogioDaPagina,
  segredoDaPasta,
  vigiar,
} from "./apoio.mjs";
import { iniciarMeta } from "./meta-falsa.mjs";

const TOKEN = "EAAGtoken-automaticas-e2e-4321";
const NUMERO = "5511987654321";
const SENHA = "senha-das-automaticas-e2e";
const SEMANA = ["domingo", "segunda-feira", "terça-feira", "quarta-feira", "quinta-feira", "sexta-feira", "sábado"];
const TODOS = ["confirmacao", "lembrete", "lembrete_amanha", "aniversario", "retorno", "cobranca", "posoperatorio", "avaliacao"];
const aprovado = (name) => ({ name, language: "pt_BR", status: "APPROVED" });

async function pedir(tavik, segredo, rota, corpo) {
  const r = await fetch(new URL(rota, tavik.url), {
    method: corpo === undefined ? "GET" : "POST",
    headers: { "X-Tavik": segredo, "Content-Type": "application/json" },
    body: corpo === undefined ? undefined : JSON.stringify(corpo),
  });
  const j = await r.json();
  if (!r.ok) throw new Error(`${rota}: ${r.status} ${JSON.stringify(j)}`);
  return j;
}

// A clinic where every kind of automatic message has someone to go to, the day given.
function clinicaDeTodosOsTipos(hoje, dia) {
  const perfil = {
    id: "perfil",
    clinica: "Clínica Sorriso",
    endereco: "Rua das Flores, 10",
    reviewLink: "https://g.page/r/sorriso",
    waEnv: Object.fromEntries(["conf", "lemb", "aniv", "ret", "cob", "pos", "aval", "rec"].map((k) => [k, { on: true, rp: true }])),
    resumo: { on: true },
  };
  const equipe = {
    id: "equipe",
    lista: [
      { id: "pr1", nome: "Júlia Prado", trat: "Dra.", tel: "(11) 97777-1111" },
      { id: "pr2", nome: "Rafael Nunes", trat: "Dr.", tel: "(11) 96666-2222" },
    ],
  };
  const locais = { id: "locais", lista: [{ nome: "Unidade Centro", end: "Av. Brasil, 100" }] };
  const mkt = (tel) => ({ mkt: { sim: true, tel } });
  const patients = {
    f1: { id: "f1", nome: "Ana Lima", tel: "(11) 98888-1111", nasc: `1990-${dia(2).slice(5)}`, waPref: mkt("11988881111") },
    f2: { id: "f2", nome: "Bruno Reis", tel: "(21) 95555-4444", nasc: "1985-01-10" },
    f3: {
      id: "f3",
      nome: "Caio Souza",
      nasc: `${Number(hoje.slice(0, 4)) - 15}-01-10`,
      respNome: "Carla Souza",
      respTel: "(31) 97777-3333",
      teeth: { 36: { status: "concluido", sessoes: [{ data: dia(-1), proc: "Obturação", prof: "pr1" }] } },
    },
    f4: { id: "f4", nome: "Diana Melo", tel: "(41) 99999-4444", nasc: "1970-06-06", waPref: mkt("41999994444"), plano: { itens: [{ proc: "Restauração", status: "concluido", feito: dia(-3) }] } },
  };
  const consulta = (id, pid, prof, date, time, status, extra = {}) => ({ id, tipo: "consulta", pid, prof, date, time, dur: 30, status, proc: "Restauração", ...extra });
  const appts = {
    c1: consulta("c1", "f1", "pr1", dia(1), "15:00", "agendado", { local: "Unidade Centro", dente: "36" }),
    c2: consulta("c2", "f2", "pr2", dia(1), "07:30", "confirmado"),
    c3: consulta("c3", "f4", "pr2", dia(2), "09:30", "agendado"),
    b1: { id: "b1", tipo: "bloqueio", prof: "*", date: dia(1), time: "12:00", dur: 60, titulo: "Almoço" },
  };
  const dados = { patients, appts, config: { perfil, equipe, locais }, fin: {}, wa: {}, mat: {}, acessos: {} };
  const retornos = [{ pid: "f3", chave: "ctl1", tipo: "controle", vencido: true }];
  const parcelas = [{ pid: "f3", n: 2, total: 6, venc: dia(-3), devido: 1250.5, status: "vencida" }];
  const avisosColega = [
    { tipo: "encaminhamento_agendado", chave: "encag|e1", para: "(11) 95555-0000", params: ["Dr. Ruy", "Ana Lima", `${dia(1)} 15:00`], ref: "e1", consulta: `${dia(1)}T15:00` },
    { tipo: "encaminhamento_concluido", chave: "encco|e2", para: "(11) 95555-0000", params: ["Dr. Ruy", "Bruno Reis"], ref: "e2" },
    { tipo: "encaminhamento_recebido", chave: "encrec|e3", para: "(11) 95555-0000", params: ["Dr. Ruy", "Clínica Sorriso", "Diana Melo"], ref: "e3" },
  ];
  return { dados, retornos, parcelas, avisosColega };
}

export function registrar(teste, { confirmar, iguais }) {
  teste(
    "as mensagens automáticas da página: a confirmação chega à Meta, quem não quer nada não recebe, a recusa retida aparece e o programa aceita a fila e os resumos",
    async () => {
      // this afternoon, inside the program's sending hours
      const momento = new Date();
      momento.setHours(14, 0, 0, 0);
      const hoje = dataLocal(momento);
      const dia = (n) => dataLocal(new Date(momento.getTime() + n * 86_400_000));
      const amanha = dia(1);

      const nuvem = await iniciarNuvem();
      const conta = nuvem.criarConta("auto@sorriso.com.br", "Clínica Sorriso", SENHA);
      await nuvem.iniciar();
      const meta = await iniciarMeta({ token: TOKEN, numero: NUMERO });
      const local = pastaNova("tavik-e2e");
      const tavik = await iniciarTavik(
        {
          TAVIK_NUVEM: nuvem.url,
          TAVIK_GRAPH_URL: `${meta.url}/v23.0`,
          TAVIK_CA_EXTRA: meta.ca,
          XDG_CONFIG_HOME: join(local, "config"),
          TAVIK_AGORA: `${hoje}T14:00`,
        },
        { local },
      );
      await entrarNaConta(tavik, tavik.segredo, "auto@sorriso.com.br", SENHA);
      const segredo = segredoDaPasta(tavik, conta);
      const prog = { ...tavik, segredo };
      const pastaConta = join(tavik.local, "Tavik", "Contas", conta);
      iguais(await pedir(tavik, segredo, "/whatsapp/config", { phoneId: NUMERO, token: TOKEN }), { ok: true, api: true }, "o número ligado");
      await meta.pedir("/teste/modelos", [aprovado("tavik_confirmacao")]);
      await gravarDados(prog, [
        { k: "config", id: "perfil", v: { id: "perfil", clinica: "Clínica Sorriso", endereco: "Rua das Flores, 10" } },
        { k: "config", id: "equipe", v: { id: "equipe", lista: [{ id: "pr1", nome: "Júlia Prado", trat: "Dra.", tel: "(11) 97777-1111" }] } },
        { k: "patients", id: "p1", v: { id: "p1", nome: "Ana Lima", tel: "(11) 98888-1111" } },
        { k: "patients", id: "p2", v: { id: "p2", nome: "Bruno Reis", tel: "(21) 95555-4444" } },
        { k: "patients", id: "p3", v: { id: "p3", nome: "Carla Dias", tel: "(31) 97777-3333" } },
        { k: "patients", id: "p4", v: { id: "p4", nome: "Dora Reis", tel: "(41) 96666-4444" } },
        { k: "appts", id: "a2", v: { id: "a2", tipo: "consulta", pid: "p2", prof: "pr1", date: amanha, time: "10:00", dur: 30, status: "agendado" } },
        { k: "appts", id: "a3", v: { id: "a3", tipo: "consulta", pid: "p3", prof: "pr1", date: amanha, time: "11:00", dur: 30, status: "agendado" } },
        { k: "appts", id: "a4", v: { id: "a4", tipo: "consulta", pid: "p4", prof: "pr1", date: amanha, time: "12:00", dur: 30, status: "agendado" } },
      ]);
      // the first message Meta takes gets no answer: Dora's confirmation, the first to leave
      await meta.pedir("/teste/falhas", { caminho: `/v23.0/${NUMERO}/messages`, perder: true, vezes: 1 });

      const pagina = await novaPagina();
      await relogioDaPagina(pagina, { time: momento });
      // the page's date stays on the program's moment; its timers keep running
      await pagina.clock.setFixedTime(momento);
      const v = await vigiar(pagina);
      const postadas = [];
      pagina.on("request", (r) => {
        if (new URL(r.url()).pathname === "/whatsapp/fila" && r.method() === "POST") postadas.push(JSON.parse(r.postData()));
      });
      await pagina.goto(`${tavik.url}#k=${segredo}`);
      await carregada(pagina);

      // Bruno asks for no automatic messages at all
      await pagina.locator("nav.tabs").getByRole("tab", { name: "Prontuários" }).click();
      await pagina.getByRole("searchbox").fill("Bruno Reis");
      await pagina.keyboard.press("Enter");
      await pagina.getByRole("heading", { level: 1, name: "Bruno Reis" }).waitFor();
      await pagina.getByRole("tab", { name: "Dados", exact: true }).click();
      await pagina.getByLabel("Não mandar mensagens automáticas").check();
      await esperarQue(async () => (await dadosDoPrograma(tavik, segredo)).patients.p2.waSemAuto === true, "a escolha do Bruno no programa");

      // Carla refuses appointment messages on another computer, and this page does not hear of it yet
      await pagina.route((u) => u.pathname === "/dados/mudancas", () => {});
      await gravarDados(prog, [{ k: "patients", id: "p3", v: { id: "p3", nome: "Carla Dias", tel: "(31) 97777-3333", waPref: { cons: { nao: true } } } }]);

      // confirmations on, then Ana booked for tomorrow at 15:00
      await pagina.getByRole("button", { name: "Configurações" }).click();
      await pagina.locator("nav.secoes").getByRole("button", { name: "WhatsApp", exact: true }).click();
      const secao = pagina.locator(".config-wa");
      await secao.getByLabel("Confirmação da consulta").check();
      await esperarQue(() => postadas.some((c) => c.itens.some((i) => i.appt === "a3")), "a fila com a confirmação da Carla");
      await pagina.locator("nav.tabs").getByRole("tab", { name: "Agenda" }).click();
      await pagina.getByRole("button", { name: "Nova consulta" }).click();
      const folha = pagina.locator("#sheet.aberta");
      await folha.getByLabel("Paciente").fill("Ana Lima");
      await folha.getByRole("button", { name: /^Ana Lima/ }).click();
      await folha.locator(".escolhido").getByText("Ana Lima").waitFor();
      await folha.getByLabel("Data").fill(amanha);
      await folha.getByLabel("Hora").fill("15:00");
      await folha.getByRole("button", { name: "Marcar consulta" }).click();
      await folha.waitFor({ state: "detached" });

      // the confirmation leaves for Ana with the page's parameters and buttons
      const daAna = (c) => c.itens.find((i) => i.tipo === "confirmacao" && i.para === "5511988881111");
      await esperarQue(() => postadas.some(daAna), "a confirmação da Ana na fila", 30_000);
      const item = postadas.map(daAna).find(Boolean);
      const [a, m, d] = amanha.split("-");
      iguais(
        item.params,
        ["Ana", "Dra. Júlia Prado", `amanhã, ${SEMANA[new Date(+a, m - 1, +d).getDay()]} (${d}/${m}), às 15:00, em Clínica Sorriso`],
        "os parâmetros da página",
      );
      const paraAna = async () => (await meta.mensagens()).find((c) => c.to === "5511988881111");
      await esperarQue(paraAna, "a confirmação da Ana na Meta", 30_000);
      const enviada = await paraAna();
      const comps = enviada.template.components;
      iguais(
        [enviada.template.name, comps[0].parameters.map((p) => p.text), comps.slice(1).map((b) => [b.sub_type, b.parameters[0].payload])],
        ["tavik_confirmacao", item.params, item.payload.map((p) => ["quick_reply", p])],
        "a confirmação na Meta",
      );

      // Carla's item is held back by her refusal; Bruno's never existed
      const chaveCarla = `conf|a3|${amanha}|11:00`;
      await esperarQue(async () => (await pedir(tavik, segredo, "/whatsapp/fila")).enviados?.[chaveCarla]?.erro, "a confirmação da Carla retida");
      confirmar(!postadas.some((c) => c.itens.some((i) => i.para === "5521955554444")), "nada na fila para o Bruno");
      iguais(
        (await meta.mensagens()).map((c) => c.to),
        ["5541966664444", "5511988881111"],
        "a Meta só recebeu a confirmação da Dora (sem resposta) e a da Ana",
      );
      // a minute later on the page's clock the state is read again
      await pagina.clock.setFixedTime(momento.getTime() + 61_000);
      await pagina.getByRole("button", { name: "Configurações" }).click();
      await pagina.locator("nav.secoes").getByRole("button", { name: "WhatsApp", exact: true }).click();
      const retido = secao.locator(".wa-auto-fila li.retido");
      await retido.waitFor();
      iguais(
        (await retido.textContent()).replace(/\s+/g, " ").trim(),
        "confirmacao para Carla (5531977773333): retido: o paciente recusou as mensagens de consultas, pagamentos e documentos",
        "o motivo na tela",
      );
      // Dora's confirmation may have reached her: shown as such, and sent again only at the user's touch
      const incerto = secao.locator(".wa-auto-fila li.incerto");
      await incerto.waitFor();
      iguais(
        (await incerto.textContent()).replace(/\s+/g, " ").trim(),
        "confirmacao para Dora (5541966664444): sem confirmação: não deu para saber se a mensagem saiu (sem resposta da Meta): confira com o paciente Enviar de novo",
        "o envio sem resposta na tela",
      );
      await incerto.getByRole("button", { name: "Enviar de novo" }).click();
      const paraDora = async () => (await meta.mensagens()).filter((c) => c.to === "5541966664444").length;
      await esperarQue(async () => (await paraDora()) === 2, "a confirmação da Dora enviada de novo", 30_000);
      await esperarQue(async () => (await pedir(tavik, segredo, "/whatsapp/fila")).enviados?.[`conf|a4|${amanha}|12:00`]?.modo === "modelo", "a da Dora enviada");
      iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
      iguais(await v.violacoes(), [], "violações da política");
      await pagina.close();

      // a queue of every kind and the digests, built by the page's modules, are taken whole
      const { montarFila } = await moduloDaPagina("src/whatsapp-auto/fila.ts");
      const { montarResumos } = await moduloDaPagina("src/whatsapp-auto/resumos.ts");
      const jsPDF = await pdfDaPagina();
      const { dados, ...entradas } = clinicaDeTodosOsTipos(hoje, dia);
      const aprovados = new Set([...TODOS.flatMap((k) => [`tavik_${k}`, `tavik_${k}_resp`]), ...entradas.avisosColega.map((a) => `tavik_${a.tipo}`)]);
      const fila = montarFila({ dados, agora: momento.getTime(), aprovados, compartilhado: false, ...entradas });
      iguais(
        [...new Set(fila.itens.map((i) => i.tipo))].sort(),
        [...TODOS, "encaminhamento_agendado", "encaminhamento_concluido", "encaminhamento_recebido"].sort(),
        "todos os tipos na fila",
      );
      iguais(fila.itens.filter((i) => i.modelo.endsWith("_resp")).length, 2, "as variantes do responsável");
      iguais((await pedir(tavik, segredo, "/whatsapp/fila", fila)).itens, fila.itens.length, "todos os itens aceitos");

      const { corpo, pdfsOk } = montarResumos({ dados, agora: momento.getTime(), numeroProprio: true, Pdf: jsPDF });
      confirmar(pdfsOk && corpo.itens.length === 3, `três resumos com PDF: ${corpo.itens.length}`);
      iguais(await pedir(tavik, segredo, "/whatsapp/resumos", corpo), { ok: true, recusados: [] }, "os resumos postados");
      const guardados = JSON.parse(readFileSync(join(pastaConta, "resumos.json"), "utf8"));
      iguais(
        guardados.itens.map((i) => `${i.data}|${i.prof}`),
        corpo.itens.map((i) => `${i.data}|${i.prof}`),
        "todos os resumos guardados pelo programa",
      );
      const pasta = pastaNova("resumos-e2e");
      for (const [n, r] of corpo.itens.entries()) {
        const pdf = Buffer.from(r.pdf, "base64");
        iguais(pdf.subarray(0, 5).toString("latin1"), "%PDF-", `o PDF de ${r.arquivo}`);
        const arq = join(pasta, `${n}.pdf`);
        writeFileSync(arq, pdf);
        const q = spawnSync("qpdf", ["--check", arq], { encoding: "utf8" });
        iguais(q.status, 0, `qpdf --check de ${r.arquivo}: ${q.stdout}${q.stderr}`);
      }
    },
    120_000,
  );
}
