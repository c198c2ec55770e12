// The data key handed to a dentist's computer through the page: the member's window asks for it
// and shows the code, the holder's window lists the request, types the code and approves, and
// the member's window sees the key arrive; then the holder changes the data key from the page,
// and turns sync on, runs a round and turns it off in the block of the same section.
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";

import { abrir, carregada, entrarNaConta, esperarQue, iniciarNuvem, iniciarTavik, novaPagina, pastaNova, segredoDaPasta, TRAVOU } from "./apoio.mjs";

const COMPUTADOR = { width: 1280, height: 900 };
const SENHA = "senha-da-clinica-1";

async function entrarEAbrir(nuvem, conta, usuario, senha) {
  const local = pastaNova("tavik-e2e-chave");
  const tavik = await iniciarTavik({ TAVIK_NUVEM: nuvem.url, XDG_CONFIG_HOME: local + "/config" }, { local });
  await entrarNaConta(tavik, tavik.segredo, usuario, senha);
  await esperarQue(() => existsSync(join(local, "Tavik", "Contas", conta, "sessao.chave")), "a pasta da conta aberta");
  const segredo = segredoDaPasta(tavik, conta);
  const pagina = await novaPagina();
  await pagina.setViewportSize(COMPUTADOR);
  await pagina.goto(`${tavik.url}#k=${segredo}`);
  await carregada(pagina);
  return { tavik: { ...tavik, segredo }, pagina, pasta: join(local, "Tavik", "Contas", conta) };
}

async function abrirAcessos(pagina) {
  await pagina.getByRole("button", { name: "Configurações" }).click();
  await pagina.getByRole("button", { name: "Equipe e acessos" }).click();
  await pagina.locator(".config-ace").waitFor();
}

export function registrar(teste, { confirmar, iguais }) {
  teste(
    "chave dos dados: o computador do dentista pede, o titular digita o código e aprova, a chave chega; o titular troca a chave e liga a sincronização",
    async () => {
      const nuvem = await iniciarNuvem();
      const conta = nuvem.criarConta("clinica@sorriso.com.br", "Clínica Sorriso", SENHA);
      nuvem.criarMembro(conta, "bruno", "Bruno Reis", "dentista", "senha-do-bruno");
      await nuvem.iniciar();

      const titular = await entrarEAbrir(nuvem, conta, "clinica@sorriso.com.br", SENHA);
      // the holder's computer holds the data key once its backup is on
      const ligou = await fetch(titular.tavik.url + "copias/nuvem/ligar", {
        method: "POST",
        headers: { "X-Tavik": titular.tavik.segredo, "Content-Type": "application/json" },
        body: JSON.stringify({ senha: "bicicleta azul na praia" }),
      });
      iguais(ligou.status, 200, "a cópia na nuvem ligada no titular");
      const dentista = await entrarEAbrir(nuvem, conta, "bruno", "senha-do-bruno");

      await abrirAcessos(dentista.pagina);
      await dentista.pagina.getByRole("button", { name: "Pedir a chave ao titular" }).click();
      const codigo = (await dentista.pagina.locator("[data-codigo-chave]").textContent()).trim();
      confirmar(/^\d{3}( \d{3}){6}$/.test(codigo), `o código de 21 números: ${codigo}`);
      await dentista.pagina.getByText("Esperando o titular aprovar…").waitFor();

      await abrirAcessos(titular.pagina);
      const pedido = titular.pagina.locator("[data-pedido-chave]");
      await pedido.getByText("Bruno Reis").waitFor({ timeout: TRAVOU });
      const aprovar = pedido.getByRole("button", { name: "Aprovar" });
      iguais(await aprovar.isDisabled(), true, "aprovar antes dos números");
      await pedido.getByLabel("Os 21 números que aparecem na tela do outro computador").pressSequentially(codigo.replaceAll(" ", "-"));
      await aprovar.click();
      await titular.pagina.locator("#avisos").getByText("A chave dos dados foi entregue a Bruno Reis.").waitFor();

      await dentista.pagina.locator("[data-chave-pronta]").waitFor({ timeout: TRAVOU });
      const sinc = JSON.parse(readFileSync(join(dentista.pasta, "Nuvem", "sinc.json"), "utf8"));
      confirmar(typeof sinc.chave === "string" && sinc.chave !== "", "a chave guardada no estado da sincronização");
      iguais(sinc.parPriv, undefined, "o par de chaves esquecido");

      // the holder changes the data key from the backup section and sees the new recovery key once
      await titular.pagina.getByRole("button", { name: "Cópia de segurança" }).click();
      await titular.pagina.getByRole("button", { name: "Trocar a chave dos dados…" }).click();
      const folha = titular.pagina.locator("#sheet.aberta");
      await folha.getByLabel(/^Senha de segurança nova/).fill("janela verde do sobrado");
      await folha.getByLabel("Repita a senha nova").fill("janela verde do sobrado");
      await folha.getByLabel("Entendi que a cópia antiga vai para a lixeira da conta").check();
      await folha.getByRole("button", { name: "Trocar a chave" }).click();
      const rec = titular.pagina.locator("[data-chave-recuperacao]");
      await rec.waitFor({ timeout: TRAVOU });
      confirmar(/\S{20,}/.test(await rec.textContent()), "a chave de recuperação nova");
      await titular.pagina.getByRole("button", { name: "Já guardei a chave" }).click();

      // sync from the same section: on (this computer holds the key), a round now, off again
      const bloco = titular.pagina.locator("section", { has: titular.pagina.getByRole("heading", { name: "Mesmos dados em todos os computadores" }) });
      await bloco.getByText("A sincronização está desligada neste computador.").waitFor({ timeout: TRAVOU });
      await bloco.getByRole("button", { name: "Ligar a sincronização" }).click();
      await titular.pagina.locator("#avisos").getByText(/^A sincronização está ligada neste computador/).waitFor({ timeout: TRAVOU });
      await bloco.getByRole("button", { name: "Sincronizar agora" }).click();
      await titular.pagina.locator("#avisos").getByText(/^Sincronizado/).waitFor({ timeout: TRAVOU });
      await bloco.getByText(/^Última sincronização: \d\d\/\d\d\/\d{4} às \d\d:\d\d$/).waitFor();
      const estado = await (await fetch(titular.tavik.url + "sinc/estado", { headers: { "X-Tavik": titular.tavik.segredo } })).json();
      iguais([estado.ligada, estado.pendentes, estado.erro], [true, 0, ""], "a volta feita pela página");
      await bloco.getByRole("button", { name: "Desligar neste computador" }).click();
      await bloco.getByText("A sincronização está desligada neste computador.").waitFor({ timeout: TRAVOU });
    },
    120_000,
  );
}
