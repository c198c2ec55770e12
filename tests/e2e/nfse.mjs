// Service invoices against a real tavik and the stand-in national service (tests/fakes/sefin)
// over mutual TLS with certificates made here by openssl: the A1 file installed and the
// settings filled through Configurações › Nota fiscal until the status says ready; 30 payments
// issued with "Emitir todas" in homologação (only the test mark), then in produção with the
// answer of the first batch cut on its way back to the page and settled by the lookup; issuing
// again sends nothing twice; a cancellation from the page; the DANFSe checked by qpdf.
import { execFileSync, spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { request } from "node:https";
import { createInterface } from "node:readline";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { ARTEFATOS, abrir, BIN, dadosDoPrograma, dataLocal, esperarQue, gravarDados, iniciarTavik, novaPagina, pastaNova, TRAVOU } from "./apoio.mjs";

const SEFIN_BIN = resolve(process.env.TAVIK_SEFIN_BIN ?? join(dirname(BIN), "tavik-sefin-teste"));
const ESQUEMAS = resolve(dirname(fileURLToPath(import.meta.url)), "../nfse");
const COMPUTADOR = { width: 1280, height: 900 };
const N = 30;

/** The test root (ICP-Brasil), its intermediate, the clinic's e-CNPJ with its A1 file and the service's certificate. */
function certificados() {
  const d = pastaNova("nfse-certs");
  const a = (n) => join(d, n);
  writeFileSync(
    a("ext.cnf"),
    "[ac]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n" +
      "[ecnpj]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=clientAuth,emailProtection\n" +
      "subjectAltName=otherName:2.16.76.1.3.3;PRINTABLESTRING:11222333000181\n" +
      "[servidor]\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n",
  );
  const ossl = (...args) => {
    const r = spawnSync("openssl", args, { encoding: "utf8" });
    if (r.status !== 0) throw new Error(`openssl ${args[0]}: ${r.stderr}`);
  };
  const emitir = (nome, subj, secao, ca) => {
    ossl("req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", a(`${nome}.key`), "-subj", subj, "-out", a(`${nome}.csr`));
    ossl("x509", "-req", "-in", a(`${nome}.csr`), "-CA", a(`${ca}.pem`), "-CAkey", a(`${ca}.key`), "-CAcreateserial", "-days", "30", "-sha256", "-extfile", a("ext.cnf"), "-extensions", secao, "-out", a(`${nome}.pem`));
  };
  ossl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", a("raiz.key"), "-out", a("raiz.pem"), "-days", "30", "-subj", "/C=BR/O=ICP-Brasil/CN=Raiz raiz");
  emitir("inter", "/C=BR/O=ICP-Brasil/CN=AC Intermediaria de Teste", "ac", "raiz");
  emitir("ecnpj", "/C=BR/O=ICP-Brasil/CN=CLINICA SORRISO LTDA:11222333000181", "ecnpj", "inter");
  emitir("servidor", "/C=BR/O=Sefin de Teste/CN=127.0.0.1", "servidor", "inter");
  ossl("pkcs12", "-export", "-in", a("ecnpj.pem"), "-inkey", a("ecnpj.key"), "-certfile", a("inter.pem"), "-passout", "pass:segredo", "-out", a("a1.pfx"));
  return { pasta: d, a };
}

async function iniciarSefin(c) {
  const proc = spawn(SEFIN_BIN, [c.pasta, ESQUEMAS], { stdio: ["ignore", "pipe", "ignore"] });
  const url = await new Promise((pronto, falhou) => {
    createInterface({ input: proc.stdout }).once("line", (l) => pronto(l.trim()));
    proc.once("error", falhou);
    proc.once("exit", () => falhou(new Error(`o serviço de teste não iniciou (${SEFIN_BIN})`)));
  });
  const cert = readFileSync(c.a("ecnpj.pem"), "utf8") + readFileSync(c.a("inter.pem"), "utf8");
  const controle = (caminho) =>
    new Promise((pronto, falhou) => {
      const q = request(url + caminho, { ca: readFileSync(c.a("raiz.pem")), cert, key: readFileSync(c.a("ecnpj.key")) }, (r) => {
        const partes = [];
        r.on("data", (p) => partes.push(p));
        r.on("end", () => pronto(JSON.parse(Buffer.concat(partes).toString("utf8"))));
      });
      q.on("error", falhou);
      q.end();
    });
  return { url, proc, notas: () => controle("/teste/notas") };
}

function clinica(hoje) {
  const mudancas = [{ k: "config", id: "perfil", v: { id: "perfil", clinica: "Clínica Sorriso", notaTpl: "Tratamento de {paciente}: {procedimentos}." } }];
  for (let i = 1; i <= N; i++)
    mudancas.push({
      k: "patients",
      id: `p${i}`,
      v: {
        id: `p${i}`,
        nome: `Paciente ${String(i).padStart(2, "0")}`,
        cpf: "529.982.247-25",
        plano: {
          itens: [{ id: `i${i}`, proc: "Restauração", dente: "16", valor: 100 + i, status: "concluido" }],
          pagamentos: [{ id: `g${i}`, valor: 100 + i, data: hoje, forma: "Pix", nota: { st: "pendente" } }],
        },
      },
    });
  return mudancas;
}

export function registrar(teste, { confirmar, iguais }) {
  teste(
    "nota fiscal: certificado e dados pela seção, emitir todas em homologação e produção, lote cortado, de novo sem duplicar, cancelar e DANFSe",
    async () => {
      const c = certificados();
      // the two environments are two services, each with its own numbers
      const homolog = await iniciarSefin(c);
      const sefin = await iniciarSefin(c);
      try {
        const nfse = join(pastaNova("nfse-e2e"), "nfse");
        mkdirSync(nfse, { recursive: true });
        const urls = (s) => ({ sefin: `${s.url}/SefinNacional`, adn: s.url });
        writeFileSync(join(nfse, "config.json"), JSON.stringify({ ambiente: "homologacao", urls: { homologacao: urls(homolog), producao: urls(sefin) } }));
        const tavik = await iniciarTavik({ TAVIK_NFSE_DIR: nfse, TAVIK_NFSE_CA: c.a("raiz.pem") });
        const hoje = dataLocal();
        await gravarDados(tavik, clinica(hoje));
        const pagina = await novaPagina();
        await abrir(pagina, tavik, COMPUTADOR);

        // the settings: the A1 file, the municipality and the tax share
        await pagina.locator('[data-act="config"]').first().click();
        await pagina.locator("nav.secoes").getByRole("button", { name: "Nota fiscal" }).click();
        await pagina.getByLabel("Arquivo do certificado A1 (.pfx ou .p12)").setInputFiles(c.a("a1.pfx"));
        const senha = pagina.getByLabel("Senha do certificado");
        await senha.fill("segredo");
        await pagina.getByRole("button", { name: "Instalar certificado" }).click();
        await pagina.getByText("Certificado instalado: CLINICA SORRISO LTDA:11222333000181.").waitFor();
        iguais(await senha.inputValue(), "", "a senha some da página");
        iguais(await pagina.getByLabel("CNPJ (ou CPF) de quem emite").inputValue(), "11222333000181", "o CNPJ do certificado");
        await pagina.getByLabel("Código IBGE do município").fill("3550308");
        await pagina.getByLabel("Percentual aproximado de tributos (%)").fill("6");
        await pagina.getByRole("button", { name: "Salvar", exact: true }).click();
        await pagina.getByText("Configuração da nota fiscal salva.").waitFor();
        await pagina.locator('.nfse-status[data-pronto="sim"]').waitFor();
        await pagina.getByRole("button", { name: "Testar conexão" }).click();
        await pagina.getByText("A Sefin Nacional aceitou o certificado.").waitFor();

        const emitirTodas = async (ambiente, emitidas) => {
          await pagina.locator("nav.tabs").getByRole("tab", { name: "Financeiro" }).click();
          await pagina.getByRole("button", { name: /^Emitir todas/ }).click();
          const folha = pagina.locator("#sheet");
          await folha.getByText(ambiente).waitFor();
          await folha.getByRole("button", { name: "Emitir", exact: true }).click();
          await folha.getByText("Tentar de novo nunca emite uma segunda nota para o mesmo pagamento.").waitFor();
          await folha.getByRole("button", { name: "Fechar" }).waitFor({ timeout: TRAVOU });
          iguais(await folha.locator(".nfse-emitidas").textContent(), String(emitidas), "emitidas no lote");
          await folha.getByRole("button", { name: "Fechar" }).click();
        };
        const pagamentos = async () => Object.values((await dadosDoPrograma(tavik)).patients).map((p) => p.plano.pagamentos[0]);

        // homologação: only the test mark
        await emitirTodas("homologação (teste, sem valor fiscal)", N);
        await esperarQue(async () => (await pagamentos()).every((g) => g.nota.teste?.chave), "as notas de teste no programa");
        for (const g of await pagamentos()) iguais([g.nota.st, g.nota.chave, g.nota.teste.em], ["pendente", undefined, hoje], `homologação de ${g.id}`);
        iguais((await homolog.notas()).length, N, "notas de teste no serviço de homologação");
        iguais((await sefin.notas()).length, 0, "nada em produção");

        // produção, with the program's answer to the first batch lost on its way to the page
        await pagina.locator('[data-act="config"]').first().click();
        await pagina.locator("nav.secoes").getByRole("button", { name: "Nota fiscal" }).click();
        await pagina.locator('select[name="ambiente"]').selectOption("producao");
        await pagina.getByRole("button", { name: "Salvar", exact: true }).click();
        await pagina.getByText("Configuração da nota fiscal salva.").waitFor();
        await pagina.locator('.nfse-status[data-pronto="sim"]', { hasText: "em produção" }).waitFor();
        let cortes = 0;
        await pagina.route("**/nfse/emitir", async (rota) => {
          if (cortes++ > 0) return rota.continue();
          await rota.fetch(); // the program issued the batch
          await rota.abort("connectionreset");
        });
        const consultas = [];
        pagina.on("request", (q) => q.url().endsWith("/nfse/consultar") && consultas.push(JSON.parse(q.postData()).refs.length));
        await emitirTodas("PRODUÇÃO, com valor fiscal", 25);
        iguais(consultas, [25], "a consulta do lote cortado");
        await pagina.unroute("**/nfse/emitir");
        // the rest goes in the next run; nothing is issued twice
        await emitirTodas("PRODUÇÃO, com valor fiscal", N - 25);
        await esperarQue(async () => (await pagamentos()).every((g) => g.nota.st === "emitida"), "as notas emitidas no programa");
        for (const g of await pagamentos()) {
          confirmar(g.nota.num && /^\d{50}$/.test(g.nota.chave) && g.nota.em === hoje && g.nota.auto === true, `emitida ${g.id}: ${JSON.stringify(g.nota)}`);
        }
        const porPagamento = (notas) => {
          const m = {};
          for (const x of notas) m[x.cIntContrib] = (m[x.cIntContrib] ?? 0) + 1;
          return m;
        };
        const contagem = porPagamento(await sefin.notas());
        iguais(Object.keys(contagem).length, N, "pagamentos no serviço");
        confirmar(Object.values(contagem).every((n) => n === 1), `uma nota por pagamento: ${JSON.stringify(contagem)}`);
        iguais((await homolog.notas()).length, N, "homologação intocada");
        await pagina.locator("nav.tabs").getByRole("tab", { name: "Financeiro" }).click();
        confirmar((await pagina.getByRole("button", { name: /^Emitir todas/ }).count()) === 0, "nada mais a emitir");

        // the DANFSe of one note
        const linha = (i) => pagina.locator(`.nfse-lista tr[data-ref="g${i}"]`);
        const folha = pagina.locator("#sheet");
        await linha(2).getByRole("button", { name: "Abrir" }).click();
        const [baixado] = await Promise.all([pagina.waitForEvent("download"), folha.getByRole("button", { name: "Baixar DANFSe" }).click()]);
        const pdf = join(ARTEFATOS, "danfse.pdf");
        await baixado.saveAs(pdf);
        execFileSync("qpdf", ["--check", pdf]);
        confirmar(/^NFS-e \d{50}\.pdf$/.test(baixado.suggestedFilename()), `nome do DANFSe: ${baixado.suggestedFilename()}`);
        await folha.getByRole("button", { name: "Fechar" }).click();

        // cancelling one: a short reason is refused, then confirmed
        await linha(1).getByRole("button", { name: "Abrir" }).click();
        const chave = (await pagamentos()).find((g) => g.id === "g1").nota.chave;
        await folha.getByRole("button", { name: "Cancelar nota" }).click();
        await folha.locator('select[name="codigo"]').selectOption({ label: "Erro na emissão" });
        await folha.getByLabel("Explique o motivo").fill("curto demais");
        await folha.getByRole("button", { name: "Cancelar a nota" }).click();
        await folha.getByText("Descreva o motivo com pelo menos 15 caracteres.").waitFor();
        await folha.getByLabel("Explique o motivo").fill("Valor digitado errado na nota");
        await folha.getByRole("button", { name: "Cancelar a nota" }).click();
        await folha.getByRole("button", { name: "Sim, cancelar a nota" }).click();
        await pagina.locator("#avisos").getByText("NFS-e cancelada.").waitFor();
        await esperarQue(async () => (await pagamentos()).find((g) => g.id === "g1").nota.st === "pendente", "a nota cancelada no programa");
        const g1 = (await pagamentos()).find((g) => g.id === "g1");
        iguais([g1.nota.hist.length, g1.nota.hist[0].chave], [1, chave], "histórico da cancelada");
        confirmar((await sefin.notas()).find((x) => x.chave === chave)?.cancelada === true, "cancelada no serviço");
      } finally {
        sefin.proc.kill("SIGTERM");
        homolog.proc.kill("SIGTERM");
      }
    },
    240_000,
  );

  teste("nota fiscal: o certificado do token escolhido com o PIN demorando mostra o aviso enquanto espera", async () => {
    const c = certificados();
    // a SoftHSM2 token with the e-CNPJ's key and its chain
    const tokens = join(c.pasta, "tokens");
    mkdirSync(tokens);
    writeFileSync(c.a("softhsm2.conf"), `directories.tokendir = ${tokens}\nobjectstore.backend = file\nlog.level = ERROR\n`);
    const env = { ...process.env, SOFTHSM2_CONF: c.a("softhsm2.conf") };
    const rodar = (prog, ...args) => {
      const r = spawnSync(prog, args, { env, encoding: "utf8" });
      if (r.status !== 0) throw new Error(`${prog} ${args[0]}: ${r.stderr}`);
    };
    rodar("softhsm2-util", "--init-token", "--free", "--label", "tavik-e2e", "--pin", "1234", "--so-pin", "5678");
    rodar("openssl", "pkcs8", "-topk8", "-nocrypt", "-in", c.a("ecnpj.key"), "-outform", "DER", "-out", c.a("ecnpj.key.der"));
    const modulo = "/usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so";
    const objeto = (arq, tipo, id) =>
      rodar("pkcs11-tool", "--module", modulo, "--token-label", "tavik-e2e", "--login", "--pin", "1234", "--write-object", arq, "--type", tipo, "--id", id);
    objeto(c.a("ecnpj.key.der"), "privkey", "01");
    ["ecnpj", "inter", "raiz"].forEach((n, i) => {
      rodar("openssl", "x509", "-in", c.a(`${n}.pem`), "-outform", "DER", "-out", c.a(`${n}.der`));
      objeto(c.a(`${n}.der`), "cert", `0${i + 1}`);
    });
    const sefin = await iniciarSefin(c);
    try {
      const nfse = join(pastaNova("nfse-token"), "nfse");
      mkdirSync(nfse, { recursive: true });
      const urls = { sefin: `${sefin.url}/SefinNacional`, adn: sefin.url };
      writeFileSync(
        join(nfse, "config.json"),
        JSON.stringify({ ambiente: "homologacao", urls: { homologacao: urls }, prestador: { cnpj: "11222333000181", codigoMunicipio: "3550308" }, tributacao: { percentualTributosSN: 6 } }),
      );
      const pin = c.a("pin");
      const pedidosDePin = c.a("getpin.log");
      const tavik = await iniciarTavik({
        TAVIK_NFSE_DIR: nfse,
        TAVIK_NFSE_CA: c.a("raiz.pem"),
        SOFTHSM2_CONF: c.a("softhsm2.conf"),
        TAVIK_PINENTRY: resolve(ESQUEMAS, "../fakes/pinentry"),
        TAVIK_PINENTRY_MODO: `esperar:${pin}`,
        TAVIK_PINENTRY_LOG: pedidosDePin,
      });
      const pagina = await novaPagina();
      await abrir(pagina, tavik, COMPUTADOR);
      await pagina.locator('[data-act="config"]').first().click();
      await pagina.locator("nav.secoes").getByRole("button", { name: "Nota fiscal" }).click();
      await pagina.getByRole("button", { name: "Ver certificados do token" }).click();
      const doToken = pagina.locator(".nfse-certs li", { hasText: "AC Intermediaria de Teste" }).filter({ hasText: "CLINICA SORRISO" });
      await doToken.waitFor();
      const aviso = pagina.locator(".nfse-pin");
      await doToken.getByRole("button", { name: "Usar este" }).click();
      // the pinentry waits for the PIN: the notice shows, and goes when the choice ends
      await aviso.waitFor({ timeout: TRAVOU });
      confirmar((await aviso.textContent()).includes("PIN"), "o aviso fala do PIN");
      // once the pinentry is asked, the choice can only wait for the PIN: the notice is still there
      await esperarQue(() => existsSync(pedidosDePin) && readFileSync(pedidosDePin, "utf8").includes("getpin"), "o pedido do PIN ao pinentry");
      confirmar((await aviso.count()) === 1, "o aviso continua enquanto o PIN não vem");
      writeFileSync(pin, "1234");
      await pagina.getByText("Certificado escolhido: CLINICA SORRISO LTDA.").waitFor();
      await aviso.waitFor({ state: "detached" });
      await pagina.locator('.nfse-status[data-pronto="sim"]', { hasText: "(no token)" }).waitFor();
    } finally {
      sefin.proc.kill("SIGTERM");
    }
  });
}
