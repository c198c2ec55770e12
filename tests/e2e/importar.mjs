// Patients from another system in Chromium against a real tavik: a ZIP through the settings
// section, the records in the program's data and after a restart, the undo; then a chart
// deleted with its future appointment and put back by "Desfazer".
import { spawnSync } from "node:child_process";

import { abrir, dadosDoPrograma, dataLocal, esperarQue, gravarDados, iniciarTavik, novaPagina, vigiar } from "./apoio.mjs";

const COMPUTADOR = { width: 1366, height: 768 };
const DIA = 86_400_000;
const dias = (n) => dataLocal(new Date(Date.now() + n * DIA));
const br = (iso) => iso.split("-").reverse().join("/");

// The export of the old system: patients in Windows-1252 with ";" under a title, and its agenda.
function zipExportado() {
  const py = String.raw`
import sys, zipfile, io
o = io.BytesIO()
with zipfile.ZipFile(o, 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('export/pacientes.csv', ('Clínica Sorriso, unidade Centro\r\nNome;CPF;Celular;Nascimento\r\n'
        'MARIA DAS DORES;529.982.247-25;(11) 98765-4321;03/04/1985\r\nPedro Álves;;11 91234-5678;\r\nAna Lima;;(21) 99999-0000;\r\n').encode('cp1252'))
    z.writestr('export/agenda.csv', 'Data;Hora;Paciente;Procedimento\r\n%s;14:30;Pedro Álves;Limpeza\r\n' % sys.argv[1])
    z.writestr('__MACOSX/export/._pacientes.csv', b'\x00\x05')
sys.stdout.buffer.write(o.getvalue())
`;
  const r = spawnSync("python3", ["-c", py, br(dias(10))]);
  if (r.status !== 0) throw new Error(String(r.stderr));
  return r.stdout;
}

// JSON with sorted keys: the same record whatever order its members were written in.
const canonico = (v) =>
  JSON.stringify(v, (_k, x) => (x && typeof x === "object" && !Array.isArray(x) ? Object.fromEntries(Object.entries(x).sort(([a], [b]) => a.localeCompare(b))) : x));

export function registrar(teste, { confirmar, iguais }) {
  teste("trazer pacientes de outro sistema, desfazer, e excluir um prontuário com desfazer", async () => {
    let tavik = await iniciarTavik();
    await gravarDados(tavik, [
      { k: "config", id: "equipe", v: { id: "equipe", lista: [{ id: "pr1", nome: "Helena Costa", trat: "Dra." }] } },
      { k: "patients", id: "p1", v: { id: "p1", nome: "Ana Lima" } },
    ]);
    let pagina = await novaPagina();
    const v = await vigiar(pagina);
    await abrir(pagina, tavik, COMPUTADOR);
    const noPrograma = (condicao, oque) => esperarQue(async () => condicao(await dadosDoPrograma(tavik)), `${oque} no programa`, 10_000);
    const avisos = () => pagina.locator("#avisos");

    await pagina.getByRole("button", { name: "Configurações" }).click();
    await pagina.locator("nav.secoes").getByRole("button", { name: "Trazer de outro sistema", exact: true }).click();
    await pagina.getByLabel("Escolha ou arraste aqui os arquivos exportados").setInputFiles({ name: "exportacao.zip", mimeType: "application/zip", buffer: zipExportado() });
    const plano = pagina.getByRole("list", { name: "O que vai entrar" });
    await plano.waitFor();
    iguais(await plano.locator("li").allInnerTexts(), ["2 pacientes novos", "1 cadastro completado", "0 já estão no Tavik", "1 consulta na agenda do arquivo"], "o plano");
    await pagina.getByLabel("Nome do sistema de onde vêm os dados").fill("Sistema Antigo");
    await pagina.getByRole("button", { name: "Trazer", exact: true }).click();
    await avisos().getByText("Trazido de Sistema Antigo: 2 pacientes novos, 1 cadastro completado e 1 consulta.").waitFor();

    const conferir = (d) => {
      const imp = d.config?.importacoes?.lista?.[0];
      const novos = Object.values(d.patients ?? {}).filter((p) => p.origem === "importacao" && p.imp === imp?.id);
      const ag = Object.values(d.appts ?? {}).find((a) => a.imp === imp?.id);
      return (
        imp && novos.map((p) => p.nome).sort().join("|") === "Maria das Dores|Pedro Álves" &&
        d.patients.p1?.tel === "(21) 99999-0000" && !d.patients.p1.registro &&
        ag?.date === dias(10) && ag.time === "14:30" && ag.hist?.[0]?.a === "Trazido de Sistema Antigo" && novos.every((p) => !p.registro)
      );
    };
    await noPrograma(conferir, "os pacientes, a consulta e a importação");

    // after a restart of the program and a reload everything is there
    await pagina.close();
    await tavik.parar();
    tavik = await iniciarTavik({}, { local: tavik.local, porta: tavik.porta });
    confirmar(conferir(await dadosDoPrograma(tavik)), "os dados depois de reiniciar");
    pagina = await novaPagina();
    const v2 = await vigiar(pagina);
    await abrir(pagina, tavik, COMPUTADOR);
    await pagina.getByRole("button", { name: "Configurações" }).click();
    await pagina.locator("nav.secoes").getByRole("button", { name: "Trazer de outro sistema", exact: true }).click();
    const linha = pagina.locator(".imp-historico li", { hasText: "Sistema Antigo · exportacao.zip: 2 novos, 1 completados, 1 consultas" });
    await linha.waitFor();

    // Pedro got an appointment of his own since (and has a past one): he stays on the undo
    const d0 = await dadosDoPrograma(tavik);
    const pedro = Object.values(d0.patients).find((p) => p.nome === "Pedro Álves");
    await gravarDados(tavik, [
      { k: "appts", id: "a8", v: { id: "a8", tipo: "consulta", pid: pedro.id, date: dias(-20), time: "09:00", dur: 30, status: "atendido", prof: "pr1" } },
      { k: "appts", id: "a9", v: { id: "a9", tipo: "consulta", pid: pedro.id, date: dias(5), time: "10:00", dur: 30, status: "agendado", prof: "pr1" } },
    ]);
    await pagina.reload();
    await pagina.getByRole("button", { name: "Configurações" }).click();
    await pagina.locator("nav.secoes").getByRole("button", { name: "Trazer de outro sistema", exact: true }).click();
    await linha.getByRole("button", { name: "Desfazer" }).click();
    await linha.getByRole("button", { name: "Desfazer" }).click();
    await avisos().getByText("Saíram 1 paciente e 1 consulta. Ficaram 1 paciente já em uso.").waitFor();
    await noPrograma(
      (d) =>
        !Object.values(d.patients).some((p) => p.nome === "Maria das Dores") && d.patients[pedro.id] && !("tel" in d.patients.p1) &&
        !Object.values(d.appts).some((a) => a.imp) && d.appts.a8 && d.appts.a9 && d.config.importacoes.lista.length === 0,
      "o desfazer",
    );

    // deleting Pedro's chart: the future appointment goes with it, the past one stays
    const antes = await dadosDoPrograma(tavik);
    await pagina.locator("nav.tabs").getByRole("tab", { name: "Prontuários", exact: true }).click();
    await pagina.getByRole("button", { name: /Pedro Álves/ }).click();
    await pagina.getByRole("button", { name: "Excluir prontuário" }).click();
    const confirma = pagina.getByRole("alert").filter({ hasText: "Excluir o prontuário de Pedro Álves?" });
    confirmar((await confirma.innerText()).includes(`${br(dias(5))} às 10:00`), "a consulta futura na confirmação");
    await confirma.getByRole("button", { name: "Excluir", exact: true }).click();
    await avisos().getByText("Prontuário de Pedro Álves excluído.").waitFor();
    await noPrograma(
      (d) =>
        !d.patients[pedro.id] && !d.appts.a9 && d.appts.a8 &&
        Object.values(d.acessos ?? {}).some((r) => r.ev?.some((e) => e.acao === "excluiu" && e.pid === pedro.id && e.o === "Pedro Álves")),
      "a exclusão",
    );
    await avisos().getByRole("button", { name: "Desfazer" }).click();
    await noPrograma(
      (d) => canonico(d.patients[pedro.id]) === canonico(antes.patients[pedro.id]) && canonico(d.appts.a9) === canonico(antes.appts.a9),
      "o prontuário de volta, igual",
    );

    // typing an imported patient again by hand finds the chart
    await pagina.locator("nav.tabs").getByRole("tab", { name: "Prontuários", exact: true }).click();
    await pagina.getByRole("button", { name: "Novo paciente" }).click();
    const folha = pagina.locator("#sheet.aberta");
    await folha.getByLabel("Nome completo").fill("pedro alves");
    await folha.getByLabel("Telefone (WhatsApp)").fill("(11) 91234-5678");
    await folha.getByRole("button", { name: "Cadastrar e abrir o prontuário" }).click();
    await folha.getByRole("alert").getByText("Já existe um cadastro de Pedro Álves com este telefone. Procure o nome na lista.").waitFor();
    await folha.getByRole("button", { name: "Abrir o prontuário", exact: true }).click();
    await pagina.getByRole("heading", { level: 1, name: "Pedro Álves" }).waitFor();
    iguais(Object.values((await dadosDoPrograma(tavik)).patients).filter((p) => p.nome.startsWith("Pedro")).length, 1, "um só Pedro");

    // the reception: no delete on a chart with anamnesis, the delete on one without clinical content
    await gravarDados(tavik, [{ k: "patients", id: "p1", v: { id: "p1", nome: "Ana Lima", anamnese: { alergias: "dipirona" } } }]);
    const recepcao = await novaPagina();
    await recepcao.route("**/conta/estado", (rota) =>
      rota.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ papel: "recepcao" }) }),
    );
    await abrir(recepcao, tavik, COMPUTADOR);
    const fichaNaRecepcao = async (nome) => {
      // the tab again leaves an open chart for the list
      await recepcao.locator("nav.tabs").getByRole("tab", { name: "Prontuários", exact: true }).click();
      await recepcao.locator(".pac-lista").getByRole("button", { name: new RegExp(nome) }).click();
      await recepcao.getByRole("heading", { level: 1, name: nome }).waitFor();
      await recepcao.getByRole("form", { name: "Dados do paciente" }).waitFor();
      return recepcao.getByRole("button", { name: "Excluir prontuário" }).count();
    };
    iguais(await fichaNaRecepcao("Ana Lima"), 0, "excluir na ficha com anamnese");
    iguais(await fichaNaRecepcao("Pedro Álves"), 1, "excluir na ficha sem conteúdo clínico");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
    iguais(v2.errosSemRotasQueFaltam(), [], "erros na página depois de reiniciar");
  });
}
