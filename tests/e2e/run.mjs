// The end-to-end tests: real chromium against a real tavik. Ends with "N passed, N failed".
import { carregada, cdnLocal, fecharNavegador, finsDosRegistros, iniciarTavik, limparTudo, novaPagina, servirNavegador, vigiar, TRAVOU } from "./apoio.mjs";
import { registrar as registrarAgendar } from "./agendar.mjs";
import { registrar as registrarAreaColega } from "./area-colega.mjs";
import { registrar as registrarCasca } from "./casca.mjs";
import { registrar as registrarCelular } from "./celular.mjs";
import { registrar as registrarChaves } from "./chaves.mjs";
import { registrarInicio, registrar as registrarClinica } from "./clinica.mjs";
import { registrar as registrarConta } from "./conta.mjs";
import { registrar as registrarDiaADia } from "./dia-a-dia.mjs";
import { registrar as registrarDitado } from "./ditado.mjs";
import { registrar as registrarDocumentos } from "./documentos.mjs";
import { registrar as registrarEncaminhar } from "./encaminhar.mjs";
import { registrar as registrarMateriais } from "./materiais.mjs";
import { registrar as registrarNFSe } from "./nfse.mjs";
import { registrar as registrarFinanceiro } from "./financeiro.mjs";
import { registrar as registrarGoogle } from "./google.mjs";
import { registrar as registrarImportar } from "./importar.mjs";
import { registrar as registrarInstagram } from "./instagram.mjs";
import { registrar as registrarJanelas } from "./janelas.mjs";
import { registrar as registrarPrimeirosDias } from "./primeiros-dias.mjs";
import { registrar as registrarRede } from "./rede.mjs";
import { registrar as registrarMidias } from "./midias.mjs";
import { registrar as registrarRadiografias } from "./radiografias.mjs";
import { registrar as registrarTomografia } from "./tomografia.mjs";
import { registrar as registrarRadiografiasProgramas } from "./radiografias-programas.mjs";
import { registrar as registrarRadiografiasSensor } from "./radiografias-sensor.mjs";
import { registrar as registrarRetornos } from "./retornos.mjs";
import { registrar as registrarServidor } from "./servidor.mjs";
import { registrar as registrarTelas } from "./telas.mjs";
import { registrar as registrarWhatsApp } from "./whatsapp.mjs";
import { registrar as registrarWhatsAppAuto } from "./whatsapp-auto.mjs";

const testes = [];
// the limit only catches a hang: a loaded machine runs a sound scenario many times slower
const teste = (nome, f, limite = 0) => testes.push({ nome, f, limite: Math.max(limite, 5 * TRAVOU) });

function confirmar(condicao, mensagem) {
  if (!condicao) throw new Error(mensagem);
}

function iguais(obtido, esperado, oque) {
  const a = JSON.stringify(obtido);
  const b = JSON.stringify(esperado);
  confirmar(a === b, `${oque}: esperado ${b}, veio ${a}`);
}

// Loads every library through the page's loader; answers what each one gave.
const carregarTodas = () =>
  window.tavik.bibliotecas.reduce(
    (p, nome) =>
      p.then(async (r) => {
        try {
          const v = await window.tavik.carregarBiblioteca(nome);
          return { ...r, [nome]: v === null || v === undefined ? "vazio" : "ok" };
        } catch (e) {
          return { ...r, [nome]: String(e.message ?? e) };
        }
      }),
    Promise.resolve({}),
  );

teste("a página abre do tavik isolada e sem violar a política", async () => {
  const tavik = await iniciarTavik();
  const pagina = await novaPagina();
  const v = await vigiar(pagina);
  const r = await pagina.goto(tavik.janela, { waitUntil: "load" });
  iguais(r.status(), 200, "status");
  // the data set comes from the program and the navigation bar follows
  await pagina.getByRole("tab", { name: "Início" }).waitFor();
  iguais(await pagina.title(), "Tavik", "título");
  iguais(await pagina.evaluate(() => crossOriginIsolated), true, "crossOriginIsolated");
  iguais(await pagina.evaluate(() => window.tavik.configuracao), "desktop", "configuração");
  // the deferred PDF writer of the page file is there by the load event
  iguais(await pagina.evaluate(() => typeof window.jspdf?.jsPDF), "function", "jspdf");
  iguais(await pagina.evaluate(() => document.querySelector('meta[http-equiv="Content-Security-Policy"]')), null, "política de reserva");
  iguais(await v.violacoes(), [], "violações da política");
  iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
});

teste("a página abre sem contas e fora de uma rede da clínica sem nenhum erro no console", async () => {
  // no address of the vendor's service: no accounts; a new folder: in no clinic network
  const tavik = await iniciarTavik();
  const pagina = await novaPagina();
  const mensagens = [];
  pagina.on("console", (m) => ["error", "warning"].includes(m.type()) && mensagens.push(`${m.type()}: ${m.text()}`));
  pagina.on("pageerror", (e) => mensagens.push("erro: " + e.message));
  const recusas = [];
  pagina.on("response", (r) => r.status() >= 400 && recusas.push(`${r.status()} ${new URL(r.url()).pathname}`));
  const rede = pagina.waitForResponse((r) => new URL(r.url()).pathname === "/rede/estado");
  await pagina.goto(tavik.janela);
  await carregada(pagina);
  const resposta = await rede;
  iguais(resposta.status(), 200, "status de /rede/estado");
  const estado = await resposta.json();
  iguais([estado.papel, estado.sinc, typeof estado.nome], ["", false, "string"], "estado da rede");
  // what the home screen and the routines ask for right after the load has come back too
  await pagina.waitForLoadState("networkidle");
  iguais(recusas, [], "respostas de erro");
  iguais(mensagens, [], "erros e avisos no console");
});

teste("todas as bibliotecas carregam pelo carregador e funcionam", async () => {
  const tavik = await iniciarTavik();
  const pagina = await novaPagina();
  const v = await vigiar(pagina);
  await pagina.goto(tavik.janela);
  const nomes = await pagina.evaluate(() => window.tavik.bibliotecas);
  confirmar(nomes.length >= 13, `só ${nomes.length} bibliotecas`);
  const resultado = await pagina.evaluate(carregarTodas);
  iguais(resultado, Object.fromEntries(nomes.map((n) => [n, "ok"])), "bibliotecas");

  // the WebAssembly backends and the PDF worker come from the embedded tree as well
  const contas = await pagina.evaluate(async () => {
    await window.tf.setBackend("wasm");
    await window.tf.ready();
    const soma = await window.tf.add(window.tf.tensor1d([1, 2]), window.tf.tensor1d([3, 4])).data();
    const pdf = new window.jspdf.jsPDF();
    pdf.text("Tavik", 10, 10);
    const doc = await window.pdfjsLib.getDocument({ data: new Uint8Array(pdf.output("arraybuffer")) }).promise;
    const unrar = await window.tavik.carregarBiblioteca("unrar");
    // a damaged archive is refused by the extractor's own WebAssembly
    const recusa = (e) => (e && e.reason ? "recusou" : String(e));
    const rar = await unrar.extrator(new Uint8Array([0x52, 0x61, 0x72, 0x21]).buffer).then((ex) => {
      try {
        ex.getFileList();
        return "aceitou";
      } catch (e) {
        return recusa(e);
      }
    }, recusa);
    return { backend: window.tf.getBackend(), soma: [...soma], paginas: doc.numPages, rar };
  });
  iguais(contas, { backend: "wasm", soma: [4, 6], paginas: 1, rar: "recusou" }, "uso das bibliotecas");
  // the RAR extractor's WebAssembly is UnRAR, whose licence paragraph goes with the notices
  const avisos = await pagina.evaluate(async () => (await fetch("ia/LICENCAS-TERCEIROS.txt")).text());
  confirmar(avisos.includes("== node-unrar-js") && avisos.includes("UnRAR source code may be used in any software"), "a licença do UnRAR nos avisos");
  iguais(await v.violacoes(), [], "violações da política");
  iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
});

teste("uma biblioteca que falta mostra que o leitor não carregou", async () => {
  const tavik = await iniciarTavik();
  const pagina = await novaPagina();
  // the program answers a file it does not hold like this
  await pagina.route("**/bibliotecas/dicom-parser-*/**", (rota) =>
    rota.fulfill({ status: 404, contentType: "text/plain; charset=utf-8", body: "404 page not found\n" }),
  );
  // and a file that loads without its global name fails the same way
  await pagina.route("**/bibliotecas/qrcode-*/**", (rota) =>
    rota.fulfill({ status: 200, contentType: "text/javascript", body: "var outraCoisa = 1;" }),
  );
  await pagina.goto(tavik.url);
  for (const nome of ["dicom-parser", "qrcode"]) {
    iguais(await pagina.evaluate((n) => window.tavik.usarBiblioteca(n), nome), null, nome);
    await pagina.locator("#avisos").getByText(`O leitor (${nome}) não carregou.`, { exact: true }).waitFor({ timeout: TRAVOU });
  }
});

teste("a página do navegador comum usa a política de reserva e nunca chama o programa", async () => {
  const site = await servirNavegador();
  const pagina = await novaPagina();
  await cdnLocal(pagina);
  const pedidos = [];
  pagina.on("request", (q) => pedidos.push(q.url()));
  const v = await vigiar(pagina);
  await pagina.goto(site.url, { waitUntil: "load" });
  await pagina.getByText("Tavik no navegador").waitFor();
  iguais(await pagina.evaluate(() => window.tavik.configuracao), "navegador", "configuração");
  iguais(await pagina.evaluate(() => document.querySelector('meta[name="tavik-desktop"]')), null, "marcador do computador");
  const politica = await pagina.evaluate(
    () => document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.getAttribute("content") ?? "",
  );
  for (const trecho of [
    "script-src 'self' 'unsafe-inline' https://cdn.jsdelivr.net blob:",
    "connect-src 'self' blob: data: https:;",
    "object-src 'none'",
  ])
    confirmar(politica.includes(trecho), `a política de reserva não tem ${trecho}: ${politica}`);
  confirmar(!politica.includes("nonce"), "a política de reserva tem nonce");

  // the libraries come from the CDN and pass their integrity hashes
  const nomes = await pagina.evaluate(() => window.tavik.bibliotecas);
  iguais(await pagina.evaluate(carregarTodas), Object.fromEntries(nomes.map((n) => [n, "ok"])), "bibliotecas pela CDN");

  // nothing but the page's own files and the CDN was asked for: no local API
  const proprios = pedidos.filter((u) => u.startsWith(site.url));
  const outros = pedidos.filter((u) => !u.startsWith(site.url) && !u.startsWith("https://cdn.jsdelivr.net/npm/"));
  iguais(outros, [], "pedidos a outros endereços");
  for (const u of proprios) {
    const caminho = new URL(u).pathname;
    confirmar(caminho === "/" || /^\/icone-\d+\.png$/.test(caminho), `a página pediu ${caminho}`);
  }
  iguais(await v.violacoes(), [], "violações da política");
});

teste("no navegador comum um arquivo adulterado ou sem internet não baixa", async () => {
  const site = await servirNavegador();
  const pagina = await novaPagina();
  await cdnLocal(pagina, (pacote, corpo) => (pacote === "fflate" ? Buffer.concat([corpo, Buffer.from("\n//")]) : null));
  await pagina.goto(site.url);
  const msg = "Não foi possível baixar o leitor de tomografia. Verifique a internet e tente de novo.";
  iguais(await pagina.evaluate(() => window.tavik.usarBiblioteca("fflate")), null, "fflate adulterado");
  await pagina.locator("#avisos").getByText(msg).first().waitFor({ timeout: TRAVOU });
  // without the page's CDN every outside request is cut, as with no internet
  await pagina.unrouteAll();
  iguais(await pagina.evaluate(() => window.tavik.carregarBiblioteca("mammoth").then(() => "ok", (e) => e.message)), msg, "sem internet");
});

registrarCasca(teste, { confirmar, iguais });
registrarDocumentos(teste, { confirmar, iguais });
registrarClinica(teste, { confirmar, iguais });
registrarInicio(teste, { confirmar, iguais });
registrarTelas(teste, { confirmar, iguais });
registrarServidor(teste, { confirmar, iguais });
registrarConta(teste, { confirmar, iguais });
registrarDiaADia(teste, { confirmar, iguais });
registrarPrimeirosDias(teste, { confirmar, iguais });
registrarMateriais(teste, { confirmar, iguais });
registrarFinanceiro(teste, { confirmar, iguais });
registrarNFSe(teste, { confirmar, iguais });
registrarRetornos(teste, { confirmar, iguais });
registrarImportar(teste, { confirmar, iguais });
registrarJanelas(teste, { confirmar, iguais });
registrarRede(teste, { confirmar, iguais });
registrarGoogle(teste, { confirmar, iguais });
registrarChaves(teste, { confirmar, iguais });
registrarEncaminhar(teste, { confirmar, iguais });
registrarAreaColega(teste, { confirmar, iguais });
registrarWhatsApp(teste, { confirmar, iguais });
registrarWhatsAppAuto(teste, { confirmar, iguais });
registrarCelular(teste, { confirmar, iguais });
registrarAgendar(teste, { confirmar, iguais });
registrarRadiografias(teste, { confirmar, iguais });
registrarRadiografiasSensor(teste, { confirmar, iguais });
registrarRadiografiasProgramas(teste, { confirmar, iguais });
registrarMidias(teste, { confirmar, iguais });
registrarTomografia(teste, { confirmar, iguais });
registrarDitado(teste, { confirmar, iguais });
registrarInstagram(teste, { confirmar, iguais });

// TAVIK_E2E_SO=<part of a name>[|<part of another>...] runs only the matching tests
const so = (process.env.TAVIK_E2E_SO ?? "").split("|");
let passou = 0;
let falhou = 0;
for (const t of testes.filter((x) => so.some((parte) => x.nome.includes(parte)))) {
  // the time limit of a test that ended must not fire later, in the middle of another one
  let relogio;
  const limite = new Promise((_, falha) => (relogio = setTimeout(() => falha(new Error(`passou de ${t.limite / 1000} s`)), t.limite)));
  const inicio = Date.now();
  try {
    await Promise.race([t.f(), limite]);
    passou++;
    console.log(`ok - ${t.nome} (${((Date.now() - inicio) / 1000).toFixed(1)} s)`);
  } catch (e) {
    falhou++;
    console.log(`FALHOU - ${t.nome}\n    ${String(e?.stack ?? e).split("\n").join("\n    ")}`);
    for (const r of finsDosRegistros()) console.log(`    ${r.split("\n").join("\n    ")}`);
  } finally {
    clearTimeout(relogio);
    await limparTudo();
  }
}
await fecharNavegador();
console.log(`${passou} passed, ${falhou} failed`);
process.exit(falhou ? 1 : 0);
