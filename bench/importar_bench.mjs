// Importing a large export in Chromium against the real tavik loaded with a large clinic (20,000
// patients): a 50,000-row Windows-1252 CSV made from the clinic's own names (a third of the rows
// are patients already registered, the rest new people) taken from its bytes to the import plan
// on the screen (decode, read, map, match), as a ratio against JSON.parse of a JSON text of the
// same byte size in the same page. The time until the program has the saved records is printed
// apart.
//
//   TAVIK_BIN=build/tavik node bench/importar_bench.mjs
import { carregada, dadosDoPrograma, dataLocal, esperarQue, fecharNavegador, limparTudo, novaPagina } from "../tests/e2e/apoio.mjs";
import { iniciarTavikComDados } from "../tests/e2e/telas.mjs";
import { gerarDados } from "../tools/clinica/gerar.mjs";
import { ATE, naTabela } from "./bancada.mjs";

const META = 5;
const VEZES = 5;
const LINHAS = 50_000;

const json = gerarDados({ hoje: dataLocal() });
const pacientes = Object.values(JSON.parse(json).dados.patients);

// The export: a title line, then the header; registered patients with their CPF, new people made
// by crossing first names and surnames of the clinic with a number of their own.
function csvExportado() {
  const primeiros = [...new Set(pacientes.map((p) => p.nome.split(" ")[0]))];
  const ultimos = [...new Set(pacientes.map((p) => p.nome.split(" ").at(-1)))];
  const linhas = ["Relatório de pacientes, todos", "Código;Nome do paciente;CPF;Celular;Data de nascimento;E-mail;Cidade;Observações"];
  for (let i = 0; i < LINHAS; i++) {
    const p = pacientes[i % pacientes.length];
    const conhecido = i % 3 === 0;
    const nome = conhecido ? p.nome : `${primeiros[i % primeiros.length]} ${ultimos[(i * 7) % ultimos.length]} ${ultimos[(i * 13) % ultimos.length]} ${i}`;
    const dia = String(1 + (i % 28)).padStart(2, "0");
    linhas.push([i + 1, nome, conhecido ? (p.cpf ?? "") : "", `(11) 9${String(10000000 + i).slice(-8, -4)}-${String(i).padStart(4, "0").slice(-4)}`,
      `${dia}/0${1 + (i % 9)}/19${50 + (i % 50)}`, `p${i}@exemplo.com.br`, "São Paulo", i % 10 ? "" : '"alergia; dipirona"'].join(";"));
  }
  // the clinic's names are all within Latin-1, where Windows-1252 and Latin-1 agree
  return Buffer.from(linhas.join("\r\n") + "\r\n", "latin1");
}

try {
  const bytes = csvExportado();
  const tavik = await iniciarTavikComDados(json);
  const pagina = await novaPagina();
  await pagina.setViewportSize({ width: 1366, height: 768 });
  await pagina.goto(tavik.janela);
  await carregada(pagina, 120_000);
  await pagina.getByRole("button", { name: "Configurações" }).click();
  await pagina.locator("nav.secoes").getByRole("button", { name: "Trazer de outro sistema", exact: true }).click();

  const r = await pagina.evaluate(
    async ({ b64, vezes }) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const mediana = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
      const plano = () => document.querySelector(".imp-plano");
      // from the file given to the plan on the screen
      const importar = async () => {
        document.querySelector('[data-act="imp-limpar"]')?.click();
        const entrada = document.querySelector('[data-campo="imp-arq"]');
        const dt = new DataTransfer();
        dt.items.add(new File([bytes], "pacientes.csv", { type: "text/csv" }));
        entrada.files = dt.files;
        const t0 = performance.now();
        entrada.dispatchEvent(new Event("input", { bubbles: true }));
        while (!plano()) await new Promise((ok) => setTimeout(ok, 1));
        return performance.now() - t0;
      };
      await importar(); // the ZIP library and the page's code warmed up
      const tempos = [];
      for (let i = 0; i < vezes; i++) tempos.push(await importar());
      // a JSON text of the same size
      const itens = [];
      let tam = 2;
      for (let i = 0; tam < bytes.length; i++) {
        const s = JSON.stringify({ id: `p${i}`, nome: `Paciente ${i}`, tel: "(11) 98765-4321", nasc: "1980-01-01", obs: "" });
        itens.push(s);
        tam += s.length + 1;
      }
      const texto = `[${itens.join(",")}]`;
      const parse = [];
      for (let i = 0; i < vezes; i++) {
        const t0 = performance.now();
        JSON.parse(texto);
        parse.push(performance.now() - t0);
      }
      return { importar: mediana(tempos), parse: mediana(parse), contas: plano().innerText.replace(/\s+/g, " ") };
    },
    { b64: bytes.toString("base64"), vezes: VEZES },
  );
  console.log(`CSV: ${(bytes.length / 1e6).toFixed(1)} MB, ${LINHAS} linhas; base com ${pacientes.length} pacientes; plano: ${r.contas}`);
  console.log(`dos bytes ao plano: ${r.importar.toFixed(1)} ms; JSON.parse do mesmo tamanho: ${r.parse.toFixed(1)} ms; razão ${(r.importar / r.parse).toFixed(2)}, meta ${META}`);
  naTabela("importar CSV dos bytes ao plano", "JSON.parse do mesmo tamanho", ATE, META, r.importar / r.parse);

  const t0 = Date.now();
  await pagina.getByRole("button", { name: "Trazer", exact: true }).click();
  await esperarQue(async () => ((await dadosDoPrograma(tavik)).config?.importacoes?.lista ?? []).length === 1, "a importação gravada no programa", 300_000);
  console.log(`até o programa ter os registros gravados: ${Date.now() - t0} ms (à parte, não entra na razão)`);
} finally {
  await limparTudo();
  await fecharNavegador();
}
