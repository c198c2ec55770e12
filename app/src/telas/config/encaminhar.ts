// Settings section "Encaminhamentos pelo QR": a referral card per referring colleague, with its
// QR code and link; creating, updating and deactivating cards, the colleague's pending opt-in to
// WhatsApp notices, and the invitation to opt in. The program keeps the cards and their keys.

import { html, nothing } from "lit-html";

import { nvPost, lerJSON } from "../../servidor/pedidos";
import { perfilDe, profsDaClinica } from "../clinica";
import { linhaDeErro } from "../partes";
import { qrCode } from "../qr";
import type { Ctx, SecaoConfig } from "../tela";
import { corpoDoCartao, erroDoCartao, lerEstadoEnc, type CartaoEnc, type EstadoEnc } from "./encaminhar-regras";

const vista: {
  estado: EstadoEnc | undefined;
  pedido: boolean;
  erro: string;
  editar: string; // the card whose form is open; "" for none
  desativar: string; // the card whose deactivation waits for the confirmation
  convite: { id: string; link: string };
} = { estado: undefined, pedido: false, erro: "", editar: "", desativar: "", convite: { id: "", link: "" } };

/** Reads the state once; the actions read it again after the program answered them. */
function ler(ctx: Ctx): void {
  const c = ctx.programa();
  if (!c || vista.pedido || vista.estado) return;
  vista.pedido = true;
  lerJSON(c, "/encaminhar/estado").then(
    (j) => {
      vista.estado = lerEstadoEnc(j);
      vista.pedido = false;
      ctx.pedirDesenho();
    },
    (e: Error) => {
      vista.erro = e.message;
      ctx.pedirDesenho();
    },
  );
}

function recarregar(ctx: Ctx): void {
  vista.pedido = false;
  vista.estado = undefined;
  ler(ctx);
}

/** The professional who receives: the only one of the clinic, with the registration. */
function dentista(ctx: Ctx): string {
  const profs = profsDaClinica(ctx.db()!.config);
  const p = profs.length === 1 ? profs[0]! : undefined;
  return p ? [p.nome ?? "", p.cro ? `CRO ${p.cro}` : ""].filter((x) => x.trim()).join(" · ") : "";
}

const formCartao = (c?: CartaoEnc) => html`<form data-form="cfg-enc-cartao" data-id=${c?.id ?? ""} class="formulario" aria-label=${c ? "Atualizar cartão" : "Novo cartão"} autocomplete="off" novalidate>
  <label>Nome do colega <input name="colega" .value=${c?.colega ?? ""} placeholder="Ex.: Dra. Beatriz Lima" /></label>
  <label>WhatsApp do colega (opcional) <input name="tel" type="tel" .value=${c?.tel ?? ""} placeholder="(81) 99999-0000" /></label>
  <label class="marca-caixa"><input type="checkbox" name="avisar" .checked=${c?.avisar ?? false} />O colega quer receber avisos dos pacientes pelo WhatsApp</label>
  <div class="botoes"><button class="primario" type="submit">${c ? "Salvar cartão" : "Criar cartão"}</button>
    ${c ? html`<button type="button" data-act="cfg-enc-fechar">Cancelar</button>` : nothing}</div>
</form>`;

function cartao(ctx: Ctx, c: CartaoEnc) {
  const pend = c.aceitePend;
  return html`<article class="painel cartao-enc" data-cartao=${c.id}>
    <h3>${c.colega}</h3>
    <p class="discreto">${c.tel ? `WhatsApp ${c.tel} · ` : ""}${c.n === 1 ? "1 encaminhamento recebido" : `${c.n} encaminhamentos recebidos`}</p>
    ${c.estado === "desativar" ? html`<p class="discreto">Desativando…</p>` : nothing}
    ${c.link
      ? html`${qrCode(ctx, c.link, `QR code do cartão de ${c.colega}`, "enc-qr")}
          <label>Link do cartão <input readonly class="enc-link" .value=${c.link} /></label>`
      : nothing}
    ${pend
      ? html`<p role="status">${pend.nome || c.colega} pediu os avisos dos pacientes no número ${pend.tel}${c.tel ? ` (o cartão tem ${c.tel})` : ""}.</p>
          <div class="botoes">
            <button data-act="cfg-enc-aceite" data-id=${c.id} data-sim="1">Confirmar o número novo</button>
            <button data-act="cfg-enc-aceite" data-id=${c.id} data-sim="">Recusar</button>
          </div>`
      : c.aceite
        ? html`<p class="discreto">Avisos confirmados no número ${c.aceite.tel}.</p>`
        : nothing}
    ${vista.convite.id === c.id ? html`<label>Convite para os avisos <input readonly .value=${vista.convite.link} /></label>` : nothing}
    ${vista.editar === c.id ? formCartao(c) : nothing}
    ${c.estado === "ativo"
      ? vista.desativar === c.id
        ? html`<p role="alert">Desativar o cartão de ${c.colega}? O QR deixa de funcionar; o que já chegou fica.</p>
            <div class="botoes">
              <button class="perigo" data-act="cfg-enc-desativar-sim" data-id=${c.id}>Desativar</button>
              <button data-act="cfg-enc-desativar-nao">Manter</button>
            </div>`
        : html`<div class="botoes">
            <button data-act="cfg-enc-editar" data-id=${c.id}>Atualizar…</button>
            <button data-act="cfg-enc-convite" data-id=${c.id}>Convidar para os avisos</button>
            <button data-act="cfg-enc-desativar" data-id=${c.id}>Desativar…</button>
          </div>`
      : nothing}
  </article>`;
}

function desenhar(ctx: Ctx) {
  if (!ctx.programa()) return html`<p class="discreto">Os cartões de encaminhamento ficam no programa do computador.</p>`;
  ler(ctx);
  const e = vista.estado;
  if (!e) return html`${linhaDeErro(vista.erro)}<p class="discreto">Carregando…</p>`;
  if (!e.conta) return html`<p class="discreto">Entre na sua conta do Tavik (Configurações → Conta) para criar cartões de encaminhamento.</p>`;
  return html`<div class="config-enc">
    <p class="discreto">Cada colega que encaminha pacientes ganha um cartão com QR: o que ele mandar chega aqui criptografado, com as radiografias.</p>
    ${e.avisos.map((a) => html`<p class="aviso" role="status">${a}</p>`)}
    ${linhaDeErro(vista.erro)}
    ${e.links.map((c) => cartao(ctx, c))}
    <h3>Novo cartão</h3>
    ${formCartao()}
  </div>`;
}

function postar(ctx: Ctx, rota: string, corpo: unknown, depois?: (j: Record<string, unknown>) => void): void {
  const c = ctx.programa();
  if (!c) return;
  vista.erro = "";
  nvPost(c, rota, corpo).then(
    (j) => {
      depois?.(j);
      recarregar(ctx);
      ctx.desenhar();
    },
    (e: Error) => {
      vista.erro = e.message;
      ctx.desenhar();
    },
  );
}

export const SECAO_ENCAMINHAR: SecaoConfig = {
  id: "enc",
  desenhar,
  acoes: {
    "cfg-enc-editar": (el, ctx) => {
      vista.editar = el.dataset.id ?? "";
      ctx.desenhar();
    },
    "cfg-enc-fechar": (_el, ctx) => {
      vista.editar = "";
      ctx.desenhar();
    },
    "cfg-enc-desativar": (el, ctx) => {
      vista.desativar = el.dataset.id ?? "";
      ctx.desenhar();
    },
    "cfg-enc-desativar-nao": (_el, ctx) => {
      vista.desativar = "";
      ctx.desenhar();
    },
    "cfg-enc-desativar-sim": (el, ctx) => {
      vista.desativar = "";
      postar(ctx, "/encaminhar/desativar", { id: el.dataset.id ?? "" });
    },
    "cfg-enc-aceite": (el, ctx) => postar(ctx, "/encaminhar/aceite", { id: el.dataset.id ?? "", confirmar: el.dataset.sim === "1", quem: dentista(ctx) }),
    "cfg-enc-convite": (el, ctx) => {
      const id = el.dataset.id ?? "";
      postar(ctx, "/encaminhar/convite", { id }, (j) => {
        vista.convite = { id, link: typeof j.link === "string" ? j.link : "" };
      });
    },
  },
  formularios: {
    "cfg-enc-cartao": (f, ctx) => {
      const d = new FormData(f as HTMLFormElement);
      const colega = String(d.get("colega") ?? ""), tel = String(d.get("tel") ?? "");
      vista.erro = erroDoCartao(colega, tel);
      if (vista.erro) return ctx.desenhar();
      const id = f.dataset.id ?? "";
      const corpo = corpoDoCartao(colega, tel, d.get("avisar") === "on", perfilDe(ctx.db()!.config), dentista(ctx), id);
      postar(ctx, id ? "/encaminhar/atualizar" : "/encaminhar/criar", corpo, () => {
        vista.editar = "";
        (f as HTMLFormElement).reset();
      });
    },
  },
};
