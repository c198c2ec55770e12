// The clinic-network settings in the page: one program becomes the base and shows a code, a second
// program's window joins it by typing the code, the base lists the station and removes it, and the
// station's next request to the base is refused.
import { abrir, carregada, iniciarTavik, novaPagina, pastaNova, portaLivre } from "./apoio.mjs";

const COMPUTADOR = { width: 1280, height: 900 };

async function abrirRede(pagina) {
  await pagina.evaluate(() => document.querySelector('[data-act="config"]').click());
  await pagina.evaluate(() => document.querySelector('[data-act="secao"][data-secao="rede"]').click());
  await pagina.locator(".config-rede").waitFor();
}

export function registrar(teste, { iguais }) {
  teste("rede da clínica: base, código, estação ligada pela página, removida e recusada", async () => {
    // both on loopback: the base listens on 127.0.0.1 only, the search asks only there
    const portaRede = String(await portaLivre());
    const portaBusca = String(await portaLivre());
    const comum = { TAVIK_PORTA_REDE: portaRede, TAVIK_PORTA_BUSCA: portaBusca, TAVIK_BUSCA_ALVOS: "127.0.0.1", XDG_RUNTIME_DIR: "" };
    const localBase = pastaNova("tavik-e2e-base");
    const localEstacao = pastaNova("tavik-e2e-estacao");
    const base = await iniciarTavik({ ...comum, TAVIK_REDE_ENDERECO: "127.0.0.1", XDG_CONFIG_HOME: localBase + "/config" }, { local: localBase });
    const estacao = await iniciarTavik({ ...comum, XDG_CONFIG_HOME: localEstacao + "/config" }, { local: localEstacao });

    const pb = await novaPagina();
    await abrir(pb, base, COMPUTADOR);
    await abrirRede(pb);
    await pb.getByRole("button", { name: "Usar este computador como base" }).click();
    await pb.getByText("Este computador é a base da clínica").waitFor();
    await pb.getByRole("button", { name: "Gerar código" }).click();
    const codigo = (await pb.locator(".rede-codigo").textContent()).trim();
    iguais(/^[A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{4}$/.test(codigo), true, `código ${codigo}`);

    const pe = await novaPagina();
    await abrir(pe, estacao, COMPUTADOR);
    await abrirRede(pe);
    await pe.getByRole("button", { name: "Procurar" }).click();
    await pe.locator(".rede-achadas button").first().click();
    iguais(await pe.locator("input[name=endereco]").inputValue(), "127.0.0.1", "endereço escolhido na busca");
    await pe.locator("input[name=codigo]").fill(codigo.toLowerCase().replace("-", " - "));
    await pe.getByRole("button", { name: "Ligar" }).click();
    await pe.locator(".rede-aviso").getByText("Ligado à base").waitFor();
    await pe.locator(".rede-online").waitFor();

    // the base lists the station; removed there, the station's requests are refused
    await pb.reload();
    await carregada(pb);
    await abrirRede(pb);
    const linhas = pb.locator(".rede-estacoes li");
    await linhas.first().waitFor();
    iguais(await linhas.count(), 1, "estações na base");
    iguais(await pb.locator(".rede-codigo").count(), 0, "o código serviu uma vez");
    await linhas.first().getByRole("button", { name: "Remover" }).click();
    await pb.getByText("Nenhuma estação ainda.").waitFor();

    await pe.reload();
    await carregada(pe);
    await abrirRede(pe);
    await pe.getByText("A base não respondeu: a base respondeu 401: este computador não está ligado à base do Tavik").waitFor();
    const r = await fetch(estacao.url + "dados/mudancas", { headers: { "X-Tavik": estacao.segredo } });
    iguais([r.status, await r.text()], [401, "este computador não está ligado à base do Tavik\n"], "pedido da estação removida");
  });
}
