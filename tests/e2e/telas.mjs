// The daily screens against a real tavik, used as a new clinic would: the first steps, a
// patient, the odontogram and the plan, an appointment repeated every week and dragged to
// another hour, all found again after the program is stopped and started on the same data.
// Then a large clinic: the search and the week view are timed in Chromium. Screenshots of each
// screen go to artefatos/.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { gerarDados } from "../../tools/clinica/gerar.mjs";
import {
  abrir,
  CELULAR,
  carregada,
  dadosDoPrograma,
  dataLocal,
  esperarQue,
  fotos,
  iniciarTavik,
  novaPagina,
  pastaNova,
  vigiar,
} from "./apoio.mjs";

const COMPUTADOR = { width: 1366, height: 768 };

/** The Monday of next week, as the page's local dates read it. */
function segundaQueVem() {
  const d = new Date();
  d.setDate(d.getDate() + (((8 - d.getDay()) % 7) || 7));
  return dataLocal(d);
}


const aba = (pagina, nome) => pagina.locator("nav.tabs").getByRole("tab", { name: nome }).click();
const folha = (pagina) => pagina.locator("#sheet.aberta");

const esperarNoPrograma = (tavik, condicao, oque) =>
  esperarQue(async () => condicao(await dadosDoPrograma(tavik)), `${oque} no programa`, 10_000);

export function registrar(teste, { confirmar, iguais }) {
  teste(
    "uma clínica nova cadastra, agenda, remarca arrastando e marca o prontuário; tudo volta depois de reiniciar o tavik",
    async () => {
      const foto = fotos("uso");
      let tavik = await iniciarTavik();
      let pagina = await novaPagina();
      const v = await vigiar(pagina);
      await abrir(pagina, tavik, COMPUTADOR);
      await pagina.getByRole("heading", { name: "Primeiros passos" }).waitFor();
      await foto(pagina, "inicio-novo-computador");

      // first steps: who works here and the working hours
      await pagina.locator(".passos li", { hasText: "Cadastre quem atende" }).getByRole("button").click();
      await pagina.getByRole("button", { name: "Adicionar profissional" }).click();
      await pagina.locator(".profissionais").getByLabel("Nome completo").fill("Dra. Helena Costa");
      await pagina.locator(".profissionais").getByLabel("CRO").fill("CRO-SP 40123");
      await foto(pagina, "config-profissionais-computador");
      await aba(pagina, "Início");
      await pagina.locator(".passos li", { hasText: "Diga o horário de atendimento" }).getByRole("button").click();
      await pagina.getByLabel("Começa às").fill("08:00");
      await pagina.getByLabel("Termina às").fill("17:00");
      await foto(pagina, "config-agenda-computador");

      // a patient
      await aba(pagina, "Prontuários");
      await pagina.getByRole("button", { name: "Novo paciente" }).click();
      await folha(pagina).getByLabel("Nome completo").fill("Carlos Eduardo Brandão");
      await folha(pagina).getByLabel("Telefone (WhatsApp)").fill("(11) 98765-4321");
      await folha(pagina).getByLabel("Data de nascimento").fill("1980-05-17");
      await folha(pagina).getByRole("button", { name: "Cadastrar e abrir o prontuário" }).click();
      await pagina.getByRole("heading", { level: 1, name: "Carlos Eduardo Brandão" }).waitFor();
      await pagina.getByRole("tab", { name: "Anamnese" }).click();
      await pagina.getByLabel("Alergias").fill("Dipirona");
      await pagina.getByLabel("Usa anticoagulante").check();
      await pagina.locator(".alertas").getByText("Alergia: Dipirona").waitFor();

      // two surfaces of the tooth chart
      await pagina.getByRole("tab", { name: "Odontograma" }).click();
      await pagina.locator('path[data-dente="16"][data-lado="centro"]').click();
      await pagina.getByRole("radio", { name: "Restauração", exact: true }).click();
      await pagina.locator('path[data-dente="26"][data-lado="dir"]').click();
      await pagina.getByRole("button", { name: /^Dente 16: Cárie em Oclusal/ }).waitFor();
      await pagina.getByRole("button", { name: /^Dente 26: Restauração em Distal/ }).waitFor();
      await foto(pagina, "ficha-odontograma-computador");

      // the plan, with prices in reais
      await pagina.getByRole("tab", { name: "Plano" }).click();
      const novoItem = pagina.getByRole("form", { name: "Incluir procedimento no plano" });
      for (const [proc, dente, valor] of [["Restauração", "16", "250"], ["Tratamento endodôntico", "26", "1.200,50"]]) {
        await novoItem.getByLabel("Procedimento").fill(proc);
        await novoItem.getByLabel("Dente").fill(dente);
        await novoItem.getByLabel("Valor (R$)").fill(valor);
        await novoItem.getByRole("button", { name: "Incluir" }).click();
      }
      await pagina.getByLabel("Situação de Restauração").selectOption("aprovado");
      const totais = pagina.getByLabel("Totais do plano");
      await totais.getByText("R$ 1.450,50").waitFor();
      await totais.getByText("R$ 250,00").first().waitFor();
      await foto(pagina, "ficha-plano-computador");

      // an appointment next Monday, every week for four weeks
      const segunda = segundaQueVem();
      await aba(pagina, "Agenda");
      await pagina.getByRole("button", { name: "Nova consulta" }).click();
      await folha(pagina).getByLabel("Paciente").fill("brand");
      await folha(pagina).getByRole("button", { name: /Carlos Eduardo Brandão/ }).waitFor();
      await pagina.keyboard.press("Enter");
      await folha(pagina).locator(".escolhido").getByText("Carlos Eduardo Brandão").waitFor();
      await folha(pagina).getByLabel("Data").fill(segunda);
      await folha(pagina).getByLabel("Hora").fill("09:00");
      await folha(pagina).getByLabel("Procedimento").selectOption("Avaliação");
      await folha(pagina).getByLabel("Repetir").selectOption("semana");
      await folha(pagina).getByLabel("Quantas vezes").fill("4");
      await foto(pagina, "agenda-nova-consulta-computador");
      await folha(pagina).getByRole("button", { name: "Marcar consulta" }).click();
      await pagina.locator("#avisos").getByText(/Consulta marcada: 4 vezes/).waitFor();

      // the week: drag it from 09:00 to 11:00
      await pagina.getByRole("radio", { name: "Semana" }).click();
      await pagina.getByLabel("Ir para a data").fill(segunda);
      const consulta = pagina.getByRole("button", { name: /^09:00 a 09:30, Carlos Eduardo Brandão/ });
      await consulta.evaluate((el) => el.scrollIntoView({ block: "center" }));
      const caixa = await consulta.boundingBox();
      await pagina.mouse.move(caixa.x + caixa.width / 2, caixa.y + 8);
      await pagina.mouse.down();
      for (let i = 1; i <= 8; i++) await pagina.mouse.move(caixa.x + caixa.width / 2, caixa.y + 8 + i * 18);
      await pagina.mouse.up();
      await pagina.getByRole("button", { name: /^11:00 a 11:30, Carlos Eduardo Brandão/ }).waitFor();
      await pagina.locator("#avisos").getByText(/remarcada para .* às 11:00/).waitFor();
      await foto(pagina, "agenda-semana-computador");
      await pagina.getByRole("radio", { name: "Dia" }).click();
      await foto(pagina, "agenda-dia-computador");

      // everything reached the program before it stops
      await esperarNoPrograma(
        tavik,
        (d) => {
          const p = Object.values(d.patients ?? {}).find((x) => x.nome === "Carlos Eduardo Brandão");
          const doCarlos = Object.values(d.appts ?? {}).filter((a) => a.pid === p?.id);
          return (
            p?.teeth?.["16"]?.faces?.["Cárie"]?.includes("O") &&
            p?.plano?.itens?.length === 2 &&
            doCarlos.length === 4 &&
            doCarlos.some((a) => a.date === segunda && a.time === "11:00")
          );
        },
        "o paciente, o plano e as consultas",
      );
      iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
      await pagina.close();

      await tavik.parar();
      tavik = await iniciarTavik({}, { local: tavik.local });
      pagina = await novaPagina();
      const v2 = await vigiar(pagina);
      await abrir(pagina, tavik, COMPUTADOR);
      await pagina.getByRole("heading", { name: "Primeiros passos" }).waitFor({ state: "detached" });
      await foto(pagina, "inicio-computador");

      await aba(pagina, "Agenda");
      await pagina.getByRole("radio", { name: "Semana" }).click();
      await pagina.getByLabel("Ir para a data").fill(segunda);
      const movida = pagina.getByRole("button", { name: /^11:00 a 11:30, Carlos Eduardo Brandão, Avaliação/ });
      // from the keyboard: a quarter of an hour later, and back
      await movida.focus();
      await pagina.keyboard.press("Alt+ArrowDown");
      await pagina.getByRole("button", { name: /^11:15 a 11:45, Carlos Eduardo Brandão/ }).waitFor();
      iguais(await pagina.evaluate(() => document.activeElement?.getAttribute("aria-label")?.slice(0, 13)), "11:15 a 11:45", "foco na consulta movida");
      await pagina.keyboard.press("Alt+ArrowUp");
      await movida.click();
      await folha(pagina).getByText(/Remarcado de .* às 09:00 para .* às 11:00/).waitFor();
      await folha(pagina).getByText("Repetida 4 vezes (toda semana)").waitFor();
      await foto(pagina, "agenda-consulta-computador");
      await pagina.keyboard.press("Escape");
      // the other weeks keep the 09:00
      for (let semana = 1; semana <= 3; semana++) {
        await pagina.getByRole("button", { name: "Próxima semana" }).click();
        await pagina.getByRole("button", { name: /^09:00 a 09:30, Carlos Eduardo Brandão/ }).waitFor();
      }

      await aba(pagina, "Prontuários");
      await pagina.getByRole("searchbox").fill("carlos brand");
      await foto(pagina, "pacientes-computador");
      await pagina.keyboard.press("Enter");
      await pagina.getByRole("heading", { level: 1, name: "Carlos Eduardo Brandão" }).waitFor();
      await pagina.getByRole("list", { name: "Alertas de saúde" }).getByText("Usa anticoagulante").waitFor();
      await foto(pagina, "ficha-dados-computador");
      await pagina.getByRole("tab", { name: "Odontograma" }).click();
      await pagina.getByRole("button", { name: /^Dente 16: Cárie em Oclusal/ }).click();
      iguais(await pagina.getByRole("button", { name: "Cárie na face Oclusal/incisal" }).getAttribute("aria-pressed"), "true", "cárie na oclusal do 16");
      await pagina.getByRole("button", { name: /^Dente 26: Restauração em Distal/ }).waitFor();
      await pagina.getByRole("tab", { name: "Plano" }).click();
      await pagina.getByLabel("Totais do plano").getByText("R$ 1.450,50").waitFor();
      iguais(await pagina.getByLabel("Situação de Restauração").inputValue(), "aprovado", "restauração aprovada");
      iguais(await pagina.getByLabel("Valor de Tratamento endodôntico").inputValue(), "1.200,50", "valor do tratamento");

      // the periodontal chart fills in from the keyboard, one digit a site
      await pagina.getByRole("tab", { name: "Periograma" }).click();
      await pagina.getByRole("button", { name: "Novo periograma" }).click();
      await pagina.keyboard.type("323435");
      iguais(await pagina.getByLabel("Profundidade, dente 17, sítio 3").inputValue(), "5", "sexto número no 17");
      await foto(pagina, "ficha-periograma-computador");
      await pagina.getByRole("tab", { name: "Linha do tempo" }).click();
      await pagina.getByText("Dente 16 › Cárie: (vazio) → O").waitFor();
      await pagina.getByText("Prontuário criado").waitFor();
      await foto(pagina, "ficha-linha-computador");

      // the same screens at phone width
      await pagina.setViewportSize(CELULAR);
      for (const tab of ["Dados", "Odontograma", "Plano", "Periograma"]) {
        await pagina.getByRole("tab", { name: tab }).click();
        await foto(pagina, `ficha-${tab.toLowerCase()}-celular`);
      }
      for (const [nome, titulo] of [["Prontuários", "pacientes"], ["Início", "inicio"], ["Agenda", "agenda"]]) {
        await aba(pagina, nome);
        await foto(pagina, `${titulo}-celular`);
      }
      await pagina.getByRole("radio", { name: "Semana" }).click();
      await foto(pagina, "agenda-semana-celular");
      iguais(v2.errosSemRotasQueFaltam(), [], "erros na página depois de reiniciar");
      const larguras = await pagina.evaluate(() => document.documentElement.scrollWidth);
      confirmar(larguras <= CELULAR.width, `a página passa da largura do celular: ${larguras}px`);
    },
    150_000,
  );

  teste("Ctrl+K abre o prontuário; a recepção não vê as partes clínicas nem os alertas de saúde", async () => {
    const tavik = await iniciarTavikComDados(gerarDados({ pacientes: 40, consultas: 200, hoje: dataLocal() }));
    const pagina = await novaPagina();
    const v = await vigiar(pagina);
    let papel = "titular";
    await pagina.route("**/conta/estado", (rota) =>
      rota.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ papel }) }),
    );
    await abrir(pagina, tavik, COMPUTADOR);
    const nome = Object.values((await dadosDoPrograma(tavik)).patients)[0].nome;
    await pagina.keyboard.press("Control+k");
    await folha(pagina).getByRole("searchbox").fill(nome);
    await folha(pagina).getByRole("button", { name: nome }).first().click();
    await pagina.getByRole("heading", { level: 1, name: nome }).waitFor();
    const abas = () => pagina.getByRole("tablist", { name: "Partes do prontuário" }).getByRole("tab").allTextContents();
    iguais(
      await abas(),
      ["Dados", "Anamnese", "Odontograma", "Plano", "Documentos", "Radiografias", "Tomografia", "Periograma", "Mídias", "Linha do tempo"],
      "abas do prontuário",
    );
    // the opening went into this device's access log
    await esperarNoPrograma(
      tavik,
      (d) => Object.values(d.acessos ?? {}).some((r) => r.ev?.some((e) => e.acao === "abriu" && e.nome === nome)),
      "o acesso ao prontuário",
    );

    papel = "recepcao";
    await pagina.reload();
    await carregada(pagina);
    await aba(pagina, "Prontuários");
    await pagina.getByRole("searchbox").fill(nome);
    await pagina.keyboard.press("Enter");
    await pagina.getByRole("heading", { level: 1, name: nome }).waitFor();
    iguais(await abas(), ["Dados", "Plano"], "abas da recepção");
    iguais(await pagina.getByRole("list", { name: "Alertas de saúde" }).count(), 0, "alertas para a recepção");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
  });

  teste(
    "com 20.000 pacientes e 100.000 consultas a busca responde a cada tecla e a semana abre sem travar",
    async () => {
      const tavik = await iniciarTavikComDados(gerarDados({ pacientes: 20000, consultas: 100000, hoje: dataLocal() }));
      const pagina = await novaPagina();
      const v = await vigiar(pagina);
      await abrir(pagina, tavik, COMPUTADOR);
      const tempos = await medir(pagina);
      console.log(`    busca, ms por tecla (“maria sil”, apagando primeiro): ${tempos.teclas.map((t) => t.toFixed(1)).join(" ")}`);
      console.log(`    primeira lista (índice de 20.000): ${tempos.lista.toFixed(1)} ms; agenda do dia (índice de 100.000): ${tempos.agenda.toFixed(1)} ms`);
      console.log(`    semana de um profissional, ms: ${tempos.semanas.map((t) => t.toFixed(1)).join(" ")}`);
      // the week of the first professional, with the Google busy times of the next days
      await pagina.getByRole("button", { name: "Hoje" }).click();
      await pagina.locator(".ag-google").first().waitFor();
      await fotos("uso")(pagina, "agenda-semana-clinica-grande-computador");
      confirmar(tempos.achados > 0, "a busca não achou ninguém");
      confirmar(tempos.consultasNaSemana > 20, `só ${tempos.consultasNaSemana} consultas na semana`);
      iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
    },
    150_000,
  );
}

/** A tavik whose data folder already holds the given "dados.json". */
export async function iniciarTavikComDados(json) {
  const local = pastaNova("tavik-e2e");
  mkdirSync(join(local, "Tavik"), { mode: 0o700 });
  writeFileSync(join(local, "Tavik", "dados.json"), json, { mode: 0o600 });
  return iniciarTavik({}, { local });
}

/**
 * Types names into the patient search one key at a time and opens weeks of the agenda, timing
 * each in the page: from the event to the new screen laid out. `passos` are the weeks walked
 * from the first one (+1 next, -1 back).
 */
export function medir(pagina, { textos = ["maria sil"], passos = [1, 1, -1, -1, -1] } = {}) {
  return pagina.evaluate(
    async ({ textos, passos }) => {
      const quadro = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r)));
      const cronometrar = (f) => {
        const t0 = performance.now();
        f();
        void document.body.offsetHeight;
        return performance.now() - t0;
      };
      const clicar = (seletor) => cronometrar(() => document.querySelector(seletor).click());
      const lista = clicar('nav.tabs [data-aba="pacientes"]');
      await quadro();
      const campo = document.querySelector('[data-campo="pac-busca"]');
      const teclas = [];
      let achados = 0;
      for (const texto of textos) {
        for (let i = 0; i <= texto.length; i++) {
          teclas.push(
            cronometrar(() => {
              campo.value = texto.slice(0, i);
              campo.dispatchEvent(new Event("input", { bubbles: true }));
            }),
          );
          await quadro();
        }
        achados += document.querySelectorAll("#pac-resultados li").length;
      }
      const agenda = clicar('nav.tabs [data-aba="agenda"]');
      await quadro();
      const prof = document.querySelector('[data-campo="ag-prof"]');
      prof.value = "pr1";
      prof.dispatchEvent(new Event("input", { bubbles: true }));
      await quadro();
      const semanas = [clicar('[data-act="ag-modo"][data-modo="semana"]')];
      await quadro();
      const consultasNaSemana = document.querySelectorAll(".ag-item").length;
      for (const n of passos) {
        semanas.push(clicar(`[data-act="ag-passo"][data-n="${n}"]`));
        await quadro();
      }
      return { lista, teclas, achados, agenda, semanas, consultasNaSemana };
    },
    { textos, passos },
  );
}
