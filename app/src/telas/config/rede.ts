// Settings section "Rede da clínica": this computer's place in the clinic network. A computer
// outside it becomes the base or joins one by its code; the base shows its code and its stations;
// a station sends its exams to the base; either one leaves.

import { html, nothing } from "lit-html";

import { ehObjeto, type Obj } from "../../registros/json";
import { lerJSON, redePost } from "../../servidor/pedidos";
import { linhaDeErro } from "../partes";
import type { Ctx, SecaoConfig } from "../tela";

type Achada = { endereco: string; nome: string };

const vista: {
  estado: Obj | undefined;
  pedido: boolean;
  erro: string;
  aviso: string;
  achadas: Achada[] | undefined;
  procurando: boolean;
  endereco: string;
  ocupado: boolean;
  sair: boolean;
} = { estado: undefined, pedido: false, erro: "", aviso: "", achadas: undefined, procurando: false, endereco: "", ocupado: false, sair: false };

const texto = (o: Obj, k: string): string => (typeof o[k] === "string" ? (o[k] as string) : "");

/** "14:05 de 02/03" in the computer's own time; the text as it came when it does not read. */
function quando(rfc: string): string {
  const d = new Date(rfc);
  if (!rfc || Number.isNaN(d.getTime())) return rfc;
  const dois = (n: number) => String(n).padStart(2, "0");
  return `${dois(d.getHours())}:${dois(d.getMinutes())} de ${dois(d.getDate())}/${dois(d.getMonth() + 1)}`;
}

function lerEstado(ctx: Ctx): void {
  const c = ctx.programa();
  if (!c) return;
  vista.pedido = true;
  lerJSON(c, "/rede/estado").then(
    (j) => {
      vista.estado = j;
      ctx.pedirDesenho();
    },
    (e: Error) => {
      vista.erro = e.message;
      ctx.pedirDesenho();
    },
  );
}

/** One action against the program: its "erro" shown on failure, the state read again after it. */
function agir(ctx: Ctx, rota: string, corpo: unknown, feito: (j: Obj) => void): void {
  const c = ctx.programa();
  if (!c || vista.ocupado) return;
  vista.ocupado = true;
  vista.erro = "";
  vista.aviso = "";
  ctx.desenhar();
  redePost(c, rota, corpo).then(
    (j) => {
      vista.ocupado = false;
      feito(j);
      lerEstado(ctx);
    },
    (e: Error) => {
      vista.ocupado = false;
      vista.erro = e.message;
      lerEstado(ctx);
    },
  );
}

function desenharBase(e: Obj) {
  const ips = Array.isArray(e.ips) ? e.ips.filter((x): x is string => typeof x === "string") : [];
  const estacoes = Array.isArray(e.estacoes) ? e.estacoes.filter(ehObjeto) : [];
  const codigo = texto(e, "codigo");
  return html`<fieldset>
      <legend>Este computador é a base da clínica</legend>
      <p>As estações usam os dados guardados aqui. ${ips.length
        ? html`Endereço${ips.length > 1 ? "s" : ""} deste computador na rede: <strong class="rede-ips">${ips.join(", ")}</strong>.`
        : "Este computador não tem endereço na rede local agora."}</p>
      ${e.aberta === true ? nothing : linhaDeErro(texto(e, "erro") || "A base está fechada: as estações não conseguem usá-la agora.")}
    </fieldset>
    <fieldset>
      <legend>Ligar uma estação</legend>
      ${codigo
        ? html`<p>Digite este código na outra máquina: <strong class="rede-codigo">${codigo}</strong></p>
            <p class="discreto">Vale até ${quando(texto(e, "expira"))} e serve para uma estação só.</p>`
        : html`<p class="discreto">Gere um código e digite-o no outro computador, em Configurações → Rede da clínica.</p>`}
      <button data-act="cfg-rede-codigo" ?disabled=${vista.ocupado}>${codigo ? "Gerar outro código" : "Gerar código"}</button>
    </fieldset>
    <fieldset>
      <legend>Estações ligadas</legend>
      ${estacoes.length
        ? html`<ul class="rede-estacoes">
            ${estacoes.map(
              (s) => html`<li data-estacao=${texto(s, "id")}>
                <strong>${texto(s, "nome")}</strong>
                <span class="discreto">${texto(s, "visto") ? `último contato às ${quando(texto(s, "visto"))}` : "ainda não usou a base"}</span>
                <button data-act="cfg-rede-remover" data-id=${texto(s, "id")} ?disabled=${vista.ocupado}>Remover</button>
              </li>`,
            )}
          </ul>`
        : html`<p class="discreto">Nenhuma estação ainda.</p>`}
    </fieldset>`;
}

function desenharEstacao(e: Obj) {
  const base = ehObjeto(e.base) ? e.base : {};
  const nome = texto(base, "nome") || texto(base, "endereco");
  return html`<fieldset>
      <legend>Este computador é uma estação</legend>
      <p>Usa os dados da base <strong class="rede-base">${nome}</strong> (${texto(base, "endereco")}).</p>
      ${e.online === true
        ? html`<p class="rede-online">A base está respondendo.</p>`
        : linhaDeErro(`A base não respondeu${texto(e, "erro") ? `: ${texto(e, "erro")}` : "."}`)}
    </fieldset>
    <fieldset>
      <legend>Exames guardados aqui</legend>
      <p class="discreto">Manda para a base os exames (tomografias) que estão só neste computador.</p>
      <button data-act="cfg-rede-enviar" ?disabled=${vista.ocupado}>Enviar exames para a base</button>
    </fieldset>`;
}

function desenharFora() {
  return html`<fieldset>
      <legend>Usar este computador como base</legend>
      <p class="discreto">A base guarda os dados da clínica e os serve às outras máquinas (estações). Ela precisa ficar ligada, com o Tavik aberto, enquanto as estações trabalham.</p>
      <button data-act="cfg-rede-base" ?disabled=${vista.ocupado}>Usar este computador como base</button>
    </fieldset>
    <fieldset class="rede-ligar">
      <legend>Ligar a uma base</legend>
      <button data-act="cfg-rede-procurar" ?disabled=${vista.procurando}>${vista.procurando ? "Procurando…" : "Procurar"}</button>
      ${vista.achadas === undefined
        ? nothing
        : vista.achadas.length
          ? html`<ul class="rede-achadas">
              ${vista.achadas.map(
                (b) => html`<li><button data-act="cfg-rede-escolher" data-endereco=${b.endereco}>${b.nome || "(sem nome)"} — ${b.endereco}</button></li>`,
              )}
            </ul>`
          : html`<p class="discreto">Nenhuma base respondeu. Digite o endereço mostrado na base.</p>`}
      <label>Endereço da base <input name="endereco" autocomplete="off" .value=${vista.endereco} /></label>
      <label>Código mostrado na base <input name="codigo" autocomplete="off" placeholder="XXXX-XXXX-XXXX" /></label>
      <button class="primario" data-act="cfg-rede-ligar" ?disabled=${vista.ocupado}>${vista.ocupado ? "Ligando…" : "Ligar"}</button>
      <p class="discreto">Os dados que estão neste computador ficam guardados à parte; ele passa a usar os da base.</p>
    </fieldset>`;
}

function desenharSaida(papel: string) {
  return html`<fieldset>
    <legend>Sair da rede da clínica</legend>
    <p class="discreto">${papel === "base"
      ? "As estações deixam de conseguir usar os dados deste computador até que ele volte a ser a base e elas sejam ligadas de novo."
      : "Este computador deixa de usar os dados da base e volta aos seus próprios. Na base ele continua listado até ser removido lá."}</p>
    ${vista.sair
      ? html`<p role="alert">Sair da rede da clínica agora?</p>
          <div class="botoes">
            <button class="primario" data-act="cfg-rede-sair-sim">Sair da rede</button>
            <button data-act="cfg-rede-sair-nao">Continuar na rede</button>
          </div>`
      : html`<button data-act="cfg-rede-sair">Sair da rede da clínica…</button>`}
  </fieldset>`;
}

function desenhar(ctx: Ctx) {
  if (!ctx.programa())
    return html`<p class="discreto">A rede da clínica existe no programa do computador; aqui, no navegador, não se aplica.</p>`;
  if (!vista.pedido) lerEstado(ctx);
  const e = vista.estado;
  if (!e) return html`<div class="formulario config-rede">${linhaDeErro(vista.erro)}<p class="discreto">Lendo…</p></div>`;
  const papel = texto(e, "papel");
  return html`<div class="formulario config-rede">
    <p>Nome deste computador na rede: <strong>${texto(e, "nome")}</strong></p>
    ${linhaDeErro(vista.erro)}
    ${vista.aviso ? html`<p class="rede-aviso" role="status">${vista.aviso}</p>` : nothing}
    ${papel === "base" ? desenharBase(e) : papel === "estacao" ? desenharEstacao(e) : desenharFora()}
    ${papel ? desenharSaida(papel) : nothing}
  </div>`;
}

const campo = (el: HTMLElement, nome: string): string =>
  el.closest("fieldset")?.querySelector<HTMLInputElement>(`input[name=${nome}]`)?.value ?? "";

export const SECAO_REDE: SecaoConfig = {
  id: "rede",
  desenhar,
  acoes: {
    "cfg-rede-base": (_el, ctx) => agir(ctx, "/rede/base", {}, () => undefined),
    "cfg-rede-codigo": (_el, ctx) => agir(ctx, "/rede/codigo", {}, () => undefined),
    "cfg-rede-remover": (el, ctx) => agir(ctx, `/rede/remover?id=${encodeURIComponent(el.dataset.id ?? "")}`, {}, () => undefined),
    "cfg-rede-enviar": (_el, ctx) =>
      agir(ctx, "/rede/enviar-arquivos", {}, (j) => {
        const n = typeof j.enviados === "number" ? j.enviados : 0;
        vista.aviso = n ? `${n} exame${n > 1 ? "s" : ""} enviado${n > 1 ? "s" : ""} para a base.` : "A base já tinha todos os exames deste computador.";
      }),
    "cfg-rede-procurar": (_el, ctx) => {
      const c = ctx.programa();
      if (!c || vista.procurando) return;
      vista.procurando = true;
      vista.erro = "";
      ctx.desenhar();
      lerJSON(c, "/rede/procurar").then(
        (j) => {
          vista.procurando = false;
          vista.achadas = Array.isArray(j.bases)
            ? j.bases.filter(ehObjeto).map((b) => ({ endereco: texto(b, "endereco"), nome: texto(b, "nome") }))
            : [];
          if (!Array.isArray(j.bases)) vista.erro = "Não consegui procurar na rede deste computador. Digite o endereço mostrado na base.";
          ctx.desenhar();
        },
        (e: Error) => {
          vista.procurando = false;
          vista.erro = e.message;
          ctx.desenhar();
        },
      );
    },
    "cfg-rede-escolher": (el, ctx) => {
      vista.endereco = el.dataset.endereco ?? "";
      ctx.desenhar();
    },
    "cfg-rede-ligar": (el, ctx) => {
      const endereco = campo(el, "endereco");
      const codigo = campo(el, "codigo");
      vista.endereco = endereco;
      agir(ctx, "/rede/conectar", { endereco, codigo }, (j) => {
        vista.achadas = undefined;
        vista.aviso = `Ligado à base ${texto(j, "nome")}.`;
      });
    },
    "cfg-rede-sair": (_el, ctx) => {
      vista.sair = true;
      ctx.desenhar();
    },
    "cfg-rede-sair-nao": (_el, ctx) => {
      vista.sair = false;
      ctx.desenhar();
    },
    "cfg-rede-sair-sim": (_el, ctx) => {
      vista.sair = false;
      agir(ctx, "/rede/desligar", {}, () => undefined);
    },
  },
};
