// The page's talk with the real program: the queue of edits survives the program stopping, the
// change poll never overwrites an edit still queued, a reload without the address fragment keeps
// working, two accounts on one computer keep their queues apart, and a window with the secret of
// another session (opened so, or left open while the program restarted) is told to open the Tavik
// from its shortcut.
import {
  carregada,
  dadosDoPrograma,
  entrarNaConta,
  esperarNaPagina,
  esperarQue,
  gravarDados,
  iniciarNuvem,
  iniciarTavik,
  novaPagina,
  segredoDaPasta,
  vigiar,
  TRAVOU,
} from "./apoio.mjs";

/** Local storage of the page's origin, as JSON where it is JSON. */
const armazem = (pagina) =>
  pagina.evaluate(() =>
    Object.fromEntries(
      Object.keys(localStorage).map((k) => {
        try {
          return [k, JSON.parse(localStorage.getItem(k))];
        } catch {
          return [k, localStorage.getItem(k)];
        }
      }),
    ),
  );

async function abrirPaciente(pagina, nome) {
  await pagina.locator("nav.tabs").getByRole("tab", { name: "Prontuários" }).click();
  await pagina.getByRole("searchbox").fill(nome);
  await pagina.keyboard.press("Enter");
  await pagina.getByRole("heading", { level: 1, name: nome }).waitFor();
}

/** Types into a field of the chart and leaves it, so that the page may redraw. */
async function preencher(pagina, rotulo, valor) {
  await pagina.getByLabel(rotulo, { exact: true }).fill(valor);
  await pagina.evaluate(() => document.activeElement?.blur());
}

const campo = (pagina, rotulo) => pagina.getByLabel(rotulo, { exact: true }).inputValue();

export function registrar(teste, { confirmar, iguais }) {
  teste("uma edição feita com o programa parado fica na fila do navegador e é juntada quando ele volta", async () => {
    const original = { id: "p1", nome: "Marta Ribeiro", tel: "(11) 90000-0001" };
    let tavik = await iniciarTavik();
    await gravarDados(tavik, [{ k: "patients", id: "p1", v: original }]);
    const velha = await novaPagina();
    const v = await vigiar(velha);
    await velha.goto(tavik.janela);
    await carregada(velha);
    await abrirPaciente(velha, "Marta Ribeiro");

    await tavik.parar();
    await preencher(velha, "Telefone (WhatsApp)", "(11) 98888-7777");
    await esperarQue(async () => (await armazem(velha))["tavik-fila"]?.["patients/p1"]?.v?.tel === "(11) 98888-7777", "a edição na fila do navegador");
    // the window notices the program is gone (focus makes it look at once)
    await velha.evaluate(() => dispatchEvent(new Event("focus")));
    await velha.getByRole("heading", { name: "O Tavik foi fechado" }).waitFor({ timeout: TRAVOU });

    // the program starts again on the same data; before the edit arrives, another window changes
    // the same patient's e-mail from the same starting value
    tavik = await iniciarTavik({}, { local: tavik.local, porta: tavik.porta });
    await gravarDados(tavik, [{ k: "patients", id: "p1", v0: original, v: { ...original, email: "marta@exemplo.com" } }]);
    // the window the program opens when it starts
    const nova = await novaPagina();
    const v2 = await vigiar(nova);
    await nova.goto(tavik.janela);
    await carregada(nova);
    await esperarQue(async () => {
      const p = (await dadosDoPrograma(tavik)).patients?.p1;
      return p?.tel === "(11) 98888-7777" && p?.email === "marta@exemplo.com";
    }, "a edição juntada com a outra no programa");
    await abrirPaciente(nova, "Marta Ribeiro");
    iguais([await campo(nova, "Telefone (WhatsApp)"), await campo(nova, "E-mail")], ["(11) 98888-7777", "marta@exemplo.com"], "a ficha na janela nova");

    // the old window, refused by the new session, does not put the sent edit back into the queue,
    // not even at its next try
    await esperarNaPagina(velha, 6000);
    iguais((await armazem(nova))["tavik-fila"], undefined, "a fila do navegador depois do envio");
    iguais(v2.errosSemRotasQueFaltam(), [], "erros na página nova");
    confirmar(v.erros.every((e) => !e.startsWith("erro:")), `erros de script na página velha: ${v.erros}`);
  });

  teste("uma janela que ficou aberta enquanto o programa reiniciava mostra a janela de sessão ao gravar, sem prometer tentar de novo", async () => {
    const original = { id: "p1", nome: "Sara Moura", tel: "(11) 90000-0003" };
    let tavik = await iniciarTavik();
    await gravarDados(tavik, [{ k: "patients", id: "p1", v: original }]);
    const velha = await novaPagina();
    const v = await vigiar(velha);
    await velha.goto(tavik.janela);
    await carregada(velha);
    await abrirPaciente(velha, "Sara Moura");

    // the program starts again on the same port and data before the window notices it was gone:
    // it renewed the session secret, so this window's is refused from now on
    await tavik.parar();
    tavik = await iniciarTavik({}, { local: tavik.local, porta: tavik.porta });
    const envios = [];
    velha.on("request", (q) => new URL(q.url()).pathname === "/dados/mudar" && envios.push(q.url()));
    await preencher(velha, "Telefone (WhatsApp)", "(11) 97777-2222");
    await velha.getByRole("heading", { name: "Abra o Tavik pelo atalho" }).waitFor({ timeout: TRAVOU });
    iguais(await velha.locator("nav.tabs").isVisible(), false, "a barra de navegação");

    // longer than the wait between two tries of a failed send: nothing goes again, nothing promises to
    await esperarNaPagina(velha, 6000);
    iguais(envios.length, 1, "envios da janela recusada");
    iguais(await velha.locator("#avisos").getByText("tentando de novo", { exact: false }).count(), 0, "aviso de nova tentativa");
    // the edit stays in this browser's queue; the program's data is untouched
    iguais((await armazem(velha))["tavik-fila"]?.["patients/p1"]?.v?.tel, "(11) 97777-2222", "a edição na fila do navegador");
    iguais((await dadosDoPrograma(tavik)).patients?.p1?.tel, original.tel, "o telefone no programa");
    confirmar(v.erros.every((e) => !e.startsWith("erro:")), `erros de script na janela: ${v.erros}`);
  });

  teste("a mudança de fora não passa por cima de um registro que ainda está na fila", async () => {
    const original = { id: "p1", nome: "Joana Prado", tel: "(11) 90000-0002" };
    const tavik = await iniciarTavik();
    await gravarDados(tavik, [{ k: "patients", id: "p1", v: original }]);
    const pagina = await novaPagina();
    const v = await vigiar(pagina);
    // sync is off in this program: the page is told that it is on, which is what makes it poll
    // "/dados/mudancas"
    await pagina.route("**/rede/estado", (r) => r.fulfill({ json: { papel: "", sinc: true } }));
    // the edit cannot reach the program for now
    let cortado = true;
    await pagina.route("**/dados/mudar", (r) => (cortado ? r.abort("connectionrefused") : r.continue()));
    const polls = [];
    pagina.on("response", (r) => r.url().includes("/dados/mudancas") && polls.push(Date.now()));
    await pagina.goto(tavik.janela);
    await carregada(pagina);
    await abrirPaciente(pagina, "Joana Prado");
    await preencher(pagina, "Telefone (WhatsApp)", "(11) 97777-0000");
    await esperarQue(async () => (await armazem(pagina))["tavik-fila"]?.["patients/p1"], "a edição na fila");

    // meanwhile the same patient changes elsewhere: another phone and an e-mail
    await gravarDados(tavik, [{ k: "patients", id: "p1", v0: original, v: { ...original, tel: "(11) 95555-1111", email: "joana@exemplo.com" } }]);
    const depois = Date.now();
    await esperarQue(() => polls.filter((t) => t > depois).length >= 3, "três voltas da leitura de mudanças", 15_000);
    iguais([await campo(pagina, "Telefone (WhatsApp)"), await campo(pagina, "E-mail")], ["(11) 97777-0000", ""], "a ficha com a edição na fila");
    iguais((await armazem(pagina))["tavik-fila"]["patients/p1"].v.tel, "(11) 97777-0000", "a fila");

    // the program answers again: the edit goes and comes back merged, the page's phone standing
    cortado = false;
    await esperarQue(async () => {
      const p = (await dadosDoPrograma(tavik)).patients?.p1;
      return p?.tel === "(11) 97777-0000" && p?.email === "joana@exemplo.com";
    }, "o registro juntado no programa");
    await esperarQue(async () => (await campo(pagina, "E-mail")) === "joana@exemplo.com", "a ficha com o registro juntado");
    iguais(await campo(pagina, "Telefone (WhatsApp)"), "(11) 97777-0000", "o telefone da página");
    iguais((await armazem(pagina))["tavik-fila"], undefined, "a fila depois do envio");
    iguais(v.errosSemRotasQueFaltam().filter((e) => !e.includes("ERR_CONNECTION_REFUSED")), [], "erros na página");
  });

  teste("a página recarregada sem o segredo no endereço continua falando com o programa", async () => {
    const tavik = await iniciarTavik();
    await gravarDados(tavik, [{ k: "patients", id: "p1", v: { id: "p1", nome: "Olga Teixeira" } }]);
    const pagina = await novaPagina();
    const v = await vigiar(pagina);
    await pagina.goto(tavik.janela);
    await carregada(pagina);
    await pagina.goto(tavik.url);
    await carregada(pagina);
    await abrirPaciente(pagina, "Olga Teixeira");
    await preencher(pagina, "Telefone (WhatsApp)", "(21) 96666-5555");
    await esperarQue(async () => (await dadosDoPrograma(tavik)).patients?.p1?.tel === "(21) 96666-5555", "a edição no programa");
    iguais(await pagina.getByRole("heading", { name: "Abra o Tavik pelo atalho" }).count(), 0, "a janela de sessão");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
  });

  teste("uma janela com o segredo de outra sessão manda abrir o Tavik pelo atalho e não lê os dados", async () => {
    const tavik = await iniciarTavik();
    await gravarDados(tavik, [{ k: "patients", id: "p1", v: { id: "p1", nome: "Paula Lins" } }]);
    const pagina = await novaPagina();
    const dados = [];
    pagina.on("request", (q) => new URL(q.url()).pathname.startsWith("/dados") && dados.push(q.url()));
    await pagina.goto(`${tavik.url}#k=${"0".repeat(64)}`);
    await pagina.getByRole("heading", { name: "Abra o Tavik pelo atalho" }).waitFor();
    await pagina.getByText(/só aparecem na janela que o próprio Tavik abre/).waitFor();
    iguais(await pagina.locator("nav.tabs").isVisible(), false, "a barra de navegação");
    iguais(dados, [], "pedidos dos dados");
  });

  teste("duas contas no mesmo computador mantêm as filas separadas", async () => {
    const nuvem = await iniciarNuvem();
    const ana = nuvem.criarConta("ana@exemplo.com", "Clínica Ana", "senha-da-ana-1");
    const bia = nuvem.criarConta("bia@exemplo.com", "Clínica Bia", "senha-da-bia-1");
    await nuvem.iniciar();
    const tavik = await iniciarTavik({ TAVIK_NUVEM: nuvem.url });
    iguais((await entrarNaConta(tavik, tavik.segredo, "ana@exemplo.com", "senha-da-ana-1")).abrir, "janela", "a primeira entrada");
    // the account's folder opened in place, with a session secret of its own
    await esperarQue(async () => {
      try {
        return (await dadosDoPrograma(tavik, segredoDaPasta(tavik, ana))) !== undefined;
      } catch {
        return false;
      }
    }, "a pasta da conta aberta");
    const daAna = { ...tavik, segredo: segredoDaPasta(tavik, ana) };
    await gravarDados(daAna, [{ k: "patients", id: "p1", v: { id: "p1", nome: "Rui Antunes" } }]);

    const janelaDaAna = await novaPagina();
    await janelaDaAna.route("**/dados/mudar", (r) => r.abort("connectionrefused"));
    let tentativasDaAna = 0;
    janelaDaAna.on("request", (q) => new URL(q.url()).pathname === "/dados/mudar" && tentativasDaAna++);
    await janelaDaAna.goto(`${tavik.url}#k=${daAna.segredo}`);
    await carregada(janelaDaAna);
    await abrirPaciente(janelaDaAna, "Rui Antunes");
    await preencher(janelaDaAna, "Telefone (WhatsApp)", "(31) 94444-3333");
    await esperarQue(async () => {
      const a = await armazem(janelaDaAna);
      return a["tavik-pasta"] === ana && a["tavik-fila"]?.["patients/p1"]?.v?.tel === "(31) 94444-3333";
    }, "a edição na fila da conta da Ana");

    // Bia signs in on this computer: the program restarts into her folder
    iguais((await entrarNaConta(tavik, daAna.segredo, "bia@exemplo.com", "senha-da-bia-1")).abrir, "reiniciar", "a entrada da outra conta");
    await tavik.esperarInicio(2);
    const daBia = segredoDaPasta(tavik, bia);
    const janelaDaBia = await novaPagina();
    await janelaDaBia.goto(`${tavik.url}#k=${daBia}`);
    await carregada(janelaDaBia);
    // Ana's window keeps trying while the program has Bia's folder open: one more try, with
    // whatever it writes, comes before the look
    const tentadas = tentativasDaAna;
    await esperarQue(() => tentativasDaAna > tentadas, "outra tentativa da janela da Ana");
    const armazemDaBia = await armazem(janelaDaBia);
    iguais(armazemDaBia["tavik-pasta"], bia, "a dona do armazém");
    iguais(armazemDaBia["tavik-fila"], undefined, "a fila da conta da Bia");
    iguais(armazemDaBia[`tavik-fila@${ana}`]?.["patients/p1"]?.v?.tel, "(31) 94444-3333", "a fila da Ana guardada à parte");
    iguais((await dadosDoPrograma(tavik, daBia)).patients ?? {}, {}, "os pacientes da conta da Bia");

    // back in Ana's account the edit is sent
    iguais((await entrarNaConta(tavik, daBia, "ana@exemplo.com", "senha-da-ana-1")).abrir, "reiniciar", "a volta da Ana");
    await janelaDaAna.close();
    await janelaDaBia.close();
    await tavik.esperarInicio(3);
    const janela = await novaPagina();
    await janela.goto(`${tavik.url}#k=${segredoDaPasta(tavik, ana)}`);
    await carregada(janela);
    await esperarQue(
      async () => (await dadosDoPrograma(tavik, segredoDaPasta(tavik, ana))).patients?.p1?.tel === "(31) 94444-3333",
      "a edição da Ana no programa",
    );
    await esperarQue(async () => {
      const a = await armazem(janela);
      return a["tavik-fila"] === undefined && a[`tavik-fila@${ana}`] === undefined;
    }, "as filas vazias depois do envio");
  }, 150_000);
}
