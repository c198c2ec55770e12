// Settings section "Logo nos documentos": the clinic's logo, and a professional's own logo
// for the documents they sign. The picture is reduced in the page to a small PNG, so that
// the record stays light when it travels with the clinic's data.

import { html, nothing } from "lit-html";

import { ehObjeto } from "../../registros/json";
import { nomeCurto, profsDaClinica } from "../clinica";
import { logoValido, type Logo } from "../documentos/logo";
import { linhaDeErro } from "../partes";
import type { Ctx, SecaoConfig } from "../tela";

const LARGURA_MAX = 480;
const ALTURA_MAX = 240;
const NAO_ABRIU = "Não deu para abrir esta imagem. Escolha um arquivo PNG ou JPG.";

const vista = { erro: "" };

function registro(ctx: Ctx): Record<string, unknown> {
  const l = ctx.db()!.config.logos;
  return ehObjeto(l) ? l : {};
}

/** Saves the logo of "clinica" or of a professional (undefined takes it out). */
function guardar(ctx: Ctx, de: string, logo: Logo | undefined): void {
  const r: Record<string, unknown> = { ...registro(ctx), id: "logos" };
  if (de === "clinica") {
    if (logo) r.clinica = logo;
    else delete r.clinica;
  } else {
    const prof: Record<string, unknown> = { ...(ehObjeto(r.prof) ? r.prof : {}) };
    if (logo) prof[de] = logo;
    else delete prof[de];
    r.prof = prof;
  }
  ctx.salvar("config", r as Record<string, unknown> & { id: string });
}

/** The chosen picture as a PNG no larger than the box. */
async function reduzir(arquivo: File): Promise<Logo> {
  const bmp = await createImageBitmap(arquivo);
  const escala = Math.min(1, LARGURA_MAX / bmp.width, ALTURA_MAX / bmp.height);
  const w = Math.max(1, Math.round(bmp.width * escala));
  const h = Math.max(1, Math.round(bmp.height * escala));
  const tela = document.createElement("canvas");
  tela.width = w;
  tela.height = h;
  tela.getContext("2d")!.drawImage(bmp, 0, 0, w, h);
  bmp.close();
  return { img: tela.toDataURL("image/png"), w, h };
}

function escolha(de: string, rotulo: string, logo: Logo | undefined) {
  return html`<fieldset class="logo-escolha">
    <legend>${rotulo}</legend>
    ${logo ? html`<img class="logo-previa" src=${logo.img} alt="Logo atual: ${rotulo}" />` : html`<p class="discreto">Sem logo.</p>`}
    <label>Escolher imagem (PNG ou JPG)
      <input type="file" accept="image/png,image/jpeg" data-campo="cfg-logo" data-de=${de} />
    </label>
    ${logo ? html`<button type="button" data-act="cfg-logo-tirar" data-de=${de}>Tirar o logo</button>` : nothing}
  </fieldset>`;
}

function desenhar(ctx: Ctx) {
  const r = registro(ctx);
  const profs = profsDaClinica(ctx.db()!.config);
  const porProf = ehObjeto(r.prof) ? r.prof : {};
  return html`<div class="formulario config-logo">
    <p class="discreto">O logo sai no alto de receitas, atestados, termos, orçamentos e relatórios. O logo de um profissional vale nos documentos dele, no lugar do logo da clínica.</p>
    ${linhaDeErro(vista.erro)}
    ${escolha("clinica", "Logo da clínica", logoValido(r.clinica))}
    ${profs.length > 1 ? profs.map((p) => escolha(p.id, `Logo de ${nomeCurto(p)}`, logoValido(porProf[p.id]))) : nothing}
  </div>`;
}

export const SECAO_LOGO: SecaoConfig = {
  id: "logo",
  desenhar,
  acoes: {
    "cfg-logo-tirar": (el, ctx) => {
      guardar(ctx, el.dataset.de ?? "clinica", undefined);
      ctx.desenhar();
    },
  },
  campos: {
    "cfg-logo": (el, ctx) => {
      const c = el as HTMLInputElement;
      const arquivo = c.files?.[0];
      if (!arquivo) return;
      reduzir(arquivo).then(
        (logo) => {
          vista.erro = "";
          guardar(ctx, c.dataset.de ?? "clinica", logo);
          ctx.desenhar();
        },
        () => {
          vista.erro = NAO_ABRIU;
          ctx.desenhar();
        },
      );
    },
  },
};
