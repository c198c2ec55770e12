// Settings section "Tavik no celular": the address of the phone app on the vendor's service, its QR
// code and how to install it.
import { html, nothing } from "lit-html";

import { lerJSON } from "../../servidor/pedidos";
import { linhaDeErro } from "../partes";
import { qrCode } from "../qr";
import type { Ctx, SecaoConfig } from "../tela";

const vista: { servidor: string | undefined; pedido: boolean; erro: string } = { servidor: undefined, pedido: false, erro: "" };

/** The phone app's address on the service: its origin and "/app/"; empty without a service. */
export function enderecoDoApp(servidor: string): string {
  try {
    const u = new URL(servidor);
    if (u.protocol !== "https:" && u.protocol !== "http:") return "";
    return `${u.origin}/app/`;
  } catch {
    return "";
  }
}

function desenhar(ctx: Ctx) {
  const c = ctx.programa();
  if (c && !vista.pedido) {
    vista.pedido = true;
    lerJSON(c, "/agendar/servidor").then(
      (j) => {
        vista.servidor = typeof j.servidor === "string" ? j.servidor : "";
        ctx.pedirDesenho();
      },
      (e: Error) => {
        vista.erro = e.message;
        vista.pedido = false;
        ctx.pedirDesenho();
      },
    );
  }
  const endereco = enderecoDoApp(vista.servidor ?? "");
  return html`<div class="painel">
    <p>O Tavik também funciona no celular, com os dados da clínica guardados cifrados nele e sincronizados pela nuvem do Tavik.</p>
    ${vista.erro ? linhaDeErro(vista.erro) : nothing}
    ${vista.servidor === undefined
      ? html`<p class="discreto">Buscando o endereço do aplicativo…</p>`
      : endereco
        ? html`<p>Abra este endereço no navegador do celular, ou aponte a câmera para o código:</p>
            <p><strong data-cel-endereco>${endereco}</strong></p>
            ${qrCode(ctx, endereco, "Código QR do Tavik no celular", "enc-qr")}
            <ol>
              <li>Entre com o usuário e a senha da conta do Tavik da clínica.</li>
              <li>Crie um PIN de 6 números para este celular (e, se quiser, ligue a biometria).</li>
              <li>Para instalar: no Android, toque em ⋮ e em "Instalar app" ou "Adicionar à tela inicial"; no iPhone, toque em Compartilhar e em "Adicionar à Tela de Início".</li>
            </ol>
            <p class="discreto">O celular aparece em Aparelhos, na conta; tirar o celular de lá apaga os dados dele.</p>`
        : html`<p class="discreto">Este computador não tem o endereço da nuvem do Tavik: o aplicativo do celular precisa dela.</p>`}
  </div>`;
}

export const SECAO_CELULAR: SecaoConfig = { id: "kcel", desenhar };
