// Tavik no celular: the phone app that tavik-nuvem serves under "/app/", at phone size, against
// the real service. WebAuthn needs a host name, so the app opens at "http://localhost:<port>/app/".
import { spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { carregada, CELULAR, dadosDoPrograma, DIST, entrarNaConta, moduloDaPagina, navegadorCom, esperarQue, gravarDados, iniciarNuvem, iniciarTavik, novaPagina, pastaNova, relogioDaPagina, segredoDaPasta, vigiar, TRAVOU } from "./apoio.mjs";

const DIA = 24 * 60 * 60 * 1000;
const PIN = "385027";
const MSG_SETE_DIAS = "Sem internet. Este celular está há mais de 7 dias sem conferir o PIN no serviço do Tavik e, por segurança, só abre com internet.";
const MSG_DEZ = "Por segurança, depois de 10 PINs errados, o Tavik apagou os dados deste celular.";
const VETORES = join(dirname(fileURLToPath(import.meta.url)), "../vetores/selados");
const PYTHON = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";

// python3-cryptography opens a sealed entry of the store from the PIN, the salt, the pid and the
// share the service keeps: the format is what the store holds, not what the page agrees with itself
const ORACULO_ENTRADA = `
import base64, json, sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
e = json.loads(sys.stdin.read()); r = e["pin"]; d = base64.b64decode
sal = d(r["sal"])
b = PBKDF2HMAC(hashes.SHA256(), 64, sal + b"tavik-pin-sal-v2", r["it"]).derive(e["p"].encode())
kek = HKDF(hashes.SHA256(), 32, sal, b"tavik-pin-kek-v2").derive(b[:32] + d(e["s"]))
k = AESGCM(kek).decrypt(d(r["iv"]), d(r["w"]), ("tavik-pin-v2|" + r["pid"]).encode())
x = e["x"]
print(AESGCM(k).decrypt(d(x["iv"]), d(x["ct"]), ("tavik-celular-k2|" + e["nome"]).encode()).decode())
`;

function abrirEntrada(n, bruto, nome) {
  if (!/^[A-Za-z0-9_-]+$/.test(bruto.pin.pid)) throw new Error("pid fora da forma: " + bruto.pin.pid);
  const parte = spawnSync("sqlite3", [join(n.dados, "nuvem.db"), `SELECT parte FROM celular_pin WHERE pid = '${bruto.pin.pid}'`], { encoding: "utf8" }).stdout.trim();
  const r = spawnSync(PYTHON, ["-c", ORACULO_ENTRADA], { input: JSON.stringify({ pin: bruto.pin, x: bruto[nome], nome, s: parte, p: PIN }), encoding: "utf8" });
  if (r.status !== 0) throw new Error("python3: " + r.stderr);
  return { parte, valor: JSON.parse(r.stdout) };
}

async function nuvemComApp() {
  const n = await iniciarNuvem();
  n.conta = n.criarConta("ana@exemplo.com", "Clínica Sorriso", "senha-da-ana");
  await n.iniciar(0, ["--app", join(DIST, "celular")]);
  n.app = n.url.replace("127.0.0.1", "localhost") + "/app/";
  return n;
}

const SENHA_SEGURANCA = "bicicleta azul na praia";

// A desktop tavik of the account, signed in. The first one writes its records and turns the cloud
// backup on (which puts the account's key file under the security password) before sync; a later
// one (no records given) turns sync on with the security password. Joined, with nothing waiting.
async function computadorComSinc(n, conta, mudancas) {
  const local = pastaNova("tavik-e2e-cel");
  const t = await iniciarTavik({ TAVIK_NUVEM: n.url, XDG_CONFIG_HOME: local + "/config", TAVIK_NUVEM_BANDA: "0" }, { local });
  await entrarNaConta(t, t.segredo, "ana@exemplo.com", "senha-da-ana");
  await esperarQue(() => existsSync(join(local, "Tavik", "Contas", conta, "sessao.chave")), "a pasta da conta aberta");
  const pc = { ...t, segredo: segredoDaPasta(t, conta), pasta: join(local, "Tavik", "Contas", conta) };
  pc.pedir = async (caminho, corpo) => {
    const r = await fetch(pc.url + caminho, { method: "POST", headers: { "X-Tavik": pc.segredo, "Content-Type": "application/json" }, body: JSON.stringify(corpo) });
    return { status: r.status, j: await r.json() };
  };
  // a sync round now; true once nothing waits and nothing failed
  pc.rodada = async () => {
    const { j } = await pc.pedir("sinc/agora", {});
    return j.ligada === true && !j.preparando && j.pendentes === 0 && j.erro === "";
  };
  if (mudancas) {
    await gravarDados(pc, mudancas);
    const copia = await pc.pedir("copias/nuvem/ligar", { senha: SENHA_SEGURANCA });
    if (copia.status !== 200) throw new Error("a cópia na nuvem não ligou: " + JSON.stringify(copia.j));
  }
  const sinc = await pc.pedir("sinc/ligar", mudancas ? {} : { senha: SENHA_SEGURANCA });
  if (sinc.status !== 200) throw new Error("a sincronização não ligou: " + JSON.stringify(sinc.j));
  await esperarQue(pc.rodada, "o computador entrou no diário", 90_000);
  return pc;
}

const ANA = { nome: "Ana Lima", tel: "11 3333-0000", saldo: 1 };
const MSG_ADULTERADO = "um lote da sincronização veio estragado ou adulterado; parei para não trazer nada errado";
const MSG_BURACO = "faltou um lote do diário; tento de novo";
const MSG_SEM_INTERNET = "Sem internet: o que mudar aqui fica guardado e vai quando ela voltar.";

// The canonical dump of a data set (keys sorted, number literals as written, the computer-local
// settings and empty collections left out), as its SHA-256 and the text itself.
const CANONICO = `
import hashlib, json, sys
class Num(str): pass
def canon(v):
    if isinstance(v, Num): return str(v)
    if isinstance(v, dict): return '{' + ','.join(json.dumps(k, ensure_ascii=False) + ':' + canon(v[k]) for k in sorted(v)) + '}'
    if isinstance(v, list): return '[' + ','.join(canon(x) for x in v) + ']'
    return json.dumps(v, ensure_ascii=False)
d = json.loads(sys.stdin.read(), parse_int=Num, parse_float=Num)
for local in ('sopro', 'nanopix', 'alliage', 'copias'):
    d.get('config', {}).pop(local, None)
d = {k: v for k, v in d.items() if v}
t = canon(d)
print(hashlib.sha256(t.encode('utf-8')).hexdigest())
print(t)
`;

function canonico(texto) {
  const r = spawnSync(PYTHON, ["-c", CANONICO], { input: texto, encoding: "utf8" });
  if (r.status !== 0) throw new Error("python3: " + r.stderr);
  const [sha, ...resto] = r.stdout.trimEnd().split("\n");
  return { sha, texto: resto.join("\n") };
}

// The desktop's data file, its records' bytes as stored.
const dumpDoComputador = (pc) => canonico(JSON.stringify(JSON.parse(readFileSync(join(pc.pasta, "dados.json"), "utf8")).dados));

// The phone's records, opened from the sealed "dados" by the oracle, each with its own bytes.
function dumpDoCelular(n, bruto) {
  const { registros } = abrirEntrada(n, bruto, "dados").valor.estado;
  const porColecao = new Map();
  for (const [chave, v] of registros) {
    const k = chave.slice(0, chave.indexOf("/"));
    if (!porColecao.has(k)) porColecao.set(k, []);
    porColecao.get(k).push(JSON.stringify(chave.slice(k.length + 1)) + ":" + v);
  }
  return canonico("{" + [...porColecao].map(([k, l]) => JSON.stringify(k) + ":{" + l.join(",") + "}").join(",") + "}");
}

// The "desde" of the phone's journal reads since the service's log was cleared.
async function leiturasDoCelular(n, comp) {
  const pedidos = await (await fetch(n.url + "/teste/pedidos?caminho=/api/sinc/lotes")).json();
  const doCelular = pedidos.filter((q) => Object.entries(q.cabecalhos).some(([k, v]) => k.toLowerCase() === "x-tavik-computador" && v === comp));
  return doCelular.map((q) => new URLSearchParams(q.consulta).get("desde"));
}

// One tavik-nuvem serving the phone app, a desktop in sync holding two patients, and a phone that
// joined with the security password and brought them in at its first cycle.
async function consultorioComCelular() {
  const n = await iniciarNuvem();
  const conta = n.criarConta("ana@exemplo.com", "Clínica Sorriso", "senha-da-ana");
  await n.iniciar(0, ["--app", join(DIST, "celular")]);
  n.app = n.url.replace("127.0.0.1", "localhost") + "/app/";
  n.post = (caminho, corpo) => fetch(n.url + caminho, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(corpo) });
  n.apagar = (caminho) => fetch(n.url + caminho, { method: "DELETE" });
  n.ultimo = () => Number(spawnSync("sqlite3", [join(n.dados, "nuvem.db"), "SELECT ultimo FROM sinc_diarios"], { encoding: "utf8" }).stdout.trim());
  const pc = await computadorComSinc(n, conta, [
    { k: "patients", id: "p1", v: ANA },
    { k: "patients", id: "p2", v: { nome: "Bruno Reis", tel: "0" } },
  ]);
  const p = await celular();
  const vg = await vigiar(p);
  await entrarECriarPin(p, n);
  await p.getByLabel("Senha de segurança ou chave de recuperação").fill(SENHA_SEGURANCA);
  await p.getByRole("button", { name: "Abrir os dados da clínica" }).click();
  await p.getByText("A chave dos dados da clínica está neste celular.").waitFor({ timeout: TRAVOU });
  // the first cycle brings the clinic's patients from the journal
  await p.getByRole("button", { name: "Ana Lima" }).waitFor({ timeout: TRAVOU });
  return { n, conta, pc, p, vg, comp: (await entradas(p)).disp.comp };
}

async function celular(inicio) {
  const p = await novaPagina();
  await p.setViewportSize({ width: 390, height: 844 });
  if (inicio !== undefined) await relogioDaPagina(p, { time: inicio });
  return p;
}

async function entrarECriarPin(p, n) {
  await p.goto(n.app);
  await p.getByLabel("Usuário").fill("ana@exemplo.com");
  await p.getByLabel("Senha").fill("senha-da-ana");
  await p.getByRole("button", { name: "Entrar" }).click();
  await p.getByLabel("PIN", { exact: true }).fill("123456");
  await p.getByLabel("Repita o PIN").fill("123456");
  await p.getByRole("button", { name: "Criar o PIN" }).click();
  await p.getByText("Esse PIN é fácil de adivinhar").waitFor();
  await p.getByLabel("PIN", { exact: true }).fill(PIN);
  await p.getByLabel("Repita o PIN").fill(PIN);
  await p.getByRole("button", { name: "Criar o PIN" }).click();
  await p.getByRole("button", { name: "Travar agora" }).waitFor();
}

async function abrirComPin(p, pin = PIN) {
  await p.getByLabel("PIN", { exact: true }).fill(pin);
  await p.getByRole("button", { name: "Abrir" }).click();
}

// The raw entries of the store, as IndexedDB holds them.
const entradas = (p) =>
  p.evaluate(
    () =>
      new Promise((ok, falha) => {
        const r = indexedDB.open("tavik-celular", 1);
        r.onerror = () => falha(r.error);
        r.onsuccess = () => {
          const t = r.result.transaction("k").objectStore("k");
          const ks = t.getAllKeys();
          const vs = t.getAll();
          t.transaction.oncomplete = () => {
            r.result.close();
            ok(Object.fromEntries(ks.result.map((k, i) => [k, vs.result[i]])));
          };
        };
      }),
  );

const gravarMeta = (p, meta) =>
  p.evaluate(
    (m) =>
      new Promise((ok) => {
        const r = indexedDB.open("tavik-celular", 1);
        r.onsuccess = () => {
          const t = r.result.transaction("k", "readwrite");
          t.objectStore("k").put(m, "meta");
          t.oncomplete = () => (r.result.close(), ok());
        };
      }),
    meta,
  );

// The holder's computer signing in to the service, as the program does.
const entrarComoPc = (n) =>
  fetch(n.url + "/api/conta/entrar", {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ usuario: "ana@exemplo.com", senha: "senha-da-ana", aparelho: "PC", versao: "1", build: 1, windows: "Linux", instalacao: "pc-1" }),
  }).then((r) => r.json());

export function registrar(teste, { confirmar, iguais }) {
  teste("celular: entra, cria o PIN, trava e abre; nada em claro no IndexedDB; uma janela só", async () => {
    const n = await nuvemComApp();
    const p = await celular();
    const v = await vigiar(p);
    await entrarECriarPin(p, n);
    iguais(await p.evaluate(() => window.tavik.configuracao), "celular", "configuração");
    const csp = (await p.request.get(n.app)).headers()["content-security-policy"];
    confirmar(csp.includes("connect-src 'self';"), "a política limita as conexões à origem: " + csp);

    const bruto = await entradas(p);
    const texto = JSON.stringify(bruto);
    iguais(Object.keys(bruto).sort(), ["ap", "disp", "meta", "pin", "pinS"], "entradas");
    iguais(Object.keys(bruto.ap), ["k", "iv", "ct"], "ap selado");
    iguais(bruto.pin.v, 2, "PIN versão 2");
    confirmar(!/tvk_|Sorriso|ana@exemplo/.test(texto), "nada da conta em claro: " + texto.slice(0, 300));
    const { parte, valor: ap } = abrirEntrada(n, bruto, "ap");
    iguais(parte, bruto.pinS.s, "a cópia local da parte do serviço");
    iguais(ap.comp, bruto.disp.comp, "o aparelho de ap");
    confirmar(ap.token.startsWith("tvk_"), "ap guarda o token da conta");
    const aparelhos = await fetch(n.url + "/api/conta/aparelhos", { headers: { Authorization: "Bearer " + ap.token } }).then((x) => x.json());
    iguais(aparelhos.map((a) => a.nome), ["Celular"], "o token aberto pelo oráculo vale no serviço");

    await p.getByRole("button", { name: "Travar agora" }).click();
    await abrirComPin(p, "111222");
    await p.getByText("PIN errado. Mais 9 erros").waitFor();
    await abrirComPin(p);
    await p.getByRole("button", { name: "Travar agora" }).waitFor();

    // a second tab waits, then tells the other is open; after the first closes, it opens
    const outra = await novaPagina();
    await outra.goto(n.app);
    await outra.getByText("O Tavik já está aberto em outra janela ou aba deste aparelho. Feche a outra para continuar.").waitFor();
    await outra.getByText("Assim nenhuma das duas apaga o que a outra ainda não enviou.").waitFor();
    await p.close();
    await outra.getByRole("button", { name: "Tentar de novo" }).click();
    await outra.getByRole("button", { name: "Abrir" }).waitFor();
    iguais(v.errosSemRotasQueFaltam().filter((e) => !e.includes("401")), [], "erros da página");
    iguais(await outra.evaluate(() => window.__violacoes ?? []), [], "violações da política");
  });

  teste("celular: sem internet o PIN abre com a parte de 6 dias, não com a de 8", async () => {
    const n = await nuvemComApp();
    const t0 = Date.UTC(2026, 5, 1, 12);
    const p = await celular(t0);
    await entrarECriarPin(p, n);
    await p.route("**/api/**", (r) => r.abort("internetdisconnected"));
    await p.clock.setSystemTime(t0 + 6 * DIA);
    await p.getByRole("button", { name: "Travar agora" }).click();
    await abrirComPin(p);
    await p.getByRole("button", { name: "Travar agora" }).waitFor();
    await p.clock.setSystemTime(t0 + 8 * DIA);
    await p.getByRole("button", { name: "Travar agora" }).click();
    await abrirComPin(p);
    await p.getByText(MSG_SETE_DIAS).waitFor();
  });

  teste("celular: o décimo PIN errado apaga pela palavra do serviço, o nono não", async () => {
    const n = await nuvemComApp();
    const p = await celular();
    await entrarECriarPin(p, n);
    await p.getByRole("button", { name: "Travar agora" }).click();
    for (let i = 1; i <= 9; i++) {
      await abrirComPin(p, "000111");
      await p.getByText(i === 9 ? "PIN errado. Mais 1 erro" : `PIN errado. Mais ${10 - i} erros`).waitFor();
    }
    confirmar((await entradas(p)).pin, "o nono erro não apaga");
    await abrirComPin(p, "000111");
    await p.getByText(MSG_DEZ).waitFor();
    // the service removed this device: nothing is left, not even its id
    iguais(Object.keys(await entradas(p)), [], "o celular ficou limpo");
  });

  teste("celular: 31 dias sem sincronizar apaga com o texto; 21 dias avisa; oculto 6 minutos trava", async () => {
    const n = await nuvemComApp();
    const t0 = Date.UTC(2026, 5, 1, 12);
    const p = await celular(t0);
    await entrarECriarPin(p, n);
    await gravarMeta(p, { ...(await entradas(p)).meta, ult: t0 - 21 * DIA, pend: 2 });
    await p.getByRole("button", { name: "Travar agora" }).click();
    await p.getByText("Este celular está há 21 dias sem sincronizar.").waitFor();
    await abrirComPin(p);
    await p.getByRole("button", { name: "Travar agora" }).waitFor();

    // hidden for six minutes: back on the PIN screen
    const ocultar = (oculta) =>
      p.evaluate((o) => {
        Object.defineProperty(document, "hidden", { configurable: true, get: () => o });
        document.dispatchEvent(new Event("visibilitychange"));
      }, oculta);
    await ocultar(true);
    await p.clock.fastForward(6 * 60 * 1000);
    await ocultar(false);
    await p.getByRole("button", { name: "Abrir" }).waitFor();

    await gravarMeta(p, { ...(await entradas(p)).meta, ult: t0 - 31 * DIA, pend: 2 });
    await p.reload();
    await p.getByText(
      "Por segurança, o Tavik apagou os dados deste celular porque ele ficou 31 dias sem sincronizar. Com internet, eles voltam. 2 mudanças feitas aqui ainda não tinham sido enviadas e se perderam.",
    ).waitFor();
  });

  teste("celular: tirado em Aparelhos, a próxima chamada recebe 401, sai e apaga", async () => {
    const n = await nuvemComApp();
    const p = await celular();
    await entrarECriarPin(p, n);
    // the holder's computer removes the phone
    const entrar = await entrarComoPc(n);
    const lista = await fetch(n.url + "/api/conta/aparelhos", { headers: { Authorization: "Bearer " + entrar.token } }).then((r) => r.json());
    const cel = lista.find((a) => a.nome === "Celular");
    confirmar(cel, "o celular aparece em Aparelhos: " + JSON.stringify(lista));
    const tirou = await fetch(n.url + "/api/conta/aparelhos/" + cel.id, { method: "DELETE", headers: { Authorization: "Bearer " + entrar.token } });
    iguais(tirou.status, 200, "tirar");
    // back in view: the revalidation gets 401
    await p.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
    await p.getByText("Este celular saiu da conta do Tavik").waitFor();
    await p.getByRole("button", { name: "Entrar" }).waitFor();
    iguais(Object.keys(await entradas(p)), ["disp"], "o celular ficou limpo");
  });

  teste("celular: a biometria abre sem o PIN; ligada, o PIN não abre sem o serviço", async () => {
    const n = await nuvemComApp();
    const p = await celular();
    const cdp = await p.context().newCDPSession(p);
    await cdp.send("WebAuthn.enable");
    await cdp.send("WebAuthn.addVirtualAuthenticator", {
      options: { protocol: "ctap2", transport: "internal", hasResidentKey: true, hasUserVerification: true, isUserVerified: true, hasPrf: true },
    });
    await entrarECriarPin(p, n);
    await p.getByRole("button", { name: "Ligar a biometria" }).click();
    await p.getByText("Biometria ligada.").waitFor();
    const bruto = await entradas(p);
    confirmar(bruto.bio && !bruto.pinS, "a biometria guarda o embrulho e larga a parte do PIN: " + Object.keys(bruto));
    await p.getByRole("button", { name: "Travar agora" }).click();
    await p.getByRole("button", { name: "Usar a biometria" }).click();
    await p.getByRole("button", { name: "Travar agora" }).waitFor();
    await p.getByRole("button", { name: "Travar agora" }).click();
    await n.parar();
    await abrirComPin(p);
    await p.getByText("Com a biometria ligada, o PIN só é conferido no serviço do Tavik").waitFor();
  });

  teste("celular: entra com a senha de segurança num consultório sincronizado; a edição do celular chega ao computador e a do computador ao celular", async () => {
    const { n, pc, p, vg } = await consultorioComCelular();
    await p.getByRole("button", { name: "Ana Lima" }).click();
    iguais(await p.getByLabel("Telefone").inputValue(), "11 3333-0000", "o telefone que o computador gravou");
    await p.getByLabel("Telefone").fill("11 97777-1234");
    await p.getByRole("button", { name: "Salvar" }).click();
    await p.getByText("Salvo neste celular.", { exact: false }).waitFor();
    await esperarQue(async () => {
      await pc.rodada();
      return (await dadosDoPrograma(pc)).patients?.p1?.tel === "11 97777-1234";
    }, "a edição do celular no computador", 60_000);
    const ordenado = (o) => Object.fromEntries(Object.entries(o).sort(([a], [b]) => (a < b ? -1 : 1)));
    const { registro, ...noComputador } = (await dadosDoPrograma(pc)).patients.p1;
    iguais(ordenado(noComputador), ordenado({ ...ANA, tel: "11 97777-1234" }), "só o telefone mudou no computador");
    iguais(registro.map(({ c, de, para }) => [c, de, para]), [["Telefone", "11 3333-0000", "11 97777-1234"]], "a mudança no registro do paciente");

    // the desktop's edit, in the phone's list at its next cycle
    await gravarDados(pc, [{ k: "patients", id: "p2", v: { nome: "Bruno Reis Souza", tel: "0" }, v0: { nome: "Bruno Reis", tel: "0" } }]);
    await esperarQue(pc.rodada, "o computador mandou a edição", 60_000);
    await p.getByRole("button", { name: "Voltar aos pacientes" }).click();
    await p.getByRole("button", { name: "Bruno Reis Souza" }).waitFor({ timeout: TRAVOU });
    await p.locator("[data-cel-sinc]").getByText(/^Sincronizado às \d\d:\d\d\.$/).waitFor();

    // an exam file put on the desktop reaches the phone's folders and comes out byte-equal
    mkdirSync(join(pc.pasta, "Recebidos"), { recursive: true });
    const laudo = join(pc.pasta, "Recebidos", "laudo-ana.pdf");
    writeFileSync(laudo, randomBytes(1_500_000));
    const botao = p.getByRole("button", { name: /^Recebidos\/laudo-ana\.pdf/ });
    await esperarQue(async () => (await pc.rodada()) && (await botao.count()) === 1, "o laudo no celular", 90_000);
    const [baixado] = await Promise.all([p.waitForEvent("download"), botao.click()]);
    const sha = (arq) => spawnSync("sha256sum", [arq], { encoding: "utf8" }).stdout.split(" ")[0];
    iguais(baixado.suggestedFilename(), "laudo-ana.pdf", "o nome do arquivo");
    iguais(sha(await baixado.path()), sha(laudo), "o laudo igual byte a byte");

    // a second phone (a browser of its own) asks the holder, who types its 21 digits in the desktop's page
    const p2 = await (await navegadorCom([])).newPage();
    await p2.setViewportSize(CELULAR);
    await entrarECriarPin(p2, n);
    await p2.getByRole("button", { name: "Pedir ao titular" }).click();
    const codigo = (await p2.locator("[data-codigo-chave]").textContent()).trim();
    const janela = await novaPagina();
    await janela.setViewportSize({ width: 1280, height: 900 });
    await janela.goto(`${pc.url}#k=${pc.segredo}`);
    await carregada(janela);
    await janela.getByRole("button", { name: "Configurações" }).click();
    await janela.getByRole("button", { name: "Equipe e acessos" }).click();
    const pedido = janela.locator("[data-pedido-chave]");
    await pedido.first().waitFor({ timeout: TRAVOU });
    iguais(await pedido.count(), 1, "um pedido, o do segundo celular");
    await pedido.getByLabel("Os 21 números que aparecem na tela do outro computador").pressSequentially(codigo.replaceAll(" ", ""));
    await pedido.getByRole("button", { name: "Aprovar" }).click();
    await p2.getByText("A chave dos dados da clínica chegou a este celular.").waitFor({ timeout: TRAVOU });
    await p2.getByRole("button", { name: "Ana Lima" }).click({ timeout: TRAVOU });
    iguais(await p2.getByLabel("Telefone").inputValue(), "11 97777-1234", "o segundo celular tem a edição do primeiro");
    iguais(vg.errosSemRotasQueFaltam().filter((e) => !e.includes("401")), [], "erros da página");
    iguais(await p.evaluate(() => window.__violacoes ?? []), [], "violações da política");
  }, 300_000);

  teste("celular: um lote com o remetente trocado para o puxar sem sair do lugar; um número pulado dá o texto do buraco", async () => {
    const { n, pc, p, comp } = await consultorioComCelular();
    const antes = n.ultimo();
    // the desktop's next batch is served under another device's id: it does not open under that label
    await n.post("/teste/diario", { outro: antes + 1 });
    await gravarDados(pc, [{ k: "patients", id: "p2", v: { nome: "Bruno Trocado", tel: "0" }, v0: { nome: "Bruno Reis", tel: "0" } }]);
    await esperarQue(pc.rodada, "o computador mandou a edição", 60_000);
    iguais(n.ultimo(), antes + 1, "uma entrada nova no diário");
    await n.apagar("/teste/pedidos");
    await p.locator("[data-cel-sinc]").getByText(MSG_ADULTERADO).waitFor({ timeout: TRAVOU });
    // two reads at least since the log was cleared, every one from the same position
    await esperarQue(async () => (await leiturasDoCelular(n, comp)).length >= 2, "o celular tentou de novo", 30_000);
    const lidas = await leiturasDoCelular(n, comp);
    confirmar(lidas.length >= 1 && lidas.every((d) => d === String(antes)), `o celular lê sempre desde ${antes}: ${lidas}`);
    iguais(await p.getByRole("button", { name: "Bruno Trocado" }).count(), 0, "nada do lote adulterado entrou");

    // the same entry left out of the pages while a later one is served: a gap
    await n.post("/teste/diario", { esconder: antes + 1 });
    await gravarDados(pc, [{ k: "patients", id: "p1", v: { ...ANA, nome: "Ana Lima Costa" }, v0: ANA }]);
    await esperarQue(pc.rodada, "o computador mandou a segunda edição", 60_000);
    await p.locator("[data-cel-sinc]").getByText(MSG_BURACO).waitFor({ timeout: TRAVOU });
    iguais(await p.getByRole("button", { name: "Ana Lima Costa" }).count(), 0, "nada depois do buraco entrou");

    // the journal whole again: both edits arrive in order
    await n.apagar("/teste/diario");
    await p.getByRole("button", { name: "Ana Lima Costa" }).waitFor({ timeout: TRAVOU });
    await p.getByRole("button", { name: "Bruno Trocado" }).waitFor();
  }, 240_000);

  teste("celular: fora do ar pelo serviço, celular e computador mexem no mesmo paciente; de volta, os dados ficam iguais byte a byte nos três com o mesmo conflito", async () => {
    const { n, conta, pc, p, comp } = await consultorioComCelular();
    const pc2 = await computadorComSinc(n, conta, null);
    // the phone is cut off: the service drops every request it makes
    await n.post("/teste/falhas", { caminho: "/api/", computador: comp, cortar: true });
    await p.getByRole("button", { name: "Ana Lima" }).click();
    await p.getByLabel("Nome").fill("Ana Lima do Celular");
    await p.getByLabel("Telefone").fill("11 91111-1111");
    await p.getByRole("button", { name: "Salvar" }).click();
    await p.locator("[data-cel-sinc]").getByText(MSG_SEM_INTERNET).waitFor({ timeout: TRAVOU });
    // later, on the desktop: the same field, another field, and an entry of its own in the record's trail
    await gravarDados(pc, [
      {
        k: "patients",
        id: "p1",
        v: { ...ANA, tel: "11 92222-2222", nasc: "1990-05-04", registro: [{ t: "2026-06-01T10:00", c: "Telefone", de: ANA.tel, para: "11 92222-2222" }] },
        v0: ANA,
      },
    ]);
    await esperarQue(pc.rodada, "o computador mandou a edição", 60_000);
    iguais((await entradas(p)).meta.pend, 1, "a mudança do celular espera nele");

    await n.apagar("/teste/falhas");
    let celularDump, computadorDump, outroDump;
    await esperarQue(
      async () => {
        const prontos = (await pc.rodada()) && (await pc2.rodada());
        const bruto = await entradas(p);
        if (!prontos || (bruto.meta?.pend ?? 1) !== 0) return false;
        celularDump = dumpDoCelular(n, bruto);
        computadorDump = dumpDoComputador(pc);
        outroDump = dumpDoComputador(pc2);
        return celularDump.sha === computadorDump.sha && outroDump.sha === computadorDump.sha;
      },
      "os dados do celular e dos dois computadores iguais",
      120_000,
    );
    iguais(celularDump.texto, computadorDump.texto, "o mesmo texto canônico no celular e no computador");
    iguais(outroDump.texto, computadorDump.texto, "o mesmo texto canônico nos dois computadores");
    const p1 = JSON.parse(readFileSync(join(pc2.pasta, "dados.json"), "utf8")).dados.patients.p1;
    iguais([p1.nome, p1.tel, p1.nasc], ["Ana Lima do Celular", "11 92222-2222", "1990-05-04"], "campos diferentes juntos, o mesmo campo pela mudança mais nova");
    iguais(p1.registro.map((r) => r.para).sort(), ["11 91111-1111", "11 92222-2222", "Ana Lima do Celular"], "as entradas do registro dos dois lados");
    const conflitos = (p1._conflitos ?? []).map((c) => c.id);
    confirmar(conflitos.length === 1 && conflitos[0].startsWith("cf-"), "um conflito cf- do telefone: " + JSON.stringify(p1._conflitos));
  }, 300_000);

  teste("celular: os dados da conta começaram no celular; depois de 500 lotes ele sobe a foto (um 409 não deixa foto nem erro) e um computador novo entra por ela", async () => {
    const n = await nuvemComApp();
    n.post = (caminho, corpo) => fetch(n.url + caminho, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(corpo) });
    const v = JSON.parse(readFileSync(join(VETORES, "chaves.json"), "utf8"));
    const pc = await entrarComoPc(n);
    const outro = "pc-do-titular-0001";
    const doPc = { Authorization: "Bearer " + pc.token, "X-Tavik-Computador": outro, "X-Tavik-Nome": "PC", "X-Tavik-Prova": v.prova, "X-Tavik-Sinc": "1", "Content-Type": "application/json" };
    iguais((await fetch(n.url + "/api/nuvem/chaves", { method: "PUT", headers: doPc, body: JSON.stringify(v.arquivo) })).status, 200, "o arquivo de chaves");

    // the phone joins an empty journal: the account's cloud data start on it
    const p = await celular(Date.now());
    await entrarECriarPin(p, n);
    await p.getByLabel("Senha de segurança ou chave de recuperação").fill(v.senha);
    await p.getByRole("button", { name: "Abrir os dados da clínica" }).click();
    await p.getByText("A chave dos dados da clínica está neste celular.").waitFor({ timeout: TRAVOU });
    await p.getByText("Nenhum paciente neste celular ainda.").waitFor();
    await p.locator("[data-cel-sinc]").getByText(/^Sincronizado/).waitFor({ timeout: TRAVOU });

    // 500 batches of another device, sealed as the program seals them; the first registration refused
    await n.post("/teste/falhas", { caminho: "/api/sinc/foto/", metodo: "POST", status: 409, vezes: 1, corpo: '{"erro":"Já há uma foto igual ou mais nova."}' });
    const { derivarSegredos, selar, rotuloLote } = await moduloDaPagina("src/celular/selado.ts");
    const { loteTexto, idLote } = await moduloDaPagina("src/celular/sinc/lote.ts");
    const { mudVazia } = await moduloDaPagina("src/celular/sinc/metadados.ts");
    const seg = await derivarSegredos(Buffer.from(v.chave, "hex"));
    const t0 = Date.now() - 60_000;
    for (let k = 0; k < 500; k++) {
      const marca = `${t0 + k}000000${outro}`;
      const texto = loteTexto({ m: [{ ...mudVazia(), k: "patients", id: "p" + k, v: `{"nome":"Paciente ${k}","saldo":0.10}`, h: marca, n: 1, b: marca }], q: k + 1 });
      const id = idLote();
      const objeto = await selar(seg, new TextEncoder().encode(texto), rotuloLote(outro, id));
      const r = await fetch(n.url + "/api/sinc/lote", { method: "POST", headers: doPc, body: JSON.stringify({ blocos: [], dados: Buffer.from(objeto).toString("base64"), id }) });
      if (r.status !== 200) throw new Error("lote " + k + ": " + (await r.text()));
    }
    const fotos = () => spawnSync("sqlite3", [join(n.dados, "nuvem.db"), "SELECT id || ' ' || seq FROM sinc_fotos"], { encoding: "utf8" }).stdout.trim();
    const pedidosFoto = async (metodo) =>
      (await (await fetch(n.url + "/teste/pedidos")).json()).filter((q) => q.metodo === metodo && q.caminho.startsWith("/api/sinc/foto/"));
    const registrosFoto = () => pedidosFoto("POST");
    await esperarQue(async () => (await registrosFoto()).length === 1, "a primeira tentativa da foto", 60_000);
    await p.getByRole("button", { name: "Paciente 0" }).waitFor({ timeout: TRAVOU });
    iguais(fotos(), "", "o 409 não deixou foto");
    await p.locator("[data-cel-sinc]").getByText(/^Sincronizado/).waitFor({ timeout: TRAVOU });
    iguais((await registrosFoto())[0].status, 409, "a primeira tentativa recusada");

    // tried again ten minutes later
    await p.clock.fastForward(10 * 60 * 1000 + 1000);
    await esperarQue(() => fotos().endsWith(" 500"), "a foto do celular no número 500", 60_000);
    const [idFoto] = fotos().split(" ");

    // a new desktop turns sync on with the security password and joins from the phone's snapshot
    const local = pastaNova("tavik-e2e-cel");
    const t = await iniciarTavik({ TAVIK_NUVEM: n.url, XDG_CONFIG_HOME: local + "/config", TAVIK_NUVEM_BANDA: "0" }, { local });
    await entrarNaConta(t, t.segredo, "ana@exemplo.com", "senha-da-ana");
    const conta = n.conta;
    await esperarQue(() => existsSync(join(local, "Tavik", "Contas", conta, "sessao.chave")), "a pasta da conta aberta");
    const novo = { ...t, segredo: segredoDaPasta(t, conta) };
    const ligar = await fetch(novo.url + "sinc/ligar", { method: "POST", headers: { "X-Tavik": novo.segredo, "Content-Type": "application/json" }, body: JSON.stringify({ senha: v.senha }) });
    iguais(ligar.status, 200, "a sincronização ligada no computador novo");
    await esperarQue(async () => Object.keys((await dadosDoPrograma(novo)).patients ?? {}).length === 500, "os 500 pacientes no computador novo", 90_000);
    const lidas = (await pedidosFoto("GET")).map((q) => q.caminho);
    iguais([...new Set(lidas)], [`/api/sinc/foto/${idFoto}/0`], "o computador leu a foto do celular");
    iguais(JSON.parse(readFileSync(join(local, "Tavik", "Contas", conta, "dados.json"), "utf8")).dados.patients.p7.nome, "Paciente 7", "um paciente da foto");
    confirmar(readFileSync(join(local, "Tavik", "Contas", conta, "dados.json"), "utf8").includes('"saldo":0.10'), "os números como vieram");
  }, 300_000);

  teste("celular: a chave da clínica chega pela senha de segurança e, pedida ao titular, pelo envelope", async () => {
    const n = await nuvemComApp();
    // the holder's computer: its sign-in puts the key file the program made (tests/vetores/selados)
    const v = JSON.parse(readFileSync(join(VETORES, "chaves.json"), "utf8"));
    const pc = await entrarComoPc(n);
    const doPc = { Authorization: "Bearer " + pc.token, "X-Tavik-Computador": "pc-do-titular-0001", "X-Tavik-Nome": "PC", "Content-Type": "application/json" };
    const pos = await fetch(n.url + "/api/nuvem/chaves", { method: "PUT", headers: { ...doPc, "X-Tavik-Prova": v.prova }, body: JSON.stringify(v.arquivo) });
    iguais(pos.status, 200, "o arquivo de chaves no serviço: " + (await pos.text()));

    const p = await celular();
    const vg = await vigiar(p);
    await entrarECriarPin(p, n);
    const segredo = p.getByLabel("Senha de segurança ou chave de recuperação");
    await segredo.fill(v.senha + "x");
    await p.getByRole("button", { name: "Abrir os dados da clínica" }).click();
    await p.getByText("Essa senha de segurança (ou chave de recuperação) não abre a chave dos dados da clínica.").waitFor({ timeout: TRAVOU });
    await segredo.fill(v.senha);
    await p.getByRole("button", { name: "Abrir os dados da clínica" }).click();
    await p.getByText("A chave dos dados da clínica está neste celular.").waitFor({ timeout: TRAVOU });
    let bruto = await entradas(p);
    iguais(Object.keys(bruto.cofre), ["k", "iv", "ct"], "cofre selado");
    iguais(Buffer.from(abrirEntrada(n, bruto, "cofre").valor.chave, "base64").toString("hex"), v.chave, "a chave da clínica em \"cofre\"");
    confirmar(!JSON.stringify(bruto).includes(Buffer.from(v.chave, "hex").toString("base64")), "a chave nunca em claro");

    // out of the account and in again: this time the holder hands the key over
    await p.getByRole("button", { name: "Sair da conta" }).click();
    // the way out ends on the sign-in; going to the address before it would cut the wipe short
    await p.getByLabel("Usuário").waitFor({ timeout: TRAVOU });
    await entrarECriarPin(p, n);
    await p.getByRole("button", { name: "Pedir ao titular" }).click();
    const codigo = (await p.locator("[data-codigo-chave]").textContent()).trim();
    confirmar(/^(\d{3} ){6}\d{3}$/.test(codigo), "o código de 21 números: " + codigo);
    const { pedidos } = await fetch(n.url + "/api/conta/chave/pedidos", { headers: doPc }).then((r) => r.json());
    iguais(pedidos.length, 1, "um pedido esperando o titular");
    // the holder's side written again from its description: the code the holder compares and the envelope
    const oraculo = join(VETORES, "../../backup/membros_oracle.py");
    const doTitular = spawnSync(PYTHON, [oraculo, "codigo", pedidos[0].pub], { encoding: "utf8" }).stdout.trim();
    iguais(doTitular, codigo, "o titular vê os mesmos números");
    const envelope = spawnSync(PYTHON, [oraculo, "embrulhar", v.chave, pedidos[0].pub], { encoding: "utf8" }).stdout.trim();
    const resp = await fetch(n.url + "/api/conta/chave/pedidos/" + pedidos[0].id, { method: "POST", headers: doPc, body: JSON.stringify({ embrulho: envelope, recusar: false }) });
    iguais(resp.status, 200, "o titular aprovou");
    await p.getByText("A chave dos dados da clínica chegou a este celular.").waitFor({ timeout: TRAVOU });
    bruto = await entradas(p);
    confirmar(!bruto.par, "o par do pedido some depois da chave chegar");
    iguais(Buffer.from(abrirEntrada(n, bruto, "cofre").valor.chave, "base64").toString("hex"), v.chave, "a chave entregue em \"cofre\"");
    iguais(vg.errosSemRotasQueFaltam().filter((e) => !e.includes("401")), [], "erros da página");
    iguais(await p.evaluate(() => window.__violacoes ?? []), [], "violações da política");
  });
}
