// "Conta do Tavik": the screens that stand in place of the clinic while no
// account is open on this computer. Signing in (and the forgotten
// password), the question about the data from before accounts with its
// explicit confirmation, the wait while the account's folder opens, and the
// reception computer that has no clinic data to open.

import { html, nothing } from "lit-html";

import { contaAposEntrar } from "../../servidor/conta";
import { sairDaConta } from "../../servidor/conta-saida";
import type { Cliente } from "../../servidor/estado";
import { contaPost } from "../../servidor/pedidos";
import { linhaDeErro } from "../partes";
import type { Ctx, TelaAParte } from "../tela";
import { confirmacaoDe, descreverDados, fazerPedido, vistaDaConta, type Confirmacao } from "./estado";

const v = {
  etapa: "entrar" as "entrar" | "esqueci",
  erro: "",
  /** The service's answer to a forgotten password. */
  aviso: "",
  ocupado: false,
  usuario: "",
  confirmar: undefined as Confirmacao | undefined,
  /** What the program answered when this window asked to open a folder. */
  abrindo: "",
};

function limpar(): void {
  v.erro = "";
  v.aviso = "";
  v.confirmar = undefined;
}

const pedir = (ctx: Ctx, f: (c: Cliente) => Promise<void>): Promise<void> => fazerPedido(ctx, v, f);

function telaEntrar(jaEntrou: boolean, semDono: number) {
  return html`<form class="cartao conta-cartao" data-form="conta-entrar" aria-labelledby="conta-titulo">
    <h1 id="conta-titulo">Conta do Tavik</h1>
    <p class="discreto">
      ${jaEntrou
        ? "Este computador saiu da conta. Entre de novo para abrir os dados da clínica."
        : "Entre com a conta do Tavik da sua clínica para abrir os dados."}
    </p>
    <label>Usuário ou e-mail <input name="usuario" autocomplete="username" required autofocus .value=${v.usuario} /></label>
    <label>Senha <input name="senha" type="password" autocomplete="current-password" required /></label>
    ${linhaDeErro(v.erro)}
    <button class="primario" type="submit" ?disabled=${v.ocupado}>${v.ocupado ? "Entrando…" : "Entrar"}</button>
    <button type="button" class="link" data-act="conta-esqueci">Esqueci a senha</button>
    ${semDono > 0
      ? html`<p class="discreto">
          Este computador guarda ${semDono === 1 ? "1 paciente" : `${semDono} pacientes`} de antes das contas do Tavik. Depois de entrar, o
          Tavik pergunta se eles são da sua clínica.
        </p>`
      : nothing}
  </form>`;
}

function telaEsqueci() {
  return html`<form class="cartao conta-cartao" data-form="conta-esqueci" aria-labelledby="conta-titulo">
    <h1 id="conta-titulo">Esqueci a senha</h1>
    <p class="discreto">Digite o e-mail da conta. As instruções para criar uma senha nova vão para ele.</p>
    <label>E-mail da conta <input name="email" type="email" autocomplete="email" required autofocus /></label>
    ${v.aviso ? html`<p class="sucesso" role="status">${v.aviso}</p>` : nothing}
    ${linhaDeErro(v.erro)}
    <button class="primario" type="submit" ?disabled=${v.ocupado}>Pedir uma senha nova</button>
    <button type="button" class="link" data-act="conta-voltar">Voltar para entrar</button>
  </form>`;
}

function telaPergunta(pacientes: number, oQue: string) {
  const dados = descreverDados(pacientes, oQue);
  const c = v.confirmar;
  if (c)
    return html`<section class="cartao conta-cartao" aria-labelledby="conta-titulo">
      <h1 id="conta-titulo">Confirme</h1>
      <p>
        Os dados de antes das contas (<b>${descreverDados(c.pacientes, c.oQue)}</b>) vão passar a ser da conta
        <b>${c.contaNome || "desta clínica"}</b>${c.usuario ? ` (${c.usuario})` : ""} e abrem nesta conta.
      </p>
      <p class="discreto">
        Se mudar de ideia, dá para devolvê-los em Configurações → Conta e atualizações, enquanto a cópia na nuvem e a sincronização desta
        conta não tiverem sido ligadas.
      </p>
      ${linhaDeErro(v.erro)}
      <div class="botoes">
        <button class="primario" data-act="conta-sim-confirmo" ?disabled=${v.ocupado}>Sim, passar para esta conta</button>
        <button data-act="conta-voltar" ?disabled=${v.ocupado}>Voltar</button>
      </div>
    </section>`;
  return html`<section class="cartao conta-cartao" aria-labelledby="conta-titulo">
    <h1 id="conta-titulo">Estes dados são desta clínica?</h1>
    <p>Este computador tem dados de antes das contas do Tavik: <b>${dados}</b>.</p>
    <p class="discreto">
      Se são da clínica desta conta, eles passam a ser dela e abrem aqui. Se não são (por exemplo, de outro consultório que usava este
      computador), ficam guardados à parte, sem se misturar com os desta conta.
    </p>
    ${linhaDeErro(v.erro)}
    <div class="botoes">
      <button class="primario" data-act="conta-sim" ?disabled=${v.ocupado}>Sim, são desta clínica</button>
      <button data-act="conta-nao" ?disabled=${v.ocupado}>Não são</button>
    </div>
    <button class="link" data-act="conta-sair" ?disabled=${v.ocupado}>Sair desta conta</button>
  </section>`;
}

/** A plain browser's tab stays open and its secret stops working: it says where the new address is. */
const MSG_ENDERECO_NOVO =
  "Esta aba do navegador não se fecha sozinha e o endereço dela não abre mais os dados. Quando o Tavik terminar de abrir a conta, use o endereço novo que ele mostra no terminal, depois de “Para usar num navegador, abra:”.";

function telaAbrindo(reiniciando: boolean, ficou: boolean) {
  return html`<section class="cartao conta-cartao" aria-busy=${ficou ? "false" : "true"} aria-labelledby="conta-titulo">
    <h1 id="conta-titulo">${reiniciando ? "Abrindo a outra conta" : "Abrindo a conta"}</h1>
    ${ficou ? nothing : html`<div class="roda" role="progressbar" aria-label="Abrindo"></div>`}
    <p>
      ${ficou ? MSG_ENDERECO_NOVO
      : reiniciando
        ? "O Tavik está reiniciando para abrir os dados desta conta. Esta janela se fecha sozinha e ele abre outra."
        : "O Tavik está abrindo os dados da conta numa janela nova. Esta se fecha sozinha."}
    </p>
  </section>`;
}

/** What the program answered goes on: a folder opened, the question, or the state to show. */
export const seguir = (c: Cliente, r: Record<string, unknown>): Promise<void> => {
  v.abrindo = typeof r.abrir === "string" ? r.abrir : "";
  limpar();
  return contaAposEntrar(c, r);
};

const responder = (ctx: Ctx, corpo: { sim: boolean; confirmo?: boolean }) =>
  pedir(ctx, async (c) => {
    try {
      await seguir(c, await contaPost(c, "/conta/dados-antigos", corpo));
    } catch (e) {
      const conf = confirmacaoDe(e);
      if (!conf) throw e;
      v.confirmar = conf;
    }
  });

const sair = (ctx: Ctx) => pedir(ctx, (c) => sairDaConta(c));

export const TELA_CONTA: TelaAParte = {
  desenhar(ctx) {
    const c = ctx.programa();
    const vista = vistaDaConta(c?.conta, !!c?.PASTA.trocando, v.abrindo);
    if (vista.tipo === "abrindo") return telaAbrindo(vista.reiniciando, !!c?.PASTA.ficou);
    if (vista.tipo === "pergunta") return telaPergunta(vista.pacientes, vista.oQue);
    return v.etapa === "esqueci" ? telaEsqueci() : telaEntrar(vista.jaEntrou, vista.semDono);
  },
  formularios: {
    "conta-entrar": (el, ctx) => {
      const f = new FormData(el as HTMLFormElement);
      v.usuario = String(f.get("usuario") ?? "").trim();
      const senha = String(f.get("senha") ?? "");
      void pedir(ctx, async (c) => {
        try {
          await seguir(c, await contaPost(c, "/conta/entrar", { usuario: v.usuario, senha }));
        } catch (e) {
          (el.querySelector('[name="senha"]') as HTMLInputElement | null)?.focus();
          throw e;
        } finally {
          const campo = el.querySelector<HTMLInputElement>('[name="senha"]');
          if (campo) campo.value = "";
        }
      });
    },
    "conta-esqueci": (el, ctx) => {
      const email = String(new FormData(el as HTMLFormElement).get("email") ?? "").trim();
      v.aviso = "";
      void pedir(ctx, async (c) => {
        const r = await contaPost(c, "/conta/esqueci", { email });
        v.aviso = typeof r.msg === "string" && r.msg ? r.msg : "Pedido anotado.";
      });
    },
  },
  acoes: {
    "conta-esqueci": (_el, ctx) => {
      v.etapa = "esqueci";
      limpar();
      ctx.desenhar();
    },
    "conta-voltar": (_el, ctx) => {
      v.etapa = "entrar";
      limpar();
      ctx.desenhar();
    },
    "conta-sim": (_el, ctx) => void responder(ctx, { sim: true }),
    "conta-sim-confirmo": (_el, ctx) => void responder(ctx, { sim: true, confirmo: true }),
    "conta-nao": (_el, ctx) => void responder(ctx, { sim: false }),
    "conta-sair": (_el, ctx) => void sair(ctx),
  },
};

/** A reception login on a computer that holds no clinic data and is not linked to the clinic's base. */
export const TELA_RECEPCAO: TelaAParte = {
  desenhar: () => html`<section class="cartao conta-cartao" aria-labelledby="conta-titulo">
    <h1 id="conta-titulo">Computador da recepção</h1>
    <p>Este computador não guarda os dados da clínica, e a recepção não recebe a chave deles.</p>
    <p class="discreto">
      Para trabalhar aqui, ligue este computador ao computador base da clínica (o computador do consultório) em Configurações → Rede da
      clínica → Ligar a um computador base. Nada foi aberto nem apagado.
    </p>
    ${linhaDeErro(v.erro)}
    <div class="botoes">
      <button class="primario" data-act="recarregar">Tentar de novo</button>
      <button data-act="conta-sair" ?disabled=${v.ocupado}>Sair da conta</button>
    </div>
  </section>`,
};
