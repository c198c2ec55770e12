// Booking links for colleagues against a real tavik and tavik-nuvem: the page makes the link in
// the settings and publishes its sealed header and showcase; the colleague's side
// (tests/fakes/colega_agendar.py) opens them with the key of the link's address, books a slot,
// has a forged ticket refused by the service, books a slot the clinic took meanwhile, and
// cancels; the page's cycle turns each into the clinic's records.
import { spawnSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { carregada, dadosDoPrograma, entrarNaConta, esperarQue, fotos, gravarDados, iniciarNuvem, iniciarTavik, novaPagina, pastaNova, segredoDaPasta, vigiar, TRAVOU } from "./apoio.mjs";

const COLEGA = join(dirname(fileURLToPath(import.meta.url)), "..", "fakes", "colega_agendar.py");

export function registrar(teste, { confirmar, iguais }) {
  teste("link de agendamento: o colega marca, desmarca e não passa com bilhete forjado", async () => {
    const foto = fotos("agendar");
    const nuvem = await iniciarNuvem();
    const conta = nuvem.criarConta("consultorio@lima.com.br", "Consultório Lima", "sorriso-2026!");
    await nuvem.iniciar();
    const tavik = await iniciarTavik({ TAVIK_NUVEM: nuvem.url });
    await entrarNaConta(tavik, tavik.segredo, "consultorio@lima.com.br", "sorriso-2026!");
    const segredo = segredoDaPasta(tavik, conta);
    await gravarDados({ ...tavik, segredo }, [
      { k: "config", id: "equipe", v: { id: "equipe", lista: [{ id: "pr1", nome: "Júlia Prado", trat: "Dra.", cor: "#1F5FA6" }] } },
      { k: "config", id: "perfil", v: { id: "perfil", clinica: "Consultório Lima", cidade: "Recife - PE", tel: "(81) 3333-4444" } },
    ]);
    const pasta = pastaNova("agendar-colega");
    const colega = (...args) => spawnSync("/usr/bin/python3", [COLEGA, ...args], { encoding: "utf8" });
    const arquivo = (nome, v) => {
      const f = join(pasta, nome);
      writeFileSync(f, JSON.stringify(v));
      return f;
    };

    const pagina = await novaPagina();
    const v = await vigiar(pagina);
    await pagina.setViewportSize({ width: 1366, height: 900 });
    await pagina.goto(`${tavik.url}#k=${segredo}`);
    await carregada(pagina);
    await pagina.getByRole("button", { name: "Configurações" }).click();
    await pagina.getByRole("button", { name: "Link de agendamento para colegas" }).click();
    const secao = pagina.locator("section.secao");
    await secao.getByRole("button", { name: "Criar link" }).click();
    const endereco = secao.getByLabel("Endereço do link de Dra. Júlia Prado");
    await endereco.waitFor({ timeout: TRAVOU });
    const link = await endereco.inputValue();
    confirmar(new RegExp(`^${nuvem.url}/a/[A-Za-z0-9_-]{22}#[A-Za-z0-9_-]{43}$`).test(link), `o endereço do link: ${link}`);
    await foto(pagina, "link-computador");

    // the forced cycle publishes the header and the showcase; the colleague opens both
    let aberto;
    await esperarQue(async () => {
      const r = colega("ler", link);
      if (r.status !== 0) return false;
      aberto = JSON.parse(r.stdout);
      return (aberto.vitrine?.horarios ?? []).length >= 3;
    }, "a vitrine publicada", 30_000);
    iguais(aberto.cabecalho.profissional, "Dra. Júlia Prado", "o profissional no cabeçalho");
    iguais(aberto.cabecalho.clinica.nome, "Consultório Lima", "a clínica no cabeçalho");
    iguais(aberto.vitrine.dur, 60, "a duração na vitrine");
    // the service keeps only sealed texts
    const guardado = spawnSync("sqlite3", [join(nuvem.dados, "nuvem.db"), "SELECT cabecalho || vitrine FROM ag_links"], { encoding: "utf8" }).stdout;
    const [h1, h2, h3] = aberto.vitrine.horarios;
    confirmar(guardado.length > 100 && !guardado.includes(h1.ini) && !guardado.includes("Júlia"), "o serviço guarda só o selado");

    // a booking of the first slot; a forged ticket on the second is refused by the service
    const caso = (nome) => arquivo(`${nome}.json`, { paciente: { nome, tel: "(81) 98888-1111" }, colega: { nome: "Dra. Rita Melo", tel: "(81) 97777-2222" }, motivo: "Canal", caso: { dente: "36" } });
    const marcou = colega("agendar", link, "--json", caso("Otávio Reis"), "--ini", h1.ini);
    iguais(marcou.status, 0, `o colega marca (${marcou.stdout}${marcou.stderr})`);
    const { gestao } = JSON.parse(marcou.stdout);
    const forjado = colega("agendar", link, "--json", caso("Forjado Silva"), "--ini", h2.ini, "--bilhete", "AAAAAAAAAAAAAAAAAAAAAA");
    iguais(forjado.status, 3, "o bilhete forjado");
    iguais(JSON.parse(forjado.stdout).status, 409, "a recusa do serviço");
    const replay = colega("agendar", link, "--json", caso("Outro Paciente"), "--ini", h1.ini);
    iguais(JSON.parse(replay.stdout).status, 409, "o mesmo bilhete de novo");

    // the clinic takes the third slot meanwhile; the colleague books it anyway
    const [data3, hora3] = h3.ini.split("T");
    await gravarDados({ ...tavik, segredo }, [
      { k: "appts", id: "c-tomada", v: { id: "c-tomada", tipo: "consulta", date: data3, time: hora3, dur: 60, status: "agendado", prof: "pr1" } },
    ]);
    const tarde = colega("agendar", link, "--json", caso("Lúcia Prado"), "--ini", h3.ini);
    iguais(tarde.status, 0, `o colega marca o horário tomado (${tarde.stdout}${tarde.stderr})`);

    // the next cycle (9 s after the page starts) imports both and deletes the requests
    await pagina.reload();
    await carregada(pagina);
    const consultas = async () => Object.values((await dadosDoPrograma(tavik, segredo)).appts ?? {}).filter((a) => a.origem === "link");
    await esperarQue(async () => (await consultas()).length === 2, "as duas consultas do link", 40_000);
    const [a1, a3] = [h1, h3].map((h) => (consultas().then((l) => l.find((a) => `${a.date}T${a.time}` === h.ini))));
    const c1 = await a1, c3 = await a3;
    confirmar(/^ag[A-Za-z0-9_-]{22}$/.test(c1.id), `o id da consulta: ${c1.id}`);
    iguais(c1.pid, `pAg${c1.id.slice(2)}`, "o paciente da consulta");
    confirmar(c1.hist[0].a.startsWith("Marcado pelo link de agendamento por Dra. Rita Melo ((81) 97777-2222), protocolo "), c1.hist[0].a);
    iguais(c1.linkConflito, undefined, "sem conflito");
    iguais(c3.linkConflito, "ocupado", "o horário tomado");
    confirmar(c3.hist[0].a.endsWith(". Conflito: o horário já estava ocupado ou fora do horário do link"), c3.hist[0].a);
    const pacientes = (await dadosDoPrograma(tavik, segredo)).patients;
    iguais(pacientes[c1.pid].nome, "Otávio Reis", "o paciente novo");
    iguais(Object.values(pacientes).some((p) => p.nome === "Forjado Silva"), false, "nada do bilhete forjado");
    await pagina.getByRole("tab", { name: "Início" }).click();
    await pagina.locator("section.agendados-link").getByText("Agendado pelo link: Otávio Reis", { exact: false }).waitFor({ timeout: TRAVOU });
    await pagina.locator("section.agendados-link").getByText("Conflito no link: Lúcia Prado", { exact: false }).waitFor();
    await foto(pagina, "inicio-computador");
    await esperarQue(async () => spawnSync("sqlite3", [join(nuvem.dados, "nuvem.db"), "SELECT count(*) FROM ag_envios"], { encoding: "utf8" }).stdout.trim() === "0", "os pedidos apagados do serviço");

    // the colleague cancels through the management id of the booking
    const cancelou = colega("cancelar", link, "--json", caso("Otávio Reis"), "--gestao", JSON.stringify(gestao));
    iguais(cancelou.status, 0, `o colega desmarca (${cancelou.stdout}${cancelou.stderr})`);
    await pagina.reload();
    await carregada(pagina);
    await esperarQue(async () => (await dadosDoPrograma(tavik, segredo)).appts[c1.id].status === "desm_pac", "a consulta desmarcada", 40_000);
    const desm = (await dadosDoPrograma(tavik, segredo)).appts[c1.id];
    iguais(desm.hist.at(-1).a.replace(/, fora do prazo de \d+ h$/, ""), "Desmarcada pelo colega (Dra. Rita Melo) pelo link", "o texto da desmarcação");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
  });
}
