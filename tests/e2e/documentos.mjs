// Clinical documents and the management screens against a real tavik: each kind of document
// is written in the chart, made into a PDF in the page, saved and checked with qpdf and
// pdftotext; the documents outlive a restart of tavik; the month dashboard, the referral
// indicators and the laboratory screen work on a clinic's data. PDF pages (pdftoppm) and
// screenshots go to artefatos/.
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { abrir, aoLimpar, ARTEFATOS, CELULAR, dadosDoPrograma, esperarQue, gravarDados, iniciarTavik, novaPagina, pastaNova, vigiar, TRAVOU } from "./apoio.mjs";
import { iniciarFalsoGovbr } from "./govbr-falso.mjs";

const COMPUTADOR = { width: 1280, height: 860 };

const PACIENTE = "Conceição Araújo Guimarães";
const PROFISSIONAL = "Dra. Júlia Prado";
const CRO = "CRO-SP 123456";

const d2 = (n) => String(n).padStart(2, "0");
const dataLocal = (d) => `${d.getFullYear()}-${d2(d.getMonth() + 1)}-${d2(d.getDate())}`;
const diasDepois = (n) => {
  const d = new Date();
  d.setDate(d.getDate() + n);
  return d;
};

// A clinic with a team, a profile, patients with a plan, referrals and lab jobs, visits and money.
function clinica() {
  const hoje = dataLocal(new Date());
  const agora = Date.now();
  const config = {
    equipe: {
      id: "equipe",
      lista: [
        { id: "pr1", nome: "Júlia Prado", trat: "Dra.", cro: CRO, esps: ["Endodontia"], cor: "#1F5FA6" },
        { id: "pr2", nome: "Marcos Lima", trat: "Dr.", cro: "CRO-SP 654321", cor: "#6B4FA3" },
      ],
    },
    perfil: {
      id: "perfil",
      clinica: "Clínica Sorriso Pleno",
      endereco: "Av. Paulista, 1000, sala 12",
      cidade: "São Paulo - SP",
      tel: "(11) 3333-4444",
      email: "contato@sorrisopleno.com.br",
      meta: 4000,
      taxaDeb: 2,
      taxaCred: 3.5,
      taxaParc: 4.99,
    },
    orcModelo: { id: "orcModelo", vista: 5, parcelas: 10, validade: 30 },
  };
  const patients = {
    p1: {
      id: "p1",
      created: agora - 90 * 86_400_000,
      nome: PACIENTE,
      cpf: "52998224725",
      nasc: "1985-03-14",
      tel: "(11) 98888-1234",
      endereco: "Rua das Acácias, 120",
      bairro: "Jardim Paulista",
      cidadeP: "São Paulo",
      encQR: { colega: "Dra. Lia Ramos", colegaTel: "11977776666", recebido: dataLocal(diasDepois(-40)) + "T09:00" },
      plano: {
        itens: [
          { id: "i1", proc: "Tratamento endodôntico", dente: "36", valor: 1200, status: "concluido", feito: hoje, prof: "pr1", aprovEm: hoje },
          { id: "i2", proc: "Restauração", dente: "11", valor: 180, status: "proposto", prof: "pr1" },
          { id: "i3", proc: "Restauração", dente: "21", valor: 180, status: "proposto", prof: "pr1" },
          { id: "i4", proc: "Coroa em cerâmica", dente: "36", valor: 2300.5, status: "proposto", prof: "pr1" },
        ],
        pagamentos: [{ id: "g1", valor: 500, data: hoje, forma: "Pix", prof: "pr1" }],
      },
      lab: [
        { id: "lb1", trab: "Coroa em zircônia", dentes: "36", lab: "Lab Arte Dental", etapa: "lab", env: dataLocal(diasDepois(-12)), prev: dataLocal(diasDepois(-3)), custo: 450, prof: "pr1" },
      ],
    },
    p2: {
      id: "p2",
      created: agora - 3 * 86_400_000,
      nome: "João Pedro Nogueira",
      tel: "(11) 97777-0000",
      encaminhado: "Dr. Rafael Souza",
      encTel: "(11) 96666-5555",
    },
    p3: {
      id: "p3",
      created: agora - 200 * 86_400_000,
      nome: "Lívia Gonçalves",
      lab: [{ id: "lb2", trab: "Prótese total superior", lab: "Lab Arte Dental", etapa: "prova", env: dataLocal(diasDepois(-6)), custo: 1200, prof: "pr2" }],
    },
  };
  const appts = {
    a1: { id: "a1", tipo: "consulta", pid: "p1", date: hoje, time: "09:00", dur: 90, status: "atendido", prof: "pr1", proc: "Tratamento endodôntico" },
    a2: { id: "a2", tipo: "consulta", pid: "p3", date: hoje, time: "11:00", dur: 60, status: "faltou", prof: "pr2", proc: "Prótese removível" },
  };
  const fin = {
    f1: { id: "f1", tipo: "receita", data: hoje, valor: 150, forma: "Crédito", parcelas: 1, desc: "Clareamento", pago: true },
    f2: { id: "f2", tipo: "despesa", data: hoje, valor: 320.4, cat: "Material", desc: "Limas e cones", pago: true },
  };
  const mudancas = [];
  for (const [k, recs] of Object.entries({ config, patients, appts, fin })) for (const [id, v] of Object.entries(recs)) mudancas.push({ k, id, v });
  return mudancas;
}

/** A tavik with the clinic's data and a page of its own; its sealed passwords in a folder of the test. */
async function comClinica() {
  mkdirSync(ARTEFATOS, { recursive: true });
  const tavik = await iniciarTavik({ XDG_CONFIG_HOME: pastaNova("tavik-e2e-config") });
  await gravarDados(tavik, clinica());
  return { tavik, pagina: await novaPagina() };
}

async function abrirDocumentos(pagina, tavik) {
  await abrir(pagina, tavik, COMPUTADOR);
  await pagina.locator("nav.tabs").getByRole("tab", { name: "Prontuários" }).click();
  await pagina.locator(".pac-linha", { hasText: PACIENTE }).click();
  await pagina.getByRole("tab", { name: "Documentos" }).click();
  await pagina.getByRole("group", { name: "Novo documento" }).waitFor();
}

/** The PDF through the real tools; answers its text with the blanks collapsed. */
export function conferirPdf(arquivo, nome) {
  const bytes = readFileSync(arquivo);
  if (bytes.subarray(0, 5).toString("latin1") !== "%PDF-") throw new Error(`${arquivo} não começa com %PDF-`);
  execFileSync("qpdf", ["--check", arquivo]);
  execFileSync("pdftoppm", ["-png", "-r", "70", arquivo, join(ARTEFATOS, `pdf-${nome}`)]);
  return execFileSync("pdftotext", ["-enc", "UTF-8", arquivo, "-"], { encoding: "utf8" }).replace(/\s+/g, " ");
}

/** Writes a document of a kind in the open chart, opens its PDF and saves it; answers the PDF's text. */
export async function escreverDocumento(pagina, botao, nome, preencher = async () => {}) {
  await pagina.getByRole("button", { name: `+ ${botao}` }).click();
  const folha = pagina.locator("#sheet.aberta");
  await folha.locator("form").waitFor();
  await preencher(folha);
  await folha.screenshot({ path: join(ARTEFATOS, `folha-${nome}.png`) });
  await folha.getByRole("button", { name: "Salvar e ver o PDF" }).click();
  await folha.locator(".doc-paginas img").first().waitFor({ timeout: TRAVOU });
  await pagina.screenshot({ path: join(ARTEFATOS, `ver-${nome}.png`) });
  const [baixado] = await Promise.all([pagina.waitForEvent("download"), folha.getByRole("button", { name: "Salvar PDF" }).click()]);
  const arquivo = join(ARTEFATOS, `${nome}.pdf`);
  await baixado.saveAs(arquivo);
  await pagina.keyboard.press("Escape");
  await folha.waitFor({ state: "detached" });
  return { texto: conferirPdf(arquivo, nome), sugerido: baixado.suggestedFilename() };
}

/** An ICP-Brasil-like test root and an A1 file (e-CPF) it issued, made by openssl; answers their paths. */
function a1DeTeste() {
  const p = pastaNova("a1-e2e");
  const ssl = (...a) => execFileSync("openssl", a, { stdio: "ignore" });
  const ext = join(p, "ext.cnf");
  writeFileSync(ext, "[cpf]\nsubjectAltName=otherName:2.16.76.1.3.1;OCTETSTRING:0101198012345678901000000000000000000000\n");
  ssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", join(p, "raiz.key"), "-out", join(p, "raiz.pem"), "-days", "30", "-subj", "/C=BR/O=ICP-Brasil/CN=Raiz E2E");
  ssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", join(p, "cpf.key"), "-out", join(p, "cpf.csr"), "-subj", "/C=BR/O=ICP-Brasil/CN=JULIA PRADO:12345678901");
  ssl("x509", "-req", "-in", join(p, "cpf.csr"), "-CA", join(p, "raiz.pem"), "-CAkey", join(p, "raiz.key"), "-CAcreateserial", "-days", "20", "-sha256", "-extfile", ext, "-extensions", "cpf", "-out", join(p, "cpf.pem"));
  ssl("pkcs12", "-export", "-in", join(p, "cpf.pem"), "-inkey", join(p, "cpf.key"), "-certfile", join(p, "raiz.pem"), "-passout", "pass:segredo", "-out", join(p, "a1.pfx"));
  return { pfx: join(p, "a1.pfx"), raiz: join(p, "raiz.pem") };
}

const docsNoPrograma = async (tavik, pid) => (await dadosDoPrograma(tavik)).patients?.[pid]?.docs ?? [];

export function registrar(teste, { confirmar, iguais }) {
  const contem = (texto, trechos, oque) => {
    for (const t of trechos) confirmar(texto.includes(t), `${oque} não tem “${t}”: ${texto.slice(0, 400)}…`);
  };
  const ASSINATURA = [PACIENTE, PROFISSIONAL, CRO];

  teste("receita e termo de consentimento viram PDF com paciente e CRO e ficam no prontuário depois de reiniciar", async () => {
    const { tavik, pagina } = await comClinica();
    const v = await vigiar(pagina);
    await abrirDocumentos(pagina, tavik);
    await pagina.screenshot({ path: join(ARTEFATOS, "documentos-vazio.png") });

    const receita = await escreverDocumento(pagina, "Receita", "receita", async (f) => {
      await f.getByLabel("Dipirona sódica 500 mg").check();
      await f.getByLabel("Amoxicilina 500 mg").check();
      await f.getByRole("button", { name: "Montar a receita" }).click();
      iguais(await f.getByLabel("Duas vias (antimicrobiano: a farmácia retém uma)").isChecked(), true, "duas vias com antimicrobiano");
    });
    contem(receita.texto, [...ASSINATURA, "RECEITUÁRIO", "USO ORAL", "Amoxicilina 500 mg - 21 cápsulas", "1ª via: retenção da farmácia", "2ª via: orientação ao paciente"], "receita");
    iguais(receita.sugerido, `Receita - ${PACIENTE} - ${dataLocal(new Date()).split("-").reverse().join("-")}.pdf`, "nome do arquivo");

    const termo = await escreverDocumento(pagina, "Termo de consentimento", "termo", async (f) => {
      await f.getByLabel("Modelo").selectOption("exodontia-simples");
      await f.getByLabel("Dente ou região").fill("48");
      await f.getByRole("button", { name: "Preencher o termo" }).click();
      const texto = await f.getByLabel("Texto").inputValue();
      confirmar(texto.includes(`Eu, ${PACIENTE}, CPF 529.982.247-25`) && !/\{\w+\}/.test(texto), `termo preenchido: ${texto.slice(0, 200)}`);
    });
    contem(
      termo.texto,
      [...ASSINATURA, "TERMO DE CONSENTIMENTO LIVRE E ESCLARECIDO", "Extração dentária (exodontia)", `${PROFISSIONAL} (${CRO})`, "indicado para o dente ou região 48", "Alveolite", "autorizo a realização do procedimento descrito"],
      "termo",
    );
    await pagina.screenshot({ path: join(ARTEFATOS, "documentos-lista.png") });

    // the program has both before it is closed
    await esperarQue(async () => (await docsNoPrograma(tavik, "p1")).length >= 2, "os dois documentos no programa");
    iguais((await docsNoPrograma(tavik, "p1")).map((d) => d.tipo), ["receita", "termo"], "documentos no programa");
    iguais(await v.violacoes(), [], "violações da política");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
    await tavik.parar();

    const denovo = await iniciarTavik({}, { local: tavik.local });
    const outra = await novaPagina();
    await abrirDocumentos(outra, denovo);
    iguais(
      await outra.locator(".doc-linha .doc-quem b").allTextContents(),
      ["Extração dentária (exodontia)", "Receita"],
      "documentos depois de reiniciar",
    );
  });

  teste("atestado, relatório, pedido de exames e orçamento viram PDF; o orçamento soma os itens do plano", async () => {
    const { tavik, pagina } = await comClinica();
    await abrirDocumentos(pagina, tavik);

    const atestado = await escreverDocumento(pagina, "Atestado", "atestado", async (f) => {
      await f.getByRole("radio", { name: "Afastamento" }).check();
      await f.getByLabel("Dias de afastamento").fill("2");
      await f.getByRole("button", { name: "Montar o atestado" }).click();
    });
    contem(atestado.texto, [...ASSINATURA, "ATESTADO", "2 (dois) dias de afastamento"], "atestado");

    const relatorio = await escreverDocumento(pagina, "Relatório", "relatorio");
    contem(relatorio.texto, [...ASSINATURA, "RELATÓRIO ODONTOLÓGICO", "PROCEDIMENTOS REALIZADOS", "Tratamento endodôntico (dente 36)"], "relatório");

    const exames = await escreverDocumento(pagina, "Pedido de exames", "exames", async (f) => {
      await f.getByLabel("Radiografia panorâmica").check();
      await f.getByLabel("Tomografia computadorizada de feixe cônico").check();
      await f.getByLabel("Região ou dentes").fill("36 e 37");
      await f.getByLabel("Indicação clínica").fill("lesão periapical");
      await f.getByRole("button", { name: "Montar o pedido" }).click();
    });
    contem(exames.texto, [...ASSINATURA, "SOLICITAÇÃO DE EXAMES", "Radiografia panorâmica", "feixe cônico - região: 36 e 37"], "exames");

    const orcamento = await escreverDocumento(pagina, "Orçamento", "orcamento", async (f) => {
      // the proposed items come checked: 180 + 180 + 2.300,50
      await f.getByRole("status").getByText("Total R$ 2.660,50").waitFor();
      await f.getByLabel("Desconto").selectOption("pct");
      await f.getByRole("textbox", { name: "Porcentagem" }).fill("10");
      await f.getByRole("status").getByText("Total R$ 2.394,45").waitFor();
    });
    contem(
      orcamento.texto,
      [PACIENTE, PROFISSIONAL, CRO, "ORÇAMENTO ODONTOLÓGICO", "Restauração 11, 21 2 R$ 180,00 R$ 360,00", "Subtotal R$ 2.660,50", "Desconto (10%) -R$ 266,05", "Total R$ 2.394,45", "À vista: R$ 2.274,73", "Paciente (de acordo)"],
      "orçamento",
    );
    iguais(
      await pagina.locator(".doc-linha .discreto").first().textContent().then((t) => t.includes("R$\u00a02.394,45")),
      true,
      "total na lista",
    );
    await pagina.screenshot({ path: join(ARTEFATOS, "documentos-todos.png") });
    // signing without a certificate installed points to the professionals' settings
    await pagina.getByRole("button", { name: "Ver PDF" }).first().click();
    await pagina.locator("#sheet.aberta").getByRole("button", { name: "Assinar" }).click();
    await pagina.locator("#sheet.aberta").getByText("ainda não instalou o certificado digital (Configurações → Profissionais → Assinatura digital).").waitFor();
  });

  teste("Profissionais › certificado A1 instalado assina a receita; o PDF assinado passa no pdfsig", async () => {
    const { tavik, pagina } = await comClinica();
    const v = await vigiar(pagina);
    const a1 = a1DeTeste();
    await abrir(pagina, tavik, COMPUTADOR);
    await pagina.getByRole("button", { name: "Configurações" }).click();
    await pagina.locator("nav.secoes").getByRole("button", { name: "Profissionais", exact: true }).click();
    const bloco = pagina.locator(".assin-prof[data-prof=pr1]");
    await bloco.getByText("Sem certificado digital neste computador.").waitFor();
    await pagina.locator("fieldset.prof").first().getByLabel("CPF").fill("123.456.789-01");
    await bloco.getByLabel("Arquivo do certificado A1").setInputFiles(a1.pfx);
    await bloco.getByLabel("Senha do certificado").fill("segredo");
    await bloco.getByRole("button", { name: "Instalar certificado A1" }).click();
    await bloco.getByText("Certificado instalado.").waitFor();
    await bloco.getByText("JULIA PRADO").waitFor();
    await bloco.getByText("CPF ***.456.789-**").waitFor();
    iguais(await bloco.getByLabel("Senha do certificado").inputValue(), "", "senha apagada depois de instalar");
    await bloco.screenshot({ path: join(ARTEFATOS, "assinatura-profissional.png") });

    await pagina.locator("nav.tabs").getByRole("tab", { name: "Prontuários" }).click();
    await pagina.locator(".pac-linha", { hasText: PACIENTE }).click();
    await pagina.getByRole("tab", { name: "Documentos" }).click();
    await pagina.getByRole("group", { name: "Novo documento" }).waitFor();
    await escreverDocumento(pagina, "Receita", "receita-para-assinar", async (f) => {
      await f.getByLabel("Dipirona sódica 500 mg").check();
      await f.getByRole("button", { name: "Montar a receita" }).click();
    });
    await pagina.getByRole("button", { name: "Ver PDF" }).first().click();
    const folha = pagina.locator("#sheet.aberta");
    await folha.locator(".doc-paginas img").first().waitFor({ timeout: TRAVOU });
    await folha.getByRole("button", { name: "Assinar" }).click();
    await folha.getByText("Assinado digitalmente por JULIA PRADO").waitFor({ timeout: TRAVOU });
    await pagina.screenshot({ path: join(ARTEFATOS, "assinatura-folha.png") });
    const [baixado] = await Promise.all([pagina.waitForEvent("download"), folha.getByRole("button", { name: "Salvar PDF assinado" }).click()]);
    const arquivo = join(ARTEFATOS, "receita-assinada.pdf");
    await baixado.saveAs(arquivo);
    conferirPdf(arquivo, "receita-assinada");
    const sig = execFileSync("pdfsig", ["-nocert", arquivo], { encoding: "utf8" });
    confirmar(sig.includes("Signature is Valid") && sig.includes("Total document signed") && sig.includes("ETSI.CAdES.detached"), `pdfsig: ${sig}`);
    // the save went into this device's access log, which reaches the program a little later
    await esperarQue(
      async () => Object.values((await dadosDoPrograma(tavik)).acessos ?? {}).some((r) => r.ev?.some((e) => e.o?.includes("(PDF assinado salvo)"))),
      "o PDF assinado salvo no registro de acessos",
    );
    iguais(await v.violacoes(), [], "violações da política");
  });

  teste("Assinar com gov.br: o PDF com a marca em Para assinar, o Assinador aberto, o arquivo assinado achado em Downloads; receita de controle especial recusada", async () => {
    mkdirSync(ARTEFATOS, { recursive: true });
    const local = pastaNova("tavik-e2e-govbr");
    const bin = join(local, "bin");
    const aberto = join(local, "aberto.txt");
    mkdirSync(bin);
    writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${aberto}'\n`);
    chmodSync(join(bin, "xdg-open"), 0o755);
    const falso = await iniciarFalsoGovbr();
    aoLimpar(async () => falso.parar());
    const assinador = `${falso.url}/`;
    const tavik = await iniciarTavik(
      { PATH: `${bin}:${process.env.PATH}`, XDG_CONFIG_HOME: join(local, "config"), TAVIK_GOVBR_ASSINADOR: assinador, TAVIK_DOWNLOADS: join(local, "baixados"), TAVIK_GOVBR_RAIZ: falso.raiz },
      { local },
    );
    await gravarDados(tavik, clinica());
    const pagina = await novaPagina();
    const v = await vigiar(pagina);
    await abrirDocumentos(pagina, tavik);
    await escreverDocumento(pagina, "Receita", "receita-govbr", async (f) => {
      await f.getByLabel("Dipirona sódica 500 mg").check();
      await f.getByRole("button", { name: "Montar a receita" }).click();
    });
    await pagina.getByRole("button", { name: "Ver PDF" }).first().click();
    const folha = pagina.locator("#sheet.aberta");
    await folha.locator(".doc-paginas img").first().waitFor({ timeout: TRAVOU });
    await folha.getByRole("button", { name: "Assinar" }).click();
    await folha.getByRole("button", { name: "Assinar com gov.br" }).click();
    await folha.getByText("Esperando o arquivo assinado…").waitFor({ timeout: TRAVOU });
    for (const b of ["Abrir o Assinador de novo", "Mostrar o arquivo"]) await folha.getByRole("button", { name: b }).waitFor();
    await pagina.screenshot({ path: join(ARTEFATOS, "govbr-folha.png") });

    const pasta = join(local, "Tavik", "Assinatura gov.br", "Para assinar");
    const arquivos = readdirSync(pasta);
    iguais(arquivos.length, 1, "um PDF em Para assinar");
    const info = execFileSync("pdfinfo", [join(pasta, arquivos[0])], { encoding: "utf8" });
    const marca = /^Keywords:\s+(tavik-doc:[A-Za-z0-9_-]+-[0-9a-z]{8})$/m.exec(info)?.[1];
    confirmar(Boolean(marca), `marca nas palavras-chave: ${info}`);
    const abertos = () => (existsSync(aberto) ? readFileSync(aberto, "utf8").split("\n").filter((l) => l === assinador).length : 0);
    await esperarQue(() => abertos() === 1, "o Assinador aberto pelo xdg-open");
    await folha.getByRole("button", { name: "Abrir o Assinador de novo" }).click();
    await esperarQue(() => abertos() === 2, "o Assinador aberto de novo");
    // the document keeps the preparation with the same marker
    await esperarQue(
      async () => Object.values((await dadosDoPrograma(tavik)).patients ?? {}).some((p) => p.docs?.some((d) => d.govPrep?.marca === marca)),
      "govPrep com a marca no documento",
    );
    // at the signer: a "prata" citizen logs in, sends the file to sign, and the signed one is
    // downloaded into Downloads, where the 2-s search finds it
    const site = await novaPagina();
    await falso.servirNa(site);
    await site.goto(assinador);
    await site.getByRole("button", { name: "Entrar com gov.br" }).click();
    await site.getByLabel("CPF").selectOption("22222222222");
    await site.getByLabel("Senha").fill("teste");
    await site.getByRole("button", { name: "Entrar", exact: true }).click();
    await site.getByLabel("Documento").setInputFiles(join(pasta, arquivos[0]));
    const [baixado] = await Promise.all([site.waitForEvent("download"), site.getByRole("button", { name: "Assinar e baixar" }).click()]);
    mkdirSync(join(local, "baixados"));
    const destino = join(local, "baixados", baixado.suggestedFilename());
    await baixado.saveAs(destino);
    const assinado = readFileSync(destino);
    await folha.getByText("Pronto: Receita com a assinatura do gov.br de Maria da Silva.").waitFor({ timeout: TRAVOU });
    const doc = marca.slice("tavik-doc:".length, marca.lastIndexOf("-"));
    const guardado = join(local, "Tavik", "Assinatura gov.br", "Assinados", `${doc}.pdf`);
    iguais(readFileSync(guardado).equals(assinado), true, "o PDF assinado guardado em Assinados");
    // the kept file's two ranges and its signature value verify against the gov.br-shaped root
    const g = readFileSync(guardado);
    const [, b0, c0] = /\/ByteRange\s*\[\s*0\s+(\d+)\s+(\d+)\s+\d+\s*\]/.exec(g.toString("latin1").slice(g.lastIndexOf("/ByteRange"))).map(Number);
    const der = Buffer.from(g.subarray(b0 + 1, c0 - 1).toString("latin1"), "hex");
    const verificar = pastaNova("govbr-verificar");
    // one DER element: openssl writes the outer length in two bytes; the zero padding goes
    iguais([der[0], der[1]], [0x30, 0x82], "o começo do valor da assinatura");
    writeFileSync(join(verificar, "sig.der"), der.subarray(0, 4 + der.readUInt16BE(2)));
    writeFileSync(join(verificar, "faixas"), Buffer.concat([g.subarray(0, b0), g.subarray(c0)]));
    execFileSync("openssl", ["cms", "-verify", "-binary", "-inform", "DER", "-in", join(verificar, "sig.der"), "-content", join(verificar, "faixas"), "-CAfile", falso.raiz, "-purpose", "any", "-out", "/dev/null"], { stdio: "ignore" });
    const poppler = execFileSync("pdfsig", ["-nocert", guardado], { encoding: "utf8" });
    confirmar(poppler.includes("Signature is Valid"), `pdfsig: ${poppler}`);
    await esperarQue(
      async () => Object.values((await dadosDoPrograma(tavik)).patients ?? {}).some((p) => p.docs?.some((d) => d.id === doc && d.govbr?.titular === "Maria da Silva" && !d.govPrep)),
      "govbr com o titular no documento",
    );
    await pagina.keyboard.press("Escape");
    await folha.waitFor({ state: "detached" });
    await pagina.locator(".doc-linha", { hasText: "assinado pelo gov.br" }).waitFor();

    // the special-control prescription is written and viewed in the same sheet
    await pagina.getByRole("button", { name: "+ Receita" }).click();
    await folha.locator("form").waitFor();
    await folha.getByLabel("Dipirona sódica 500 mg").check();
    await folha.getByRole("button", { name: "Montar a receita" }).click();
    await folha.locator("textarea[name=corpo]").fill("Clonazepam 2 mg ............ 1 caixa\nTomar 1 comprimido à noite.");
    await folha.getByRole("button", { name: "Salvar e ver o PDF" }).click();
    await folha.locator(".doc-paginas img").first().waitFor({ timeout: TRAVOU });
    await folha.getByRole("button", { name: "Assinar" }).click();
    await folha.getByRole("button", { name: "Assinar com gov.br" }).click();
    await pagina.getByText("Receita com medicamento de controle especial: só com certificado ICP-Brasil.").waitFor();
    // the accepted signature took the first file out; nothing was prepared for this one
    iguais(readdirSync(pasta), [], "nada preparado para a receita controlada");
    iguais(await v.violacoes(), [], "violações da política");
  });

  teste("painel do mês, indicadores e laboratório trabalham sobre os dados da clínica", async () => {
    const { tavik, pagina } = await comClinica();
    const v = await vigiar(pagina);
    await abrir(pagina, tavik, COMPUTADOR);

    await pagina.locator("nav.tabs").getByRole("tab", { name: "Painel do mês" }).click();
    const numero = (rotulo) => pagina.locator(".painel-numero", { has: pagina.locator("span", { hasText: rotulo }) }).locator("b").textContent();
    iguais(
      [await numero("Atendimentos"), await numero("Produção"), await numero("Recebido"), await numero("Despesas pagas")],
      ["1", "R$\u00a01.200,00", "R$\u00a0650,00", "R$\u00a0320,40"],
      "números do mês",
    );
    // 650,00 received of a 4.000,00 goal
    await pagina.getByText("16% de R$ 4.000,00 recebidos").waitFor();
    await pagina.screenshot({ path: join(ARTEFATOS, "painel-computador.png"), fullPage: true });
    await pagina.emulateMedia({ colorScheme: "dark" });
    await pagina.screenshot({ path: join(ARTEFATOS, "painel-escuro.png"), fullPage: true });
    await pagina.emulateMedia({ colorScheme: "light" });
    await pagina.getByRole("button", { name: "Mês anterior" }).click();
    iguais(await numero("Atendimentos"), "0", "mês anterior");

    await pagina.locator("nav.tabs").getByRole("tab", { name: "Indicadores" }).click();
    const espera = pagina.locator(".ind-linha", { hasText: "João Pedro Nogueira" });
    await espera.getByText("Indicado(a) por Dr. Rafael Souza há 3 dias").waitFor();
    iguais(await pagina.locator(".tabela tbody tr td:first-child b").allTextContents(), ["Dr. Rafael Souza", "Dra. Lia Ramos"], "colegas");
    await pagina.screenshot({ path: join(ARTEFATOS, "indicadores-computador.png"), fullPage: true });
    await espera.getByRole("button", { name: "Não vem" }).click();
    await pagina.locator("#sheet.aberta").getByLabel("Foi para outro profissional").check();
    await pagina.locator("#sheet.aberta").getByRole("button", { name: "Tirar da espera" }).click();
    await espera.waitFor({ state: "detached" });
    await pagina.getByText("Nenhum paciente indicado esperando a primeira consulta.").waitFor();

    await pagina.locator("nav.tabs").getByRole("tab", { name: "Laboratório" }).click();
    const atrasados = pagina.locator(".lab-grupo", { has: pagina.getByRole("heading", { name: /Atrasados/ }) });
    await atrasados.getByText("atrasado há 3 dias").waitFor();
    await pagina.screenshot({ path: join(ARTEFATOS, "lab-computador.png"), fullPage: true });
    await atrasados.getByRole("button", { name: "Chegou pronto" }).click();
    await atrasados.waitFor({ state: "detached" });
    await pagina.locator(".lab-grupo", { hasText: "Pronto para instalar" }).getByText("Coroa em zircônia (36)").waitFor();

    await pagina.getByRole("button", { name: "Novo trabalho" }).click();
    const folha = pagina.locator("#sheet.aberta");
    // the patient is found by the search the agenda's sheet uses
    await folha.getByLabel("Paciente").fill("joão pedro");
    await folha.getByRole("button", { name: /^João Pedro Nogueira/ }).click();
    await folha.locator(".escolhido").getByText("João Pedro Nogueira").waitFor();
    await folha.getByLabel("Trabalho", { exact: true }).fill("Placa miorrelaxante");
    await folha.getByLabel("Custo (R$)").fill("380,00");
    await folha.getByLabel("Já foi enviado ao laboratório").check();
    await folha.getByLabel("Volta prevista (se já foi enviado)").fill(dataLocal(diasDepois(7)));
    await folha.getByLabel("Lançar o custo como despesa a pagar").check();
    await folha.screenshot({ path: join(ARTEFATOS, "lab-novo.png") });
    await folha.getByRole("button", { name: "Cadastrar" }).click();
    await pagina.locator(".lab-grupo", { hasText: "No laboratório" }).getByText("volta em 7 dias").waitFor();

    // the job and its expense reach the program
    let dados;
    await esperarQue(async () => {
      dados = (await (await fetch(tavik.url + "dados", { headers: { "X-Tavik": tavik.segredo } })).json()).dados;
      return dados.patients.p2.lab?.length > 0;
    }, "o trabalho no programa");
    const job = dados.patients.p2.lab[0];
    iguais([job.trab, job.etapa, job.custo], ["Placa miorrelaxante", "lab", 380], "trabalho no programa");
    const despesa = dados.fin[job.fin];
    iguais([despesa.tipo, despesa.valor, despesa.cat, despesa.pago, despesa.labRef], ["despesa", 380, "Laboratório", false, job.id], "despesa do trabalho");
    iguais(dados.patients.p1.lab[0].etapa, "pronto", "trabalho atrasado chegou");

    for (const [aba, nome] of [["Painel do mês", "painel"], ["Indicadores", "indicadores"], ["Laboratório", "lab"]]) {
      await pagina.setViewportSize(CELULAR);
      await pagina.evaluate((a) => [...document.querySelectorAll('[data-act="aba"]')].find((b) => b.textContent.trim() === a).click(), aba);
      await pagina.getByRole("heading", { level: 1, name: aba }).waitFor();
      await pagina.screenshot({ path: join(ARTEFATOS, `${nome}-celular.png`), fullPage: true });
    }
    iguais(await v.violacoes(), [], "violações da política");
    iguais(v.errosSemRotasQueFaltam(), [], "erros na página");
  });
}
