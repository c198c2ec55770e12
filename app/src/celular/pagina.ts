// The phone's page: one window holds the store, the account is entered with the account's user
// and password, the device key is kept under the PIN (and biometrics), and the page locks and
// wipes by the phone's rules. The clinic's data and their sync come in over this.
import { html, nothing, render, type TemplateResult } from "lit-html";

import { paraBase64 } from "../registros/base64";
import { criarCelApi, ErroCelular, MSG_SAIU, type CelApi, type ContaCelular } from "./api";
import { abrirComBio, ligarBio, type RegistroBio } from "./bio";
import { abrirLoja, apagarDados, apagarTudo, chaveDoAparelho, Cofre, lerMeta } from "./cofre";
import { conferirPin, definirPin, MSG_TIRADO, type MeiosPin } from "./desbloqueio";
import { argon2DaBiblioteca, chaveDoTitularChegou, juntarComSenha, pedidoEmEspera, pedirAoTitular } from "./juntar";
import { aleatorio, regraDoPin } from "./pin";
import { situacaoSinc, textoApagado, textoAviso, travaAoVoltar } from "./prazos";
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
}

/** How often the phone asks whether the account holder's envelope arrived. */
const CHEGOU_A_CADA_MS = 3000;

const dente = html`<svg class="dente" viewBox="0 0 24 24" aria-hidden="true"><path d="M7 3c-3 0-4 3-4 6 0 4 2 6 3 12h2l2-6 2 6h2c1-6 3-8 3-12 0-3-1-6-4-6-2 0-3 1-4 1S9 3 7 3z" /></svg>`;

/** `carregar` brings in one of the page's libraries on first use. */
export async function iniciarCelular(doc: Document, carregar: (nome: string) => Promise<unknown>): Promise<void> {
  const raiz = doc.getElementById("app")!;
  const e: Estado = { fase: "inicio", comp: "", nomeAp: "Celular" };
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
      await apagarTudo(loja);
      await loja.gravar("disp", { comp: e.comp, nomeAp: e.nomeAp });
      sair(revogado ? MSG_TIRADO : MSG_SAIU);
    },
  });
  const meios: MeiosPin = { api, loja, agora: () => Date.now() };

  function sair(msg: string) {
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
    } else if (nome === "pedirTitular" && e.chave) {
      e.codigo = await pedirAoTitular(api, await cofre());
      esperarChave();
    } else if (nome === "travar") {
      return travar();
    } else if (nome === "esqueci" || nome === "sairConta") {
      if (nome === "sairConta" && e.chave) await api("POST", "/api/conta/sair").catch(() => {});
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
    const b = (ev.target as Element).closest<HTMLElement>("button[data-cel]:not([type='submit'])");
    if (b?.dataset.cel) void rodar(b.dataset.cel);
  });
  doc.addEventListener("visibilitychange", () => {
    if (doc.hidden) {
      e.ocultaDesde = Date.now();
    } else {
      const travou = e.fase === "pronto" && travaAoVoltar(e.ocultaDesde, Date.now());
      e.ocultaDesde = undefined;
      if (travou) void travar();
      // back in view, unlocked: the account is checked again (a phone removed meanwhile leaves)
      else if (e.fase === "pronto") void api("POST", "/api/conta/validar", dadosDoAparelho(e)).catch(() => {});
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
      return html`<section class="cartao" data-cel-pronto>
        ${dente}
        <h1>Tavik</h1>
        ${aviso(e)} ${mensagem(e)}
        ${e.feito ? html`<p class="discreto" role="status">${e.feito}</p>` : nothing}
        <p>${String(e.ap?.conta["nome"] ?? "")}</p>
        <p class="discreto">${String(e.ap?.membro["nome"] ?? "")}</p>
        ${e.semChave ? blocoJuntar(e) : nothing}
        ${e.bio
          ? html`<button type="button" data-cel="desligarBio">Desligar a biometria</button>`
          : html`<button type="button" data-cel="ligarBio">Ligar a biometria</button>`}
        <button type="button" data-cel="travar">Travar agora</button>
        <button type="button" class="discreto" data-cel="sairConta">Sair da conta</button>
      </section>`;
  }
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
