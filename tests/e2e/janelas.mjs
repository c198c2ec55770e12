// Two windows of one tavik edit the same patient from the same copy: the program merges the
// second edit with the first, answers the merged record, and the second window shows it.
import { abrir, dadosDoPrograma, esperarQue, gravarDados, iniciarTavik, novaPagina, vigiar } from "./apoio.mjs";

const COMPUTADOR = { width: 1280, height: 860 };
const PACIENTE = "Paula Dias";

async function fichaDeDados(pagina) {
  await pagina.locator("nav.tabs").getByRole("tab", { name: "Prontuários" }).click();
  await pagina.locator(".pac-linha", { hasText: PACIENTE }).click();
  await pagina.getByRole("heading", { level: 1, name: PACIENTE }).waitFor();
  await pagina.getByRole("tab", { name: "Dados", exact: true }).click();
  return pagina.getByRole("form", { name: "Dados do paciente" });
}

export function registrar(teste, { iguais }) {
  teste("duas janelas mudam campos diferentes do mesmo paciente e as duas mudanças ficam", async () => {
    const tavik = await iniciarTavik();
    await gravarDados(tavik, [{ k: "patients", id: "p1", v: { id: "p1", created: Date.now(), nome: PACIENTE, tel: "(11) 98888-1234" } }]);
    const a = await novaPagina();
    const b = await novaPagina();
    const va = await vigiar(a);
    const vb = await vigiar(b);
    await abrir(a, tavik, COMPUTADOR);
    await abrir(b, tavik, COMPUTADOR);
    const fichaA = await fichaDeDados(a);
    const fichaB = await fichaDeDados(b);

    await fichaA.getByLabel("E-mail", { exact: true }).fill("paula@exemplo.com");
    await esperarQue(async () => (await dadosDoPrograma(tavik)).patients.p1.email === "paula@exemplo.com", "o e-mail da primeira janela gravado");

    // the second window still holds the copy from before the e-mail
    const envio = b.waitForResponse((r) => new URL(r.url()).pathname === "/dados/mudar");
    await fichaB.getByLabel("Convênio", { exact: true }).fill("Sorriso Saúde");
    const resposta = await envio;
    const [pedido] = JSON.parse(resposta.request().postData()).mudancas;
    iguais([pedido.id, pedido.v0.email, pedido.v.email, pedido.v.convenio], ["p1", undefined, undefined, "Sorriso Saúde"], "o que a segunda janela mandou");
    const { juntados } = await resposta.json();
    iguais(juntados.length, 1, "registros juntados");
    iguais(
      [juntados[0].k, juntados[0].id, juntados[0].v.email, juntados[0].v.convenio, juntados[0].v.tel],
      ["patients", "p1", "paula@exemplo.com", "Sorriso Saúde", "(11) 98888-1234"],
      "o registro juntado na resposta",
    );

    const guardado = (await dadosDoPrograma(tavik)).patients.p1;
    iguais([guardado.email, guardado.convenio, guardado.nome], ["paula@exemplo.com", "Sorriso Saúde", PACIENTE], "o paciente no programa");
    await esperarQue(async () => (await fichaB.getByLabel("E-mail", { exact: true }).inputValue()) === "paula@exemplo.com", "o e-mail na segunda janela");
    iguais(await fichaB.getByLabel("Convênio", { exact: true }).inputValue(), "Sorriso Saúde", "o convênio na segunda janela");
    iguais(va.errosSemRotasQueFaltam(), [], "erros na primeira janela");
    iguais(vb.errosSemRotasQueFaltam(), [], "erros na segunda janela");
  });
}
