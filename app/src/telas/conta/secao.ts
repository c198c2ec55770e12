// Settings section "Conta e atualizações": who is signed in on this
// computer, leaving the account (and leaving with the data deleted from
// this computer), the account's computers, the password, the two consents
// (error reports, usage statistics), the hand-back of the data from before
// accounts, and the updates.

import { html, nothing } from "lit-html";

import { filaEnviada, lerContaEstado } from "../../servidor/conta";
import { sairDaConta, sairEApagar } from "../../servidor/conta-saida";
import type { Cliente } from "../../servidor/estado";
import { contaGet, contaPost } from "../../servidor/pedidos";
import type { Obj } from "../../registros/json";
import { linhaDeErro } from "../partes";
import type { Ctx, Desenho, SecaoConfig } from "../tela";
import { ACOES_ATUALIZACAO, blocoAtualizacao } from "./atualizacao";
import { seguir } from "./entrada";
import { aparelhosDe, fazerPedido, textoDoErro, type Aparelho } from "./estado";

const LER_A_CADA = 30_000;
const PALAVRA_APAGAR = "APAGAR";
const PAPEIS: Record<string, string> = { titular: "Titular da conta", dentista: "Dentista", recepcao: "Recepção" };

const v = {
  lidoEm: 0,
  aparelhos: undefined as Aparelho[] | undefined,
  erroAparelhos: "",
  senha: { erro: "", aviso: "", ocupado: false },
  chaves: { erro: "" },
  /** The sheet open now: its error, and the steps of leaving with deletion. */
  folha: novaFolha(),
  /** The computer chosen in the sheet to leave the account. */
  tirando: "",
};

function novaFolha() {
  return { erro: "", ocupado: false, apagar: "aviso" as "aviso" | "so-aqui" | "recusa" | "feito", resta: false, confere: false, semCopiaOk: false };
}

const txt = (x: unknown): string => (typeof x === "string" ? x : "");

async function lerAparelhos(ctx: Ctx, c: Cliente): Promise<void> {
  try {
    v.aparelhos = aparelhosDe(await contaGet(c, "/conta/aparelhos"));
    v.erroAparelhos = "";
  } catch (e) {
    v.erroAparelhos = textoDoErro(e);
  }
  ctx.pedirDesenho();
}

function lerSePreciso(ctx: Ctx, c: Cliente): void {
  if (ctx.agora() - v.lidoEm < LER_A_CADA) return;
  v.lidoEm = ctx.agora();
  void lerContaEstado(c).then(
    () => ctx.pedirDesenho(),
    () => undefined,
  );
  if (c.conta?.usar === true && c.conta.liberado === true) void lerAparelhos(ctx, c);
}

/** Opens a confirmation in the sheet; `corpo` draws its text and buttons. */
function confirmar(ctx: Ctx, titulo: string, corpo: () => Desenho): void {
  v.folha = novaFolha();
  ctx.abrirFolha(titulo, () => html`<h2>${titulo}</h2>${corpo()}
    ${linhaDeErro(v.folha.erro)}`);
}

/** Runs the sheet's request; a refusal stays in the sheet. */
const naFolha = (ctx: Ctx, f: (c: Cliente) => Promise<void>): Promise<void> => fazerPedido(ctx, v.folha, f);

const botoesFolha = (acao: string, rotulo: string, perigo = false, ativo = true) => html`<div class="botoes">
  <button class=${perigo ? "perigo" : "primario"} data-act=${acao} ?disabled=${v.folha.ocupado || !ativo}>${rotulo}</button>
  <button data-act="fechar-folha">Cancelar</button>
</div>`;

function corpoApagar() {
  const f = v.folha;
  if (f.apagar === "feito")
    return html`<p class="sucesso" role="status">Pronto: este computador saiu da conta e os dados dela foram apagados daqui.</p>
      ${f.resta ? html`<p class="discreto">Alguns arquivos estavam em uso e saem na próxima vez que o Tavik abrir.</p>` : nothing}
      <button class="primario" data-act="conta-recomecar">Continuar</button>`;
  if (f.apagar === "recusa") return html`<button data-act="fechar-folha">Fechar</button>`;
  if (f.apagar === "so-aqui")
    return html`<p>Se apagar mesmo assim, os dados desta conta deixam de existir: não há cópia deles em outro lugar.</p>
      <label class="marca-caixa"><input type="checkbox" data-campo="conta-sem-copia" .checked=${f.semCopiaOk} />
        Entendo que os dados desta conta vão ser perdidos para sempre</label>
      ${botoesFolha("conta-apagar-sem-copia", "Apagar mesmo assim", true, f.semCopiaOk)}`;
  return html`<p>
      O Tavik sai da conta e apaga deste computador os dados da clínica desta conta: pacientes, agenda, financeiro, exames e as cópias de
      segurança guardadas aqui. Antes, ele confere se esses dados estão na cópia na nuvem.
    </p>
    <div class="formulario">
      <label>Para confirmar, digite ${PALAVRA_APAGAR}
        <input data-campo="conta-apagar-texto" autocomplete="off" autofocus /></label>
    </div>
    ${botoesFolha("conta-apagar", "Sair e apagar", true, f.confere)}`;
}

function apagar(ctx: Ctx, semCopia: boolean): void {
  void naFolha(ctx, async (c) => {
    const r = await sairEApagar(c, semCopia);
    if (r.ok) {
      v.folha.apagar = "feito";
      v.folha.resta = r.resta;
      return;
    }
    v.folha.erro = r.erro;
    v.folha.apagar = r.codigo === "so-aqui" && !semCopia ? "so-aqui" : "recusa";
  });
}

function blocoQuem(c: Cliente, e: Obj) {
  const papel = txt(e.papel);
  const quem = txt(e.membroNome) || txt(e.nome);
  const outras = typeof e.outrasContas === "number" ? e.outrasContas : 0;
  return html`<section class="painel conta-parte" aria-labelledby="conta-quem">
    <h3 id="conta-quem">Conta</h3>
    <dl class="conta-dados">
      <dt>Conta</dt><dd>${txt(e.nome) || "—"}${txt(e.usuario) || txt(e.email) ? html` <span class="discreto">(${txt(e.usuario) || txt(e.email)})</span>` : nothing}</dd>
      <dt>Quem entrou</dt><dd>${quem || "—"} <span class="discreto">· ${PAPEIS[papel] ?? PAPEIS.titular}</span></dd>
      <dt>Este computador</dt><dd>${txt(e.aparelhoNome) || "—"}</dd>
    </dl>
    ${outras > 0
      ? html`<p class="discreto">
          Este computador guarda também os dados de ${outras === 1 ? "outra conta" : `outras ${outras} contas`} do Tavik, separados destes. Eles
          abrem quando alguém entrar na conta deles.
        </p>`
      : nothing}
    <div class="botoes">
      <button data-act="conta-sair-pedir" ?disabled=${c.PASTA.trocando}>Sair da conta</button>
      <button class="perigo" data-act="conta-apagar-pedir" ?disabled=${c.PASTA.trocando}>Sair e apagar os dados deste computador</button>
    </div>
  </section>`;
}

function blocoAntigos(e: Obj) {
  if (e.antigosResposta !== true) return nothing;
  return html`<section class="painel conta-parte" aria-labelledby="conta-antigos">
    <h3 id="conta-antigos">Dados de antes das contas</h3>
    <p>Os dados que estavam neste computador antes das contas do Tavik passaram para esta conta porque você respondeu que eram desta clínica.</p>
    ${e.antigosDevolver === true
      ? html`<p class="discreto">Se não eram, devolva-os: eles saem desta conta e voltam a ficar à parte neste computador. O Tavik reinicia para isso.</p>
          <button data-act="conta-devolver-pedir">Devolver os dados de antes das contas</button>`
      : html`<p class="discreto">
          Eles já foram para a cópia na nuvem ou para a sincronização desta conta, então não dá mais para devolvê-los daqui. Se não eram desta
          clínica, fale com o suporte do Tavik para separá-los sem apagar nada.
        </p>`}
  </section>`;
}

function blocoAparelhos() {
  const lista = v.aparelhos;
  return html`<section class="painel conta-parte" aria-labelledby="conta-aparelhos">
    <h3 id="conta-aparelhos">Computadores da conta</h3>
    ${linhaDeErro(v.erroAparelhos)}
    ${!lista
      ? v.erroAparelhos ? nothing : html`<p class="discreto">Lendo a lista…</p>`
      : html`<ul class="conta-aparelhos">
          ${lista.map(
            (a) => html`<li>
              <span class="conta-aparelho">
                <span><b>${a.nome}</b>${a.este ? html` <span class="pilula">este computador</span>` : nothing}</span>
                <span class="discreto">${[a.membro, a.versao && `versão ${a.versao}`, a.visto && `visto em ${a.visto}`].filter(Boolean).join(" · ")}</span>
              </span>
              ${a.este ? nothing : html`<button data-act="conta-tirar-pedir" data-id=${a.id} data-nome=${a.nome}>Tirar da conta</button>`}
            </li>`,
          )}
        </ul>`}
  </section>`;
}

function blocoSenha() {
  const s = v.senha;
  return html`<form class="painel conta-parte formulario" data-form="conta-senha" aria-labelledby="conta-senha">
    <h3 id="conta-senha">Senha da conta</h3>
    <div class="campos">
      <label>Senha atual <input name="atual" type="password" autocomplete="current-password" required /></label>
      <label>Senha nova <input name="nova" type="password" autocomplete="new-password" required /></label>
      <label>Repita a senha nova <input name="repetida" type="password" autocomplete="new-password" required /></label>
    </div>
    ${s.aviso ? html`<p class="sucesso" role="status">${s.aviso}</p>` : nothing}
    ${linhaDeErro(s.erro)}
    <div class="botoes"><button class="primario" type="submit" ?disabled=${s.ocupado}>Trocar a senha</button></div>
  </form>`;
}

function blocoChaves(e: Obj) {
  return html`<section class="painel conta-parte" aria-labelledby="conta-chaves">
    <h3 id="conta-chaves">Relatórios e estatísticas</h3>
    <label class="marca-caixa"><input type="checkbox" data-act="conta-chave" data-rota="/conta/relatorios" .checked=${e.relatorios === true} />
      Mandar relatórios de erro para o Tavik</label>
    <p class="discreto">Quando algo dá errado, o Tavik manda a descrição técnica do erro, sem nomes de pacientes, para a equipe corrigir.</p>
    <label class="marca-caixa"><input type="checkbox" data-act="conta-chave" data-rota="/conta/uso" .checked=${e.uso === true} />
      Mandar estatísticas de uso</label>
    <p class="discreto">Quantas vezes por semana cada parte do Tavik é usada, sem nenhum dado da clínica.</p>
    ${linhaDeErro(v.chaves.erro)}
  </section>`;
}

function desenhar(ctx: Ctx) {
  const c = ctx.programa();
  if (!c) return html`<div class="painel vazio"><p class="discreto">A conta do Tavik fica no programa do computador.</p></div>`;
  lerSePreciso(ctx, c);
  const e = c.conta ?? {};
  if (e.usar !== true)
    return html`<div class="conta-secao">
      <section class="painel conta-parte"><h3>Conta</h3><p>Este Tavik trabalha sem conta: os dados ficam só neste computador.</p></section>
      ${blocoAtualizacao(ctx, c)}
    </div>`;
  return html`<div class="conta-secao">
    ${blocoQuem(c, e)} ${blocoAntigos(e)} ${blocoAparelhos()} ${blocoSenha()} ${blocoChaves(e)} ${blocoAtualizacao(ctx, c)}
  </div>`;
}

export const SECAO_CONTA: SecaoConfig = {
  id: "conta",
  desenhar,
  acoes: {
    ...ACOES_ATUALIZACAO,
    "conta-sair-pedir": (_el, ctx) =>
      confirmar(ctx, "Sair da conta", () => html`<p>
          Este computador sai da conta do Tavik. Os dados da clínica continuam guardados nele e voltam quando alguém entrar de novo nesta conta.
        </p>
        ${botoesFolha("conta-sair-confirmo", "Sair da conta")}`),
    "conta-sair-confirmo": (_el, ctx) => void naFolha(ctx, (c) => sairDaConta(c)),
    "conta-apagar-pedir": (_el, ctx) => confirmar(ctx, "Sair e apagar os dados deste computador", corpoApagar),
    "conta-apagar": (_el, ctx) => apagar(ctx, false),
    "conta-apagar-sem-copia": (_el, ctx) => apagar(ctx, true),
    "conta-recomecar": (_el, ctx) => {
      ctx.fecharFolha();
      ctx.programa()?.pagina.recarregar();
    },
    "conta-tirar-pedir": (el, ctx) => {
      const id = el.dataset.id ?? "";
      const nome = el.dataset.nome ?? "";
      confirmar(ctx, "Tirar da conta", () => html`<p>
          <b>${nome}</b> deixa de abrir os dados desta conta. Para voltar, alguém precisa entrar nele de novo com a senha da conta.
        </p>
        ${botoesFolha("conta-tirar", "Tirar da conta", true)}`);
      v.tirando = id;
    },
    "conta-tirar": (_el, ctx) =>
      void naFolha(ctx, async (c) => {
        await contaPost(c, `/conta/aparelhos?revogar=${encodeURIComponent(v.tirando)}`);
        ctx.fecharFolha();
        ctx.avisar("O computador saiu da conta.");
        await lerAparelhos(ctx, c);
      }),
    "conta-devolver-pedir": (_el, ctx) =>
      confirmar(ctx, "Devolver os dados de antes das contas", () => html`<p>
          Os dados de antes das contas saem desta conta e voltam a ficar à parte neste computador, como estavam antes da sua resposta. O Tavik
          reinicia para isso e abre esta conta sem eles.
        </p>
        ${botoesFolha("conta-devolver", "Devolver e reiniciar")}`),
    "conta-devolver": (_el, ctx) =>
      void naFolha(ctx, async (c) => {
        await filaEnviada(c);
        const r = await contaPost(c, "/conta/dados-antigos/devolver");
        ctx.fecharFolha();
        await seguir(c, r);
      }),
    "conta-chave": (el, ctx) => {
      const c = ctx.programa();
      const caixa = el as HTMLInputElement;
      if (!c) return;
      v.chaves.erro = "";
      contaPost(c, el.dataset.rota ?? "", { on: caixa.checked }).then(
        () => lerContaEstado(c).then(() => ctx.pedirDesenho()),
        (e) => {
          caixa.checked = !caixa.checked;
          v.chaves.erro = textoDoErro(e);
          ctx.pedirDesenho();
        },
      );
    },
  },
  formularios: {
    "conta-senha": (el, ctx) => {
      const c = ctx.programa();
      const form = el as HTMLFormElement;
      const f = new FormData(form);
      const atual = String(f.get("atual") ?? "");
      const nova = String(f.get("nova") ?? "");
      const s = v.senha;
      s.erro = s.aviso = "";
      if (nova !== String(f.get("repetida") ?? "")) s.erro = "As duas senhas novas não são iguais.";
      if (!c || s.erro || s.ocupado) return ctx.desenhar();
      s.ocupado = true;
      ctx.desenhar();
      contaPost(c, "/conta/senha", { atual, nova })
        .then(
          () => {
            form.reset();
            s.aviso = "Senha trocada. Use a senha nova da próxima vez que entrar.";
          },
          (e) => (s.erro = textoDoErro(e)),
        )
        .finally(() => {
          s.ocupado = false;
          ctx.desenhar();
        });
    },
  },
  campos: {
    "conta-apagar-texto": (el, ctx) => {
      v.folha.confere = (el as HTMLInputElement).value.trim().toUpperCase() === PALAVRA_APAGAR;
      ctx.desenhar();
    },
    "conta-sem-copia": (el, ctx) => {
      v.folha.semCopiaOk = (el as HTMLInputElement).checked;
      ctx.desenhar();
    },
  },
};
