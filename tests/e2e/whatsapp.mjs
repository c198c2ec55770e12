// The clinic's own WhatsApp number in the page, against a real tavik signed in at a real
// tavik-nuvem and Meta's stand-in (tests/fakes/meta_graph.cpp) over HTTPS with a CA made here:
// the number connected and prepared from the settings, patients' messages and files coming in
// through the vendor's relay, a text sent and its statuses, the read mark, a received file deleted,
// the notice of Meta's AI charge on Início, the automatic queue and next-day digest that the page
// builds, taken whole by the program, and the vendor's shared number switched on and off.
import { spawnSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import {
  carregada,
  dataLocal,
  entrarNaConta,
  esperarQue,
  gravarDados,
  iniciarNuvem,
  iniciarTavik,
  novaPagina,
  pastaNova,
  segredoDaPasta,
  vigiar,
  TRAVOU,
} from "./apoio.mjs";
import { iniciarMeta } from "./meta-falsa.mjs";

const TOKEN = "EAAGtoken-da-clinica-e2e-9876";
const NUMERO = "5511987654321";
const SENHA = "senha-da-clinica-e2e";

export function registrar(teste, { confirmar, iguais }) {
  teste(
    "a clínica liga o WhatsApp, conversa com os pacientes (foto, áudio, texto lido, modelo), vê a cobrança de IA e desliga",
    async () => {
      const nuvem = await iniciarNuvem();
      const conta = nuvem.criarConta("clinica@sorriso.com.br", "Clínica Sorriso", SENHA);
      await nuvem.iniciar();
      const meta = await iniciarMeta({ token: TOKEN, numero: NUMERO });
      try {
        const local = pastaNova("tavik-e2e");
        const tavik = await iniciarTavik(
          { TAVIK_NUVEM: nuvem.url, TAVIK_GRAPH_URL: `${meta.url}/v23.0`, TAVIK_CA_EXTRA: meta.ca, XDG_CONFIG_HOME: join(local, "config") },
          { local },
        );
        iguais((await entrarNaConta(tavik, tavik.segredo, "clinica@sorriso.com.br", SENHA)).abrir, "janela", "a conta aberta na hora");
        const segredo = segredoDaPasta(tavik, conta);
        const pastaConta = join(tavik.local, "Tavik", "Contas", conta);
        await gravarDados({ ...tavik, segredo }, [{ k: "patients", id: "p1", v: { id: "p1", nome: "Ana Lima", tel: "(11) 98765-4321" } }]);

        const pagina = await novaPagina();
        const v = await vigiar(pagina);
        await pagina.goto(`${tavik.url}#k=${segredo}`);
        await carregada(pagina);
        iguais(await pagina.locator("nav.tabs").getByRole("tab", { name: "Conversas" }).count(), 0, "a aba sem o WhatsApp ligado");

        // the number and its token, then the setup at Meta with its four steps
        await pagina.getByRole("button", { name: "Configurações" }).click();
        await pagina.locator("nav.secoes").getByRole("button", { name: "WhatsApp", exact: true }).click();
        const secao = pagina.locator(".config-wa");
        await secao.getByLabel("Identificação do número (phone number ID)").fill("+55 (11) 98765-4321");
        await secao.getByLabel("Token de acesso").fill(TOKEN);
        await secao.getByRole("button", { name: "Salvar" }).click();
        await secao.getByText("WhatsApp da clínica ligado.").waitFor();
        await secao.getByLabel("ID do aplicativo da Meta").fill("555");
        await secao.getByLabel("Chave secreta do aplicativo").fill("s3gredo-do-app");
        await secao.getByRole("button", { name: "Preparar" }).click();
        const passos = secao.locator("ol.wa-passos li");
        await passos.nth(3).waitFor({ timeout: TRAVOU });
        iguais(
          await passos.allTextContents(),
          [
            "✓ Número: +55 11 98765-4321 · Clínica Sorriso Leve",
            "✓ Conta do WhatsApp Business: 777",
            "✓ Modelos de mensagem: 20 criados agora; a Meta aprova em minutos a um dia",
            "✓ Receber respostas: As respostas chegam ao Tavik em segundos",
          ].map((t) => t),
          "os passos do Preparar",
        );
        confirmar(!readFileSync(join(pastaConta, "whatsapp.json"), "utf8").includes("s3gredo-do-app"), "a chave do aplicativo selada");

        // the patient writes, sends a photo and an audio: Meta keeps the files, the relay brings the messages
        const foto = await pagina.screenshot({ type: "png", clip: { x: 0, y: 0, width: 64, height: 48 } });
        const som = join(pastaNova("som-e2e"), "fala.ogg");
        const sox = spawnSync("sox", ["-n", "-t", "ogg", som, "synth", "0.4", "sine", "440", "vol", "0.3"], { encoding: "utf8" });
        if (sox.status !== 0) throw new Error(`sox: ${sox.stderr}`);
        await meta.pedir("/teste/midia", { id: "FOTO1", mime: "image/png", base64: foto.toString("base64") });
        await meta.pedir("/teste/midia", { id: "AUDIO1", mime: "audio/ogg; codecs=opus", base64: readFileSync(som).toString("base64") });
        const entrada = (mensagem) => meta.pedir("/teste/entrada", { mensagem: { from: NUMERO, ...mensagem }, nome: "Ana" });
        await entrada({ type: "text", text: { body: "Bom dia! Segue a foto do dente." } });
        await entrada({ type: "image", image: { id: "FOTO1", mime_type: "image/png", caption: "o dente" } });
        const ultima = await entrada({ type: "audio", audio: { id: "AUDIO1", mime_type: "audio/ogg; codecs=opus" } });

        const aba = pagina.locator("nav.tabs").getByRole("tab", { name: "Conversas" });
        await aba.click();
        const conversa = pagina.locator(".wa-lista").getByRole("button", { name: /Ana Lima/ });
        await conversa.waitFor({ timeout: TRAVOU });
        const midias = [];
        pagina.on("response", (r) => new URL(r.url()).pathname === "/whatsapp/midia" && midias.push(`${r.status()} ${new URL(r.url()).search}`));
        await conversa.click();
        await esperarQue(async () => (await pagina.locator(".wa-msg.recebida").count()) === 3, "as três mensagens da paciente", 30_000);
        const img = pagina.locator("img.wa-foto");
        await img.waitFor();
        await esperarQue(() => img.evaluate((i) => i.complete && i.naturalWidth === 64), "a foto desenhada");
        const audio = pagina.locator(".wa-msg audio");
        const tocou = await audio.evaluate(async (a) => {
          a.muted = true;
          await a.play();
          // it plays once its time moves (a short clip may already have ended)
          await new Promise((r) => {
            if (a.currentTime > 0 || a.ended) return r();
            a.addEventListener("timeupdate", r, { once: true });
            a.addEventListener("ended", r, { once: true });
          });
          return { tocando: a.currentTime > 0 || a.ended, duracao: Math.round(a.duration * 10) / 10, erro: a.error?.code ?? 0 };
        });
        iguais(tocou, { tocando: true, duracao: 0.4, erro: 0 }, "o áudio");
        iguais(midias.sort(), ["200 ?id=AUDIO1", "200 ?id=FOTO1"], "os arquivos vieram do programa");

        // the conversation shown is marked read at Meta by its newest message
        const marcas = async () =>
          (await meta.pedir(`/teste/pedidos?caminho=/v23.0/${NUMERO}/messages`))
            .map((p) => JSON.parse(p.corpo))
            .filter((c) => c.status === "read")
            .map((c) => c.message_id);
        await esperarQue(async () => (await marcas()).includes(ultima.id), "a marca de lida da última mensagem");

        // a text sent: "enviada" until Meta says it was read
        // what the user is typing survives the redraw that a new message brings
        const caixa = pagina.getByLabel("Mensagem");
        await caixa.fill("Recebemos, obrigada!");
        await entrada({ type: "text", text: { body: "Esqueci: dói mais à noite." } });
        await pagina.locator("#wa-titulo").click();
        await pagina.locator(".wa-msg.recebida").getByText("Esqueci: dói mais à noite.").waitFor({ timeout: TRAVOU });
        iguais(await caixa.inputValue(), "Recebemos, obrigada!", "o texto sendo digitado");

        await meta.pedir("/teste/estados", { estados: [] });
        await caixa.fill("Recebemos, obrigada! Vamos olhar com calma.");
        const mandada = pagina.waitForResponse((r) => new URL(r.url()).pathname === "/whatsapp/mandar");
        await pagina.getByRole("button", { name: "Enviar", exact: true }).click();
        const id = (await (await mandada).json()).id;
        confirmar(typeof id === "string" && id.startsWith("wamid."), `o id da mensagem: ${id}`);
        const minha = pagina.locator(`.wa-msg.enviada[data-id="${id}"] .wa-st`);
        await minha.getByText("enviada", { exact: true }).waitFor({ timeout: TRAVOU });
        iguais(await caixa.inputValue(), "", "a caixa depois de enviar");
        // Meta charges it as general-purpose AI: the program raises its alarm
        await meta.pedir("/teste/estado", {
          id,
          status: "read",
          recipient_id: NUMERO,
          pricing: { billable: true, category: "general_purpose_ai", pricing_model: "PMP" },
        });
        await minha.getByText("lida", { exact: true }).waitFor({ timeout: TRAVOU });

        // the photo deleted from this computer
        await pagina.locator(".wa-msg").filter({ has: img }).getByLabel("escolher para apagar").check();
        await pagina.getByRole("button", { name: "Apagar o arquivo escolhido" }).click();
        await pagina.getByText("1 arquivo apagado deste computador.").waitFor();
        confirmar(!existsSync(join(pastaConta, "WhatsApp", "recebidos", "FOTO1.png")), "a foto saiu da pasta");
        confirmar(existsSync(join(pastaConta, "WhatsApp", "recebidos", "AUDIO1.ogg")), "o áudio ficou");

        // the AI alarm on Início until acknowledged
        await pagina.reload();
        await carregada(pagina);
        const alarme = pagina.locator(".ini-alarme-ia");
        await alarme.getByText(/A Meta cobrou 1 mensagem deste mês como IA de uso geral/).waitFor({ timeout: TRAVOU });
        await alarme.getByRole("button", { name: "Entendi" }).click();
        await alarme.waitFor({ state: "detached" });
        iguais(JSON.parse(readFileSync(join(pastaConta, "whatsapp-custos.json"), "utf8")).ia.visto, true, "o alarme visto");

        // a failed send shows why; outside Meta's 24 hours the conversation goes on with an approved template
        const hoje = new Date(Date.now() - 3 * 3600_000);
        const em = `${dataLocal(hoje)}T${String(hoje.getHours()).padStart(2, "0")}:00`;
        await gravarDados({ ...tavik, segredo }, [
          { k: "patients", id: "p2", v: { id: "p2", nome: "Bruno Reis", tel: "(21) 95555-4444" } },
          { k: "wa", id: "wamid.FALHA1", v: { tel: "5521955554444", dir: "out", em, tipo: "conversa", texto: "Olá, Bruno!", st: "falhou", erro: "Número sem WhatsApp (131026)" } },
        ]);
        await meta.pedir("/teste/modelos", [{ name: "tavik_contato", language: "pt_BR", status: "APPROVED" }]);
        await aba.click();
        await pagina.locator(".wa-lista").getByRole("button", { name: /Bruno Reis/ }).click();
        await pagina.getByText("Não foi: Número sem WhatsApp (131026)").waitFor({ timeout: TRAVOU });
        await pagina.getByLabel("Modelo").waitFor();
        iguais(await pagina.getByLabel("Modelo").locator("option").allTextContents(), ["Retomar conversa"], "os modelos aprovados que a página preenche");
        const modelo = pagina.waitForResponse((r) => new URL(r.url()).pathname === "/whatsapp/mandar");
        await pagina.getByRole("button", { name: "Enviar modelo" }).click();
        iguais((await modelo).status(), 200, "o modelo enviado");
        const enviado = (await meta.pedir("/teste/pedidos?caminho=/v23.0/5511987654321/messages"))
          .map((p) => JSON.parse(p.corpo))
          .find((c) => c.type === "template" && c.to === "5521955554444");
        iguais(
          [enviado?.template?.name, enviado?.template?.components?.[0]?.parameters?.map((x) => x.text)],
          ["tavik_contato", ["Bruno", "a clínica"]],
          "o modelo na Meta",
        );

        // the automatic messages: the queue and the digests the page builds are taken whole by the program
        await meta.pedir("/teste/modelos", [
          { name: "tavik_contato", language: "pt_BR", status: "APPROVED" },
          { name: "tavik_confirmacao", language: "pt_BR", status: "APPROVED" },
        ]);
        const amanha = dataLocal(new Date(Date.now() + 86_400_000));
        await gravarDados({ ...tavik, segredo }, [
          { k: "config", id: "equipe", v: { id: "equipe", lista: [{ id: "pr1", nome: "Júlia Prado", trat: "Dra.", tel: "(11) 97777-1111" }] } },
          { k: "appts", id: "a1", v: { id: "a1", tipo: "consulta", pid: "p2", prof: "pr1", date: amanha, time: "15:00", dur: 30, status: "agendado", proc: "Canal", dente: "36" } },
        ]);
        await pagina.locator(".wa-lista").getByRole("button", { name: /Bruno Reis/ }).waitFor();
        await pagina.getByRole("button", { name: "Configurações" }).click();
        await pagina.locator("nav.secoes").getByRole("button", { name: "WhatsApp", exact: true }).click();
        const postada = (rota, tem) =>
          pagina.waitForResponse((r) => new URL(r.url()).pathname === rota && r.request().method() === "POST" && (r.request().postData() ?? "").includes(tem), { timeout: TRAVOU });
        const filaPostada = postada("/whatsapp/fila", "conf|a1|");
        await secao.getByLabel("Confirmação da consulta").check();
        const fila = await filaPostada;
        const filaCorpo = JSON.parse(fila.request().postData());
        iguais((await fila.json()).itens, filaCorpo.itens.length, "todos os itens da página aceitos pelo programa");
        iguais(
          filaCorpo.itens.map((i) => [i.chave, i.para, i.modelo, i.payload]),
          [[`conf|a1|${amanha}|15:00`, "5521955554444", "tavik_confirmacao", ["tavik:conf:a1:sim", "tavik:conf:a1:remarcar"]]],
          "a confirmação na fila",
        );
        const resumosPostados = postada("/whatsapp/resumos", '"on":true');
        await secao.getByLabel("Mandar a cada profissional a agenda do dia seguinte").check();
        const resumos = await resumosPostados;
        iguais(resumos.status(), 200, "os resumos aceitos");
        const resumosCorpo = JSON.parse(resumos.request().postData());
        iguais(resumosCorpo.itens.map((i) => [i.data, i.prof, i.primeiro, i.arquivo]), [[amanha, "pr1", "15:00", `Agenda ${amanha.slice(8, 10)}-${amanha.slice(5, 7)}-${amanha.slice(0, 4)} - Dra. Júlia Prado.pdf`]], "o resumo de amanhã");
        const pdf = Buffer.from(resumosCorpo.itens[0].pdf, "base64");
        iguais(pdf.subarray(0, 5).toString("latin1"), "%PDF-", "o PDF do resumo");
        const arqPdf = join(pastaNova("resumo-e2e"), "agenda.pdf");
        writeFileSync(arqPdf, pdf);
        const qpdf = spawnSync("qpdf", ["--check", arqPdf], { encoding: "utf8" });
        iguais(qpdf.status, 0, `qpdf --check do resumo: ${qpdf.stdout}`);
        const guardados = (await fetch(new URL("/whatsapp/resumos", tavik.url), { headers: { "X-Tavik": segredo } }).then((r) => r.json()));
        iguais(guardados.on, true, "o resumo ligado no programa");

        // the month's charges, then the number disconnected: the tab goes away
        await pagina.getByRole("button", { name: "Configurações" }).click();
        await pagina.locator("nav.secoes").getByRole("button", { name: "WhatsApp", exact: true }).click();
        await secao.locator(".wa-custos").getByText("general_purpose_ai: 1 mensagem").waitFor();
        await secao.locator(".wa-modelos li").first().waitFor();
        iguais(await secao.locator(".wa-modelos li", { hasText: "Retomar conversa:" }).textContent().then((t) => t.replace(/\s+/g, " ").trim()), "Retomar conversa: aprovado", "a situação do modelo");
        await secao.getByRole("button", { name: "Desligar o WhatsApp…" }).click();
        await secao.getByRole("button", { name: "Desligar", exact: true }).click();
        await secao.getByText("WhatsApp da clínica desligado.").waitFor();
        await esperarQue(async () => (await pagina.locator("nav.tabs").getByRole("tab", { name: "Conversas" }).count()) === 0, "a aba sem o WhatsApp");
        confirmar(!("tokenCif" in JSON.parse(readFileSync(join(pastaConta, "whatsapp.json"), "utf8"))), "o token saiu do computador");

        // the vendor's shared number, once the administrator configured it: the panel reads the real
        // service and shows its terms, switches it on here and off again
        nuvem.whatsapp(["central", "--graph", `${meta.url}/v23.0`, "--phone-id", "5511900001111", "--app-id", "4242"], "token-do-numero-central\nsegredo-do-app-central");
        await pagina.reload();
        await carregada(pagina);
        await pagina.getByRole("button", { name: "Configurações" }).click();
        await pagina.locator("nav.secoes").getByRole("button", { name: "WhatsApp", exact: true }).click();
        const central = pagina.locator("fieldset.wa-central");
        await central.getByText("saem pelo número do WhatsApp do Tavik, em nome da clínica", { exact: false }).waitFor();
        await central.getByRole("button", { name: "Ligar o WhatsApp do Tavik" }).click();
        await central.getByText("Escreva o nome da clínica como os pacientes a conhecem.").waitFor();
        await central.getByLabel("Nome da clínica para os pacientes").fill("Clínica Sorriso");
        await central.getByLabel("Li e aceito os termos", { exact: true }).check();
        await central.getByRole("button", { name: "Ligar o WhatsApp do Tavik" }).click();
        await central.getByText("WhatsApp do Tavik ligado neste computador.").waitFor();
        await central.getByText("Ligado neste computador · Clínica Sorriso.").waitFor();
        iguais(JSON.parse(readFileSync(join(pastaConta, "whatsapp.json"), "utf8")).central, true, "o WhatsApp do Tavik ligado no programa");
        await central.getByRole("button", { name: "Desligar o WhatsApp do Tavik" }).click();
        await central.getByText("WhatsApp do Tavik desligado neste computador.").waitFor();
        await central.getByRole("button", { name: "Ligar o WhatsApp do Tavik" }).waitFor();
        confirmar(JSON.parse(readFileSync(join(pastaConta, "whatsapp.json"), "utf8")).central !== true, "desligado no programa");

        iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
        iguais(await v.violacoes(), [], "violações da política");
      } finally {
        meta.proc.kill("SIGKILL");
      }
    },
    180_000,
  );
}
