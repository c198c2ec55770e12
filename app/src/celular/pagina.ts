// The phone's page: one window holds the store, the account is entered with the account's user
// and password, the device key is kept under the PIN (and biometrics), and the page locks and
// wipes by the phone's rules. The clinic's data and their sync come in over this.
import { html, nothing, render, type TemplateResult } from "lit-html";
import { keyed } from "lit-html/directives/keyed.js";

import { paraBase64 } from "../registros/base64";
import { baixarArquivo } from "../telas/partes";
import { criarCelApi, ErroCelular, MSG_SAIU, type CelApi, type ContaCelular } from "./api";
import { campoDe, DadosCelular } from "./dados";
import { abrirComBio, ligarBio, type RegistroBio } from "./bio";
import { abrirLoja, apagarDados, apagarTudo, chaveDoAparelho, Cofre, lerMeta } from "./cofre";
import { conferirPin, definirPin, MSG_TIRADO, type MeiosPin } from "./desbloqueio";
import { argon2DaBiblioteca, chaveDoTitularChegou, juntarComSenha, pedidoEmEspera, pedirAoTitular } from "./juntar";
import { aleatorio, regraDoPin } from "./pin";
import { situacaoSinc, textoApagado, textoAviso, travaAoVoltar } from "./prazos";
import { Agendador } from "./sinc/ciclo";
import { MSG_ABERTO, MSG_ABERTO_PORQUE, MSG_ABERTO_TITULO, pegarTrava } from "./trava";

/** The account record, sealed under "ap". */
interface Aparelho extends ContaCelular {
  token: string;
  conta: Record<string, unknown>;
  membro: Record<string, unknown>;
}

type Fase = "inicio" | "aberto" | "entrar" | "criarPin" | "pin" | "pronto";

interface Estado {
  fase: Fase;
  msg?: string;
  aviso?: string;
  ocupado?: boolean;
  bio?: RegistroBio;
  ap?: Aparelho;
  comp: string;
  nomeAp: string;
  chave?: Uint8Array<ArrayBuffer>;
  ocultaDesde?: number;
  /** Unlocked, but the clinic data key is not on this phone yet. */
  semChave?: boolean;
  /** The 21 digits of the request waiting for the account holder. */
  codigo?: string;
  feito?: string;
  /** The clinic's data, once the key is here and the phone is unlocked. */
  dados?: DadosCelular;
  /** The last cycle: its error, or when it went through. */
  sinc?: { erro?: string; em?: number };
  /** The patient whose record is open. */
  paciente?: string;
  busca: string;
}

/** How often the phone asks whether the account holder's envelope arrived. */
const CHEGOU_A_CADA_MS = 3000;
/** Patients listed at once; the search narrows the rest. */
const LISTA_MAX = 100;

const dente = html`<svg class="dente" viewBox="0 0 24 24" aria-hidden="true"><path d="M7 3c-3 0-4 3-4 6 0 4 2 6 3 12h2l2-6 2 6h2c1-6 3-8 3-12 0-3-1-6-4-6-2 0-3 1-4 1S9 3 7 3z" /></svg>`;

/** `carregar` brings in one of the page's libraries on first use. */
export async function iniciarCelular(doc: Document, carregar: (nome: string) => Promise<unknown>): Promise<void> {
  const raiz = doc.getElementById("app")!;
  const e: Estado = { fase: "inicio", comp: "", nomeAp: "Celular", busca: "" };
  const desenhar = () => void render(tela(e), raiz);
  raiz.replaceChildren();
  raiz.removeAttribute("aria-busy");

  void navigator.serviceWorker?.register("sw.js").catch(() => {});
  if (navigator.locks && !(await pegarTrava(navigator.locks, (ms) => new Promise((ok) => setTimeout(ok, ms))))) {
    e.fase = "aberto";
    desenhar();
    raiz.addEventListener("click", (ev) => {
      if ((ev.target as Element).closest("[data-cel='tentar']")) location.reload();
    });
    return;
  }

  const loja = await abrirLoja();
  const disp = (await loja.ler("disp")) as { comp?: string; nomeAp?: string } | undefined;
  if (disp?.comp) {
    e.comp = disp.comp;
    e.nomeAp = disp.nomeAp ?? "Celular";
  } else {
    e.comp = "cel-" + paraBase64(aleatorio(12)).replace(/[+/=]/g, "");
    await loja.gravar("disp", { comp: e.comp, nomeAp: e.nomeAp });
  }

  const api: CelApi = criarCelApi({
    fetch: (u, i) => fetch(u, i),
    origem: location.origin,
    conta: () => ({ comp: e.comp, nomeAp: e.nomeAp, token: e.chave ? e.ap?.token : undefined }),
    async saiu(revogado) {
      // the device key's wrappings and the sealed data mean nothing without the account
      e.dados?.desligar();
      await apagarTudo(loja);
      await loja.gravar("disp", { comp: e.comp, nomeAp: e.nomeAp });
      sair(revogado ? MSG_TIRADO : MSG_SAIU);
    },
  });
  const meios: MeiosPin = { api, loja, agora: () => Date.now() };

  // the cycle runs while the phone is unlocked with the clinic key, never on a reception login
  const agendador = new Agendador(rodada, () => ({
    travado: e.fase !== "pronto" || !e.chave,
    parado: !e.dados,
    recepcao: e.ap?.membro["papel"] === "recepcao",
    oculta: doc.hidden,
  }));

  async function rodada(): Promise<void> {
    const d = e.dados;
    if (!d) return;
    const fim = await d.ciclo();
    if (e.dados !== d) return;
    e.sinc = fim.erro ? { erro: fim.erro, em: e.sinc?.em } : { em: Date.now() };
    desenhar();
  }

  // a data set that does not open leaves the phone unlocked without it, the entry untouched
  async function ligarSinc(): Promise<void> {
    try {
      e.dados = await DadosCelular.abrir(api, await cofre(), e.comp);
    } catch (x) {
      e.msg = "Os dados da clínica guardados neste celular não abriram: " + (x instanceof Error ? x.message : String(x));
      return;
    }
    if (e.dados) agendador.iniciar(0);
  }

  function largarDados(): void {
    agendador.parar();
    e.dados = undefined;
    e.sinc = undefined;
    e.paciente = undefined;
  }

  function sair(msg: string) {
    largarDados();
    e.chave = undefined;
    e.ap = undefined;
    e.bio = undefined;
    e.fase = "entrar";
    e.msg = msg;
    desenhar();
  }

  // the wipe for lack of sync runs before any unlock, from the plain "meta"
  async function conferirPrazo(): Promise<void> {
    const meta = await lerMeta(loja);
    const s = situacaoSinc(meta.ult, Date.now());
    if (s.tipo === "apagar") {
      const pend = meta.pend ?? 0;
      await apagarDados(loja);
      await loja.gravar("meta", { ...meta, ult: undefined, pend: 0, apagado: { em: Date.now(), dias: s.dias, pend } });
    }
    const m2 = await lerMeta(loja);
    e.aviso = m2.apagado ? textoApagado(m2.apagado.dias, m2.apagado.pend) : s.tipo === "aviso" ? textoAviso(s.dias) : undefined;
  }

  async function travar(): Promise<void> {
    largarDados();
    e.chave = undefined;
    e.ap = undefined;
    e.msg = undefined;
    await conferirPrazo();
    e.bio = (await loja.ler("bio")) as RegistroBio | undefined;
    e.fase = "pin";
    desenhar();
  }

  const cofre = async () => new Cofre(loja, await chaveDoAparelho(e.chave!));

  // a request made before a lock or a reload goes on being watched
  async function conferirChave(): Promise<void> {
    const c = await cofre();
    e.semChave = (await c.ler("cofre")) === undefined;
    e.codigo = e.semChave ? await pedidoEmEspera(c) : undefined;
    if (e.codigo) esperarChave();
    if (!e.semChave) await ligarSinc();
  }

  // one watch at a time: a lock and an unlock within the interval must not start a second
  let vigia = 0;
  function esperarChave(): void {
    const esta = ++vigia;
    setTimeout(() => {
      if (esta !== vigia || e.fase !== "pronto" || !e.codigo || !e.chave) return;
      void cofre()
        .then((c) => chaveDoTitularChegou(api, c))
        .then(
          (chegou) => {
            if (chegou) {
              e.semChave = false;
              e.codigo = undefined;
              e.feito = "A chave dos dados da clínica chegou a este celular.";
              return ligarSinc();
            } else esperarChave();
          },
          (x: unknown) => {
            e.msg = x instanceof Error ? x.message : String(x);
            // without internet the request still waits; a refusal or a bad envelope ends it
            if (x instanceof ErroCelular && x.rede) esperarChave();
            else e.codigo = undefined;
          },
        )
        .finally(desenhar);
    }, CHEGOU_A_CADA_MS);
  }

  async function aberto(bruta: Uint8Array<ArrayBuffer>): Promise<void> {
    const ap = await new Cofre(loja, await chaveDoAparelho(bruta)).ler<Aparelho>("ap");
    if (!ap) return sair("A conta deste celular não foi encontrada. Entre de novo.");
    e.chave = bruta;
    e.ap = ap;
    e.fase = "pronto";
    e.msg = undefined;
    await conferirChave();
    desenhar();
    // the account is checked at every unlock: a phone removed meanwhile is signed out here
    void api("POST", "/api/conta/validar", dadosDoAparelho(e)).catch(() => {});
  }

  async function agir(nome: string, form?: FormData): Promise<void> {
    const campo = (k: string) => String(form?.get(k) ?? "");
    e.msg = undefined;
    e.feito = undefined;
    if (nome === "entrar") {
      e.nomeAp = campo("nomeAp").trim() || "Celular";
      await loja.gravar("disp", { comp: e.comp, nomeAp: e.nomeAp });
      const r = await api<{ token: string; conta: Record<string, unknown>; membro: Record<string, unknown> }>("POST", "/api/conta/entrar", {
        usuario: campo("usuario"),
        senha: campo("senha"),
        ...dadosDoAparelho(e),
      });
      e.ap = { comp: e.comp, nomeAp: e.nomeAp, token: r.token, conta: r.conta, membro: r.membro };
      e.chave = aleatorio(32);
      await apagarTudo(loja);
      await loja.gravar("disp", { comp: e.comp, nomeAp: e.nomeAp });
      e.fase = "criarPin";
    } else if (nome === "criarPin") {
      const erro = regraDoPin(campo("pin"), campo("pin2"));
      if (erro) {
        e.msg = erro;
      } else if (e.chave && e.ap) {
        await definirPin(meios, campo("pin"), e.chave, false);
        await new Cofre(loja, await chaveDoAparelho(e.chave)).gravar("ap", e.ap);
        await loja.gravar("meta", { ...(await lerMeta(loja)), apagado: undefined });
        e.fase = "pronto";
        await conferirChave();
      }
    } else if (nome === "pin") {
      const d = await conferirPin(meios, campo("pin"));
      if (!d.ok) {
        if (d.apagado) return sair(d.msg);
        e.msg = d.msg;
      } else {
        await aberto(d.chave);
        // a version-1 PIN moves to version 2 as soon as the service answers
        if (d.antigo) await definirPin(meios, campo("pin"), d.chave, false).catch(() => {});
        return;
      }
    } else if (nome === "bio" && e.bio) {
      const bruta = await abrirComBio(navigator.credentials, location.hostname, e.bio);
      if (bruta) return aberto(bruta);
      e.msg = "A biometria não abriu. Digite o PIN.";
    } else if (nome === "ligarBio" && e.chave) {
      // offered over a PIN the service holds a share of, never over a version-1 PIN
      if ((await loja.ler("pin") as { v?: number } | undefined)?.v !== 2) {
        e.msg = "Para ligar a biometria, abra o Tavik com o PIN uma vez com internet.";
        return desenhar();
      }
      const r = await ligarBio(navigator.credentials, location.hostname, e.nomeAp, e.chave);
      if (!r) {
        e.msg = "Este aparelho não oferece a biometria de que o Tavik precisa. Continue com o PIN.";
      } else {
        await loja.gravar("bio", r);
        await loja.apagar(["pinS"]);
        e.bio = r;
        e.msg = "Biometria ligada.";
      }
    } else if (nome === "desligarBio") {
      await loja.apagar(["bio"]);
      e.bio = undefined;
      e.msg = "Biometria desligada. O PIN volta a abrir sem internet depois de conferido uma vez com ela.";
    } else if (nome === "juntarSenha" && e.chave) {
      const argon2 = argon2DaBiblioteca(await carregar("argon2"));
      await juntarComSenha(api, await cofre(), campo("segredo"), argon2);
      e.semChave = false;
      e.feito = "A chave dos dados da clínica está neste celular.";
      await ligarSinc();
    } else if (nome === "salvarPaciente" && e.dados && e.paciente) {
      const quem = String(e.ap?.membro["nome"] ?? "") || undefined;
      await e.dados.editarPaciente(e.paciente, { nome: campo("nome").trim(), tel: campo("tel").trim() }, quem);
      e.feito = "Salvo neste celular. Vai para os outros aparelhos na próxima sincronização.";
      // out at once rather than at the next tick
      agendador.iniciar(0);
    } else if (nome === "pedirTitular" && e.chave) {
      e.codigo = await pedirAoTitular(api, await cofre());
      esperarChave();
    } else if (nome === "travar") {
      return travar();
    } else if (nome === "esqueci" || nome === "sairConta") {
      if (nome === "sairConta" && e.chave) await api("POST", "/api/conta/sair").catch(() => {});
      e.dados?.desligar();
      await apagarTudo(loja);
      await loja.gravar("disp", { comp: e.comp, nomeAp: e.nomeAp });
      return sair(nome === "esqueci" ? "Entre de novo na conta: os dados voltam pela internet." : "");
    }
    desenhar();
  }

  async function rodar(nome: string, form?: FormData) {
    if (e.ocupado) return;
    e.ocupado = true;
    desenhar();
    try {
      await agir(nome, form);
    } catch (x) {
      e.msg = x instanceof ErroCelular || x instanceof Error ? x.message : String(x);
    } finally {
      e.ocupado = false;
      desenhar();
    }
  }

  raiz.addEventListener("submit", (ev) => {
    const f = ev.target as HTMLFormElement;
    ev.preventDefault();
    if (f.dataset.cel) void rodar(f.dataset.cel, new FormData(f));
  });
  raiz.addEventListener("click", (ev) => {
    const alvo = ev.target as Element;
    const arq = alvo.closest<HTMLElement>("[data-arquivo]");
    if (arq?.dataset.arquivo) return void baixar(arq.dataset.arquivo);
    const p = alvo.closest<HTMLElement>("[data-paciente]");
    if (p || alvo.closest("[data-cel='voltar']")) {
      e.paciente = p?.dataset.paciente;
      e.msg = e.feito = undefined;
      return desenhar();
    }
    const b = alvo.closest<HTMLElement>("button[data-cel]:not([type='submit'])");
    if (b?.dataset.cel) void rodar(b.dataset.cel);
  });
  // an exam file of the cloud, fetched, checked and handed to the phone as a download
  async function baixar(caminho: string): Promise<void> {
    const d = e.dados;
    const a = d?.arquivos().find(([c]) => c === caminho)?.[1];
    if (!d || !a || e.ocupado) return;
    e.ocupado = true;
    e.msg = e.feito = undefined;
    desenhar();
    try {
      const bytes = await d.baixar(a);
      baixarArquivo(caminho.slice(caminho.lastIndexOf("/") + 1), new Blob([bytes as Uint8Array<ArrayBuffer>]));
    } catch (x) {
      e.msg = x instanceof ErroCelular && x.rede ? "Sem internet: o arquivo vem quando ela voltar." : x instanceof Error ? x.message : String(x);
    } finally {
      e.ocupado = false;
      desenhar();
    }
  }

  raiz.addEventListener("input", (ev) => {
    const c = ev.target as HTMLInputElement;
    if (c.matches("[data-cel-busca]")) {
      e.busca = c.value;
      desenhar();
    }
  });
  doc.addEventListener("visibilitychange", () => {
    if (doc.hidden) {
      e.ocultaDesde = Date.now();
    } else {
      const travou = e.fase === "pronto" && travaAoVoltar(e.ocultaDesde, Date.now());
      e.ocultaDesde = undefined;
      if (travou) void travar();
      // back in view, unlocked: the account is checked again (a phone removed meanwhile leaves),
      // and the data catch up now rather than at the end of the hidden interval
      else if (e.fase === "pronto") {
        void api("POST", "/api/conta/validar", dadosDoAparelho(e)).catch(() => {});
        if (e.dados) agendador.iniciar(0);
      }
    }
  });

  const temPin = (await loja.ler("pin")) !== undefined && (await loja.ler("ap")) !== undefined;
  if (temPin) {
    await travar();
  } else {
    e.fase = "entrar";
    desenhar();
  }
}

function dadosDoAparelho(e: Estado) {
  return { aparelho: e.nomeAp, versao: __TAVIK_VERSAO__, build: 0, windows: "Celular", instalacao: e.comp };
}

const mensagem = (e: Estado) => (e.msg ? html`<p class="erro" role="alert">${e.msg}</p>` : nothing);
const aviso = (e: Estado) => (e.aviso ? html`<p class="aviso" role="status" data-cel-aviso>${e.aviso}</p>` : nothing);

function tela(e: Estado): TemplateResult {
  switch (e.fase) {
    case "inicio":
      return html`<section class="cartao" aria-busy="true">${dente}<h1>Tavik</h1></section>`;
    case "aberto":
      return html`<section class="cartao">
        ${dente}
        <h1>${MSG_ABERTO_TITULO}</h1>
        <p>${MSG_ABERTO}</p>
        <p>${MSG_ABERTO_PORQUE}</p>
        <button class="primario" data-cel="tentar">Tentar de novo</button>
      </section>`;
    case "entrar":
      return html`<form class="cartao bloqueio" data-cel="entrar" autocomplete="off">
        ${dente}
        <h1>Tavik no celular</h1>
        <p class="discreto">Entre com o usuário e a senha da conta do Tavik da clínica.</p>
        ${mensagem(e)}
        <label>Usuário <input name="usuario" autocomplete="username" required /></label>
        <label>Senha <input name="senha" type="password" autocomplete="current-password" required /></label>
        <label>Nome deste celular <input name="nomeAp" value=${e.nomeAp} maxlength="60" /></label>
        <button class="primario" type="submit" ?disabled=${e.ocupado}>Entrar</button>
      </form>`;
    case "criarPin":
      return html`<form class="cartao bloqueio" data-cel="criarPin" autocomplete="off">
        ${dente}
        <h1>Crie o PIN deste celular</h1>
        <p class="discreto">Seis números que só você sabe. O PIN abre o Tavik neste celular.</p>
        ${mensagem(e)}
        <label>PIN <input name="pin" type="password" inputmode="numeric" maxlength="6" required /></label>
        <label>Repita o PIN <input name="pin2" type="password" inputmode="numeric" maxlength="6" required /></label>
        <button class="primario" type="submit" ?disabled=${e.ocupado}>Criar o PIN</button>
      </form>`;
    case "pin":
      return html`<form class="cartao bloqueio" data-cel="pin" autocomplete="off">
        ${dente}
        <h1>Tela bloqueada</h1>
        ${aviso(e)}
        <p class="discreto">Digite o PIN deste celular.</p>
        ${mensagem(e)}
        <label>PIN <input name="pin" type="password" inputmode="numeric" maxlength="6" autocomplete="current-password" required /></label>
        <button class="primario" type="submit" ?disabled=${e.ocupado}>Abrir</button>
        ${e.bio ? html`<button type="button" data-cel="bio" ?disabled=${e.ocupado}>Usar a biometria</button>` : nothing}
        <button type="button" class="discreto" data-cel="esqueci">Esqueci o PIN</button>
      </form>`;
    case "pronto":
      if (e.dados && e.paciente !== undefined) return telaPaciente(e, e.dados, e.paciente);
      return html`<section class="cartao" data-cel-pronto>
        ${dente}
        <h1>Tavik</h1>
        ${aviso(e)} ${mensagem(e)}
        ${e.feito ? html`<p class="discreto" role="status">${e.feito}</p>` : nothing}
        ${estadoSinc(e)}
        <p>${String(e.ap?.conta["nome"] ?? "")}</p>
        <p class="discreto">${String(e.ap?.membro["nome"] ?? "")}</p>
        ${e.semChave ? blocoJuntar(e) : nothing}
        ${e.bio
          ? html`<button type="button" data-cel="desligarBio">Desligar a biometria</button>`
          : html`<button type="button" data-cel="ligarBio">Ligar a biometria</button>`}
        <button type="button" data-cel="travar">Travar agora</button>
        <button type="button" class="discreto" data-cel="sairConta">Sair da conta</button>
      </section>
      ${e.dados ? listaPacientes(e, e.dados) : nothing} ${e.dados ? listaArquivos(e, e.dados) : nothing}`;
  }
}

const hora = (ms: number) => new Date(ms).toLocaleTimeString("pt-BR", { hour: "2-digit", minute: "2-digit" });

function estadoSinc(e: Estado): TemplateResult | typeof nothing {
  if (e.sinc?.erro) return html`<p class="aviso" role="status" data-cel-sinc>${e.sinc.erro}</p>`;
  if (e.sinc?.em) return html`<p class="discreto" data-cel-sinc>Sincronizado às ${hora(e.sinc.em)}.</p>`;
  return e.dados ? html`<p class="discreto" data-cel-sinc>Sincronizando…</p>` : nothing;
}

function listaPacientes(e: Estado, d: DadosCelular): TemplateResult {
  const busca = e.busca.trim().toLocaleLowerCase("pt-BR");
  const todos = d.pacientes();
  const achados = busca ? todos.filter((p) => p.nome.toLocaleLowerCase("pt-BR").includes(busca)) : todos;
  return html`<section class="cartao" data-cel-pacientes>
    <h2>Pacientes</h2>
    <label>Buscar <input type="search" data-cel-busca .value=${e.busca} autocomplete="off" /></label>
    ${achados.length === 0
      ? html`<p class="discreto">${todos.length ? "Nenhum paciente com esse nome." : "Nenhum paciente neste celular ainda."}</p>`
      : html`<ul class="lista-pacientes">
          ${achados.slice(0, LISTA_MAX).map((p) => html`<li><button type="button" data-paciente=${p.id}>${p.nome || "(sem nome)"}</button></li>`)}
        </ul>`}
    ${achados.length > LISTA_MAX ? html`<p class="discreto">Mais ${achados.length - LISTA_MAX}: digite parte do nome.</p>` : nothing}
  </section>`;
}

const tamanho = (n: number) => (n < 1024 * 1024 ? `${Math.max(1, Math.round(n / 1024))} KB` : `${(n / (1024 * 1024)).toLocaleString("pt-BR", { maximumFractionDigits: 1 })} MB`);

function listaArquivos(e: Estado, d: DadosCelular): TemplateResult | typeof nothing {
  const arquivos = d.arquivos();
  if (!arquivos.length) return nothing;
  return html`<section class="cartao" data-cel-arquivos>
    <h2>Arquivos da clínica</h2>
    <ul class="lista-pacientes">
      ${arquivos.map(([c, a]) => html`<li><button type="button" data-arquivo=${c} ?disabled=${e.ocupado}>${c} (${tamanho(a.t)})</button></li>`)}
    </ul>
  </section>`;
}

function telaPaciente(e: Estado, d: DadosCelular, id: string): TemplateResult {
  const r = d.registro("patients", id);
  const voltar = html`<button type="button" data-cel="voltar">Voltar aos pacientes</button>`;
  if (r === undefined)
    return html`<section class="cartao"><p class="erro" role="alert">Este paciente não está mais neste celular.</p>${voltar}</section>`;
  // one form per patient, and attributes rather than properties: a cycle that redraws the screen
  // does not undo what is being typed
  return html`${keyed(
    id,
    html`<form class="cartao" data-cel="salvarPaciente" data-cel-paciente=${id} autocomplete="off">
    ${voltar}
    <h1>${campoDe(r, "nome") || "(sem nome)"}</h1>
    ${mensagem(e)} ${e.feito ? html`<p class="discreto" role="status">${e.feito}</p>` : nothing} ${estadoSinc(e)}
    <label>Nome <input name="nome" value=${campoDe(r, "nome")} required /></label>
    <label>Telefone <input name="tel" type="tel" value=${campoDe(r, "tel")} /></label>
    ${campoDe(r, "nasc") ? html`<p class="discreto">Nascimento: ${campoDe(r, "nasc").split("-").reverse().join("/")}</p>` : nothing}
    <button class="primario" type="submit" ?disabled=${e.ocupado}>Salvar</button>
  </form>`,
  )}`;
}

function blocoJuntar(e: Estado): TemplateResult {
  return html`<div data-cel-juntar>
    <h2>Chave dos dados da clínica</h2>
    <p class="discreto">Para ver os dados da clínica neste celular, ele precisa da chave dos dados: digite a senha de segurança da
      conta (ou a chave de recuperação), ou peça a chave ao titular da conta.</p>
    <form data-cel="juntarSenha" autocomplete="off">
      <label>Senha de segurança ou chave de recuperação <input name="segredo" type="password" autocomplete="off" required /></label>
      <button class="primario" type="submit" ?disabled=${e.ocupado}>Abrir os dados da clínica</button>
    </form>
    ${e.codigo
      ? html`<p>Leia estes números para o titular digitar no computador dele:</p>
          <p class="chave-recuperacao" data-codigo-chave>${e.codigo}</p>
          <p class="discreto" aria-live="polite">Esperando o titular aprovar…</p>`
      : html`<button type="button" data-cel="pedirTitular" ?disabled=${e.ocupado}>Pedir ao titular</button>`}
  </div>`;
}
