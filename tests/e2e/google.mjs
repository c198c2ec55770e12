// The Google Agenda sign-in from the settings panel, with a real tavik and the Google fake
// (tests/fakes/google) over HTTPS with a CA made here: the program opens the sign-in address
// through an xdg-open stand-in that records it, the test opens it in the page's browser, the
// fake's consent sends the browser back to "/gagenda/volta", and the panel shows the binding.
// Then the same through the vendor's service (a real tavik-nuvem with the fake as its Google):
// the panel's "Usar o serviço do Tavik", the service's consent address, the promotion, the events
// and the disconnect that deletes the calendar.
import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { request } from "node:https";
import { createInterface } from "node:readline";
import { dirname, join, resolve } from "node:path";

import {
  BIN,
  carregada,
  dadosDoPrograma,
  dataLocal,
  entrarNaConta,
  esperarQue,
  gravarDados,
  iniciarNuvem,
  iniciarTavik,
  novaPagina,
  pastaNova,
  portaLivre,
  segredoDaPasta,
  vigiar,
  TRAVOU,
} from "./apoio.mjs";

const FALSO_GOOGLE_BIN = resolve(process.env.TAVIK_FALSO_GOOGLE_BIN ?? join(dirname(BIN), "falso-google"));

/** A request to the fake, checked against the test CA: status, headers and body. */
function pedirGoogle(ca, url, { metodo = "GET", corpo } = {}) {
  return new Promise((pronto, falhou) => {
    const q = request(url, { method: metodo, ca, headers: corpo ? { "content-type": "application/json" } : {} }, (r) => {
      const partes = [];
      r.on("data", (p) => partes.push(p));
      r.on("end", () => pronto({ status: r.statusCode, headers: r.headers, corpo: Buffer.concat(partes) }));
    });
    q.on("error", falhou);
    q.end(corpo ? JSON.stringify(corpo) : undefined);
  });
}

async function iniciarGoogle() {
  const pasta = pastaNova("google-e2e");
  const arq = (n) => join(pasta, n);
  writeFileSync(arq("srv.ext"), "subjectAltName=IP:127.0.0.1\n");
  const curva = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"];
  for (const passo of [
    ["req", "-x509", ...curva, "-keyout", arq("ca.key"), "-out", arq("ca.pem"), "-subj", "/CN=CA de teste do Google falso", "-days", "2"],
    ["req", ...curva, "-keyout", arq("srv.key"), "-out", arq("srv.csr"), "-subj", "/CN=127.0.0.1"],
    ["x509", "-req", "-in", arq("srv.csr"), "-CA", arq("ca.pem"), "-CAkey", arq("ca.key"), "-CAcreateserial", "-days", "2", "-extfile", arq("srv.ext"), "-out", arq("srv.pem")],
  ]) {
    const r = spawnSync("openssl", passo, { encoding: "utf8" });
    if (r.status !== 0) throw new Error(`openssl ${passo[0]}: ${r.stderr}`);
  }
  const proc = spawn(FALSO_GOOGLE_BIN, ["--cert", arq("srv.pem"), "--chave", arq("srv.key")], { stdio: ["ignore", "pipe", "ignore"] });
  const linha = await new Promise((pronto, falhou) => {
    createInterface({ input: proc.stdout }).once("line", pronto);
    proc.once("error", falhou);
    proc.once("exit", () => falhou(new Error(`falso-google não iniciou (${FALSO_GOOGLE_BIN})`)));
  });
  // "falso-google ouvindo em https://127.0.0.1:<port>/"
  const url = /(https:\/\/[^\s]+?)\/?$/.exec(linha)[1];
  const ca = readFileSync(arq("ca.pem"));
  const g = {
    url,
    proc,
    pedir: (caminho, opcoes) => pedirGoogle(ca, url + caminho, opcoes),
    async config(mudar) {
      const r = await g.pedir("/controle/config", { metodo: "POST", corpo: mudar });
      if (r.status !== 200) throw new Error(`/controle/config: ${r.status} ${r.corpo}`);
    },
    ambiente: {
      TAVIK_CA_EXTRA: arq("ca.pem"),
      TAVIK_GOOGLE_AUTH_URL: `${url}/o/oauth2/v2/auth`,
      TAVIK_GOOGLE_TOKEN_URL: `${url}/token`,
      TAVIK_GOOGLE_API_URL: `${url}/calendar/v3/`,
      TAVIK_GOOGLE_ID: "cliente-e2e",
      TAVIK_GOOGLE_SEGREDO: "segredo-do-cliente-e2e",
    },
    /** The browser reaches the fake through the test, which trusts the test CA; the browser keeps its own trust. */
    async servirNa(pagina) {
      await pagina.route(`${url}/**`, async (rota) => {
        const r = await pedirGoogle(ca, rota.request().url());
        const headers = Object.fromEntries(Object.entries(r.headers).map(([k, v]) => [k, Array.isArray(v) ? v.join(", ") : String(v)]));
        await rota.fulfill({ status: r.status, headers, body: r.corpo });
      });
    },
  };
  await g.config({ clientId: "cliente-e2e", clientSecret: "segredo-do-cliente-e2e", email: "Ana.Lima@exemplo.com" });
  return g;
}

/** The event id local mode gives an appointment: "k" + base32hex of the first 16 bytes of SHA-256 of conta|prof|appt. */
function idEvento(conta, prof, appt) {
  const d = createHash("sha256").update(`${conta}|${prof}|${appt}`).digest().subarray(0, 16);
  const alfabeto = "0123456789abcdefghijklmnopqrstuv";
  let bits = 0;
  let acum = 0;
  let id = "k";
  for (const b of d) {
    acum = ((acum << 8) | b) & 0xffff;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      id += alfabeto[(acum >> bits) & 31];
    }
  }
  if (bits > 0) id += alfabeto[(acum << (5 - bits)) & 31];
  return id;
}

/** The first Monday-to-Friday date after today, as the page's local dates read it. */
function proximoDiaUtil() {
  const d = new Date();
  do d.setDate(d.getDate() + 1);
  while (d.getDay() === 0 || d.getDay() === 6);
  return dataLocal(d);
}

/** The xdg-open stand-in in a bin folder of local: it writes the address it was given. */
function navegadorFalso(local) {
  const bin = join(local, "bin");
  const aberto = join(local, "aberto.txt");
  mkdirSync(bin);
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s' "$1" > '${aberto}'\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  return { bin, lido: () => (existsSync(aberto) ? readFileSync(aberto, "utf8") : "") };
}

export function registrar(teste, { confirmar, iguais }) {
  teste("o titular liga o Google Agenda pelo painel: o login no Google volta ao Tavik e o painel mostra a ligação", async () => {
    const g = await iniciarGoogle();
    try {
      const local = pastaNova("tavik-e2e");
      const porta = await portaLivre();
      await g.config({ redirectUri: `http://127.0.0.1:${porta}/gagenda/volta` });
      // the user's browser as the program opens it: records the address
      const bin = join(local, "bin");
      const aberto = join(local, "aberto.txt");
      mkdirSync(bin);
      writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s' "$1" > '${aberto}'\n`);
      chmodSync(join(bin, "xdg-open"), 0o755);
      const tavik = await iniciarTavik({ ...g.ambiente, PATH: `${bin}:${process.env.PATH}`, XDG_CONFIG_HOME: join(local, "config") }, { local, porta });
      await gravarDados(tavik, [{ k: "config", id: "equipe", v: { id: "equipe", lista: [{ id: "dra-ana", nome: "Dra. Ana Lima", cor: "#0f766e" }] } }]);

      const pagina = await novaPagina();
      const v = await vigiar(pagina);
      await pagina.goto(tavik.janela);
      await carregada(pagina);
      await pagina.getByRole("button", { name: "Configurações" }).click();
      await pagina.locator("nav.secoes").getByRole("button", { name: "Agenda", exact: true }).click();
      const linha = pagina.locator("li.ga-prof", { hasText: "Ana Lima" });
      await linha.getByText("Não ligado ao Google Agenda.").waitFor();

      await linha.getByRole("button", { name: "Ligar com o Google" }).click();
      await linha.getByText("Termine o login do Google no navegador que abriu.").waitFor();
      let endereco = "";
      await esperarQue(() => {
        try {
          endereco = readFileSync(aberto, "utf8");
        } catch {
          endereco = "";
        }
        return endereco.startsWith(`${g.url}/o/oauth2/v2/auth?`);
      }, "o endereço do login no navegador");
      // the page's first change of the calendar record names the clinic's zone
      const fuso = await pagina.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone);
      await esperarQue(async () => (await dadosDoPrograma(tavik)).config?.gagenda?.fuso === fuso, "o fuso da clínica");

      // Google's consent in the same browser, which is sent back to the program
      const login = await novaPagina();
      const vl = await vigiar(login);
      await g.servirNa(login);
      const volta = login.waitForResponse((r) => new URL(r.url()).pathname === "/gagenda/volta");
      await login.goto(endereco);
      const resposta = await volta;
      iguais(resposta.status(), 200, "status da volta");
      const cab = resposta.headers();
      iguais(
        [cab["content-security-policy"], cab["cache-control"], cab["referrer-policy"]],
        ["default-src 'none'; style-src 'unsafe-inline'", "no-store", "no-referrer"],
        "cabeçalhos da volta",
      );
      await login.getByRole("heading", { name: "Tavik e Google Agenda" }).waitFor();
      await login.getByText("Pronto: o Google Agenda está ligado ao Tavik. Pode fechar esta aba e voltar ao Tavik.").waitFor();
      iguais(await vl.violacoes(), [], "violações da política na volta");

      // the panel finds the binding by itself
      await linha.getByText("Ligado ao Google (Ana.Lima@exemplo.com).").waitFor({ timeout: TRAVOU });
      iguais(await linha.getByText("Termine o login do Google").count(), 0, "o aviso de espera");
      const gagenda = JSON.parse(readFileSync(join(local, "Tavik", "gagenda.json"), "utf8"));
      confirmar(gagenda.profs["dra-ana"].tokenCif.length > 0 && !("token" in gagenda.profs["dra-ana"]), "o acesso guardado selado");
      const entrada = (await dadosDoPrograma(tavik)).config.gagenda.porProf["dra-ana"];
      confirmar(["comp", "nome", "desde", "gconta"].every((k) => entrada[k]), `a entrada da configuração: ${JSON.stringify(entrada)}`);

      // a busy time in the Google account's own calendar reaches the agenda: in the day view and
      // out of the free times offered (the next weekday, so the clinic's hours cover it)
      confirmar(gagenda.profs["dra-ana"].ocup === true, "a leitura dos horários ocupados liberada no login");
      const dia = proximoDiaUtil();
      const [ano, mes, dd] = dia.split("-").map(Number);
      await g.config({ ocupados: [{ start: new Date(ano, mes - 1, dd, 14, 0).toISOString(), end: new Date(ano, mes - 1, dd, 15, 30).toISOString() }] });
      const agora = await fetch(tavik.url + "gagenda/ocupados/agora", { method: "POST", headers: { "X-Tavik": tavik.segredo } });
      iguais(agora.status, 200, "status de /gagenda/ocupados/agora");
      let ocupado = {};
      await esperarQue(async () => (ocupado = (await dadosDoPrograma(tavik)).config?.gagendaOcupado?.porProf?.["dra-ana"] ?? {}).ivs?.length > 0, "os horários ocupados na configuração");
      iguais(ocupado.ivs, [[`${dia}T14:00`, `${dia}T15:30`]], "os intervalos ocupados em minutos locais");
      iguais(ocupado.de, dataLocal(), "o início da janela");
      confirmar(ocupado.ate > dia && /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/.test(ocupado.em) && ocupado.g === entrada.gconta, `a entrada dos ocupados: ${JSON.stringify(ocupado)}`);

      // a lone computer's page does not poll the data: a window opened now reads the entry
      const agenda = await novaPagina();
      const va = await vigiar(agenda);
      await agenda.goto(tavik.janela);
      await carregada(agenda);
      await agenda.locator("nav.tabs").getByRole("tab", { name: "Agenda", exact: true }).click();
      const coluna = agenda.locator(`.ag-col[data-data="${dia}"]`);
      await agenda.locator(".ag-grade").waitFor();
      for (let i = 0; i < 7 && !(await coluna.count()); i++)
        await agenda.getByRole("button", { name: "Próximo dia" }).click();
      const faixa = coluna.locator(".ag-google");
      await faixa.waitFor();
      iguais([await faixa.count(), await faixa.textContent(), await faixa.getAttribute("title")], [1, "Ocupado no Google", "Ocupado no Google"], "a faixa do Google");
      // 1.2 px a minute from the grid's first hour: 14:00 to 15:30 is 90 minutes tall
      const ini = Number(await agenda.locator(".ag-grade").getAttribute("data-ini"));
      const caixa = await faixa.evaluate((el) => [parseFloat(el.style.top), parseFloat(el.style.height)]);
      iguais(caixa.map((x) => Math.round(x)), [Math.round((14 * 60 - ini) * 1.2), 108], "a faixa cobre 14:00 a 15:30");
      const livresDia = await coluna.locator(".ag-livre").evaluateAll((l) => l.map((b) => b.dataset.hora));
      confirmar(livresDia.includes("13:30") && livresDia.includes("15:30") && !livresDia.some((h) => h >= "14:00" && h < "15:30"), `os livres do dia: ${livresDia}`);
      // the new-appointment form offers no start whose slot would overlap the busy time
      await agenda.getByRole("button", { name: "Nova consulta" }).click();
      const form = agenda.locator("#sheet.aberta");
      await form.getByLabel("Data").fill(dia);
      await form.getByLabel("Duração").selectOption("60");
      const livres = form.getByRole("group", { name: "Horários livres neste dia" }).getByRole("button");
      await livres.first().waitFor();
      const oferecidos = await livres.allTextContents();
      const minutos = (h) => Number(h.slice(0, 2)) * 60 + Number(h.slice(3, 5));
      confirmar(
        oferecidos.includes("13:00") && oferecidos.includes("15:30") && oferecidos.every((h) => minutos(h) + 60 <= 14 * 60 || minutos(h) >= 15.5 * 60),
        `os livres de 60 minutos: ${oferecidos}`,
      );
      await form.getByLabel("Hora").fill("13:30");
      await form.getByText("Cai num horário ocupado no Google.").waitFor();
      iguais(va.errosSemRotasQueFaltam(), [], "erros na agenda");
      await agenda.close();

      // patient data in the event only after the LGPD notice is confirmed
      const estado = async () => (await (await fetch(tavik.url + "gagenda/estado", { headers: { "X-Tavik": tavik.segredo } })).json()).profs;
      await linha.getByLabel("O que aparece no evento do Google").selectOption("nome");
      await linha.getByRole("alertdialog", { name: "Aviso sobre a LGPD" }).waitFor();
      iguais((await estado())["dra-ana"].detalhe, "", "a opção antes de confirmar");
      await linha.getByRole("button", { name: "Confirmo: mostrar no Google" }).click();
      await esperarQue(async () => (await estado())["dra-ana"].detalhe === "nome", "a opção depois de confirmar");

      // disconnecting without deleting the calendar drops the binding at once
      await linha.getByRole("button", { name: "Desligar" }).click();
      await linha.getByRole("alertdialog", { name: "Desligar o Google Agenda" }).getByRole("button", { name: "Desligar" }).click();
      await linha.getByText("Não ligado ao Google Agenda.").waitFor();
      iguais(await estado(), {}, "as ligações depois de desligar");
      iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
      iguais(await v.violacoes(), [], "violações da política");
    } finally {
      g.proc.kill("SIGKILL");
    }
  });

  teste("o titular usa o serviço do Tavik para o Google Agenda: o login passa pelo serviço, a ligação é promovida e desligar apaga a agenda", async () => {
    const g = await iniciarGoogle();
    try {
      const nuvem = await iniciarNuvem();
      const conta = nuvem.criarConta("ana@exemplo.com", "Ana Lima", "senha-da-ana-1");
      nuvem.configurarGagenda(
        ["--google-id", "cliente-e2e", "--auth-url", `${g.url}/o/oauth2/v2/auth`, "--token-url", `${g.url}/token`, "--api-url", `${g.url}/calendar/v3`],
        "segredo-do-cliente-e2e",
      );
      // the service trusts the fake's test CA through the same setting as the program
      process.env.TAVIK_CA_EXTRA = g.ambiente.TAVIK_CA_EXTRA;
      await nuvem.iniciar();
      delete process.env.TAVIK_CA_EXTRA;
      await g.config({ redirectUri: `${nuvem.url}/api/gagenda/volta` });

      const local = pastaNova("tavik-e2e-srv");
      const nav = navegadorFalso(local);
      const t0 = await iniciarTavik({ ...g.ambiente, TAVIK_NUVEM: nuvem.url, PATH: `${nav.bin}:${process.env.PATH}`, XDG_CONFIG_HOME: join(local, "config") }, { local });
      await entrarNaConta(t0, t0.segredo, "ana@exemplo.com", "senha-da-ana-1");
      await esperarQue(() => existsSync(join(local, "Tavik", "Contas", conta, "sessao.chave")), "a pasta da conta aberta");
      const tavik = { ...t0, segredo: segredoDaPasta(t0, conta) };
      const amanha = new Date(Date.now() + 86_400_000);
      const dia = `${amanha.getFullYear()}-${String(amanha.getMonth() + 1).padStart(2, "0")}-${String(amanha.getDate()).padStart(2, "0")}`;
      await gravarDados(tavik, [
        { k: "config", id: "equipe", v: { id: "equipe", lista: [{ id: "dra-ana", nome: "Dra. Ana Lima", cor: "#0f766e" }] } },
        { k: "appts", id: "a1", v: { date: dia, time: "09:30", prof: "dra-ana", dur: "45", status: "agendado" } },
      ]);

      const pagina = await novaPagina();
      const v = await vigiar(pagina);
      await pagina.goto(`${tavik.url}#k=${tavik.segredo}`);
      await carregada(pagina);
      await pagina.getByRole("button", { name: "Configurações" }).click();
      await pagina.locator("nav.secoes").getByRole("button", { name: "Agenda", exact: true }).click();
      const linha = pagina.locator("li.ga-prof", { hasText: "Ana Lima" });
      await linha.getByRole("button", { name: "Usar o serviço do Tavik" }).click();
      await linha.getByText("Termine o login do Google no navegador que abriu.").waitFor();
      await esperarQue(() => nav.lido().startsWith(`${nuvem.url}/api/gagenda/ir/`), "o endereço do serviço no navegador");
      let cfg = {};
      await esperarQue(async () => !!(cfg = (await dadosDoPrograma(tavik)).config?.gagenda ?? {}).porProf?.["dra-ana"]?.chaveNova, "a chave nova gravada");
      const chave = cfg.porProf["dra-ana"].chaveNova;
      confirmar(/^[A-Za-z0-9+/]{43}=$/.test(chave) && cfg.fuso, `a chave nova e o fuso na configuração: ${JSON.stringify(cfg)}`);

      // the service's ticket sends to Google (read here: the browser reaches the fake only through
      // the test's routing, which a redirect would skip); Google's consent returns the browser to
      // the service
      const ir = await fetch(nav.lido(), { redirect: "manual" });
      const google = ir.headers.get("location") ?? "";
      confirmar(ir.status === 302 && google.startsWith(`${g.url}/o/oauth2/v2/auth?`), `o bilhete leva ao Google: ${ir.status} ${google}`);
      iguais((await fetch(nav.lido(), { redirect: "manual" })).status, 410, "o bilhete vale uma vez");
      const login = await novaPagina();
      await g.servirNa(login);
      const volta = login.waitForResponse((r) => new URL(r.url()).pathname === "/api/gagenda/volta");
      await login.goto(google);
      iguais((await volta).status(), 200, "status da volta no serviço");
      await login.getByText("Pronto: o Google Agenda está ligado ao Tavik. Pode fechar esta janela.").waitFor();

      // the panel follows until the binding is promoted, without a change of the agenda
      await linha.getByText("Ligado pelo serviço do Tavik.").waitFor({ timeout: TRAVOU });
      const b = (await dadosDoPrograma(tavik)).config.gagenda.porProf["dra-ana"];
      iguais([b.comp, b.nome, b.chave, b.calOk, "chaveNova" in b], ["servico", "serviço do Tavik", chave, true, false], "a ligação promovida");
      const calendarios = async () => JSON.parse((await g.pedir("/controle/calendarios")).corpo.toString());
      await esperarQue(async () => ((await calendarios())[b.cal]?.eventos ?? []).length === 1, "o evento no Google", 30_000);
      iguais((await calendarios())[b.cal].eventos.map((e) => e.id), [idEvento(conta, "dra-ana", "a1")], "o id do evento, o do modo local");

      // disconnecting with the calendar: the service deletes it, the binding goes
      await linha.getByRole("button", { name: "Desligar" }).click();
      const dialogo = linha.getByRole("alertdialog", { name: "Desligar o Google Agenda" });
      await dialogo.getByRole("checkbox").check();
      await dialogo.getByRole("button", { name: "Desligar" }).click();
      await esperarQue(async () => !(b.cal in (await calendarios())), "a agenda apagada do Google");
      await esperarQue(async () => !("dra-ana" in ((await dadosDoPrograma(tavik)).config.gagenda.porProf ?? {})), "a ligação desfeita");
      await linha.getByRole("button", { name: "Usar o serviço do Tavik" }).waitFor();
      iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
      iguais(await v.violacoes(), [], "violações da política");
    } finally {
      g.proc.kill("SIGKILL");
    }
  });
}
