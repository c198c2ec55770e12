// Settings section "Área do colega": whether the stages are published, the colleagues who follow
// their referred patients, the full history to confirm, and invitations. Requests from another
// phone are decided on the home screen.

import { html, nothing } from "lit-html";

import { acolConvidar, SO_DENTISTA, type AreaColega } from "../../servidor/area-colega";
import { acolPendencias, lerArea } from "../../servidor/area-colega-ciclo";
import { ehEstacao } from "../../servidor/estado";
import type { Registro } from "../../servidor/gravar";
import { corpoJSON } from "../../servidor/pedidos";
import { txt } from "../../registros/valores";
import { perfilDe } from "../clinica";
import { confirmarHistorico } from "../inicio/area-colega";
import { linhaDeErro } from "../partes";
import { linkWa } from "../retornos/mensagens";
import type { Ctx, SecaoConfig } from "../tela";

const vista = { erro: "", convite: "", ocupado: false, atualizando: false };

const areaDe = (ctx: Ctx): AreaColega => lerArea(ctx.db()?.config.areaColega);
const gravar = (ctx: Ctx, a: AreaColega): void => ctx.salvar("config", { ...a, id: "areaColega" } as unknown as Registro);

function desenhar(ctx: Ctx) {
  const c = ctx.programa();
  if (!c || ehEstacao(c)) return html`<p class="discreto">A Área do colega fica no programa do computador principal.</p>`;
  if (ctx.papel() === "recepcao") return html`<p class="discreto">${SO_DENTISTA}</p>`;
  const a = areaDe(ctx);
  const ligs = Object.values(a.ligs).sort((x, y) => x.nome.localeCompare(y.nome));
  const { decidir, erros } = acolPendencias(c);
  return html`<div class="config-acol">
    <p class="discreto">Os colegas que encaminham pacientes acompanham cada caso numa área criptografada: só eles abrem o que a clínica publica.</p>
    <label class="marca-caixa"><input type="checkbox" data-act="cfg-acol-situacao" .checked=${a.situacao} />Mostrar as etapas de cada caso</label>
    ${erros.map((e) => html`<p class="erro" role="alert">${e}</p>`)}
    ${linhaDeErro(vista.erro)}
    ${decidir.length ? html`<p class="aviso" role="status">${decidir.length === 1 ? "Um pedido de colega espera" : `${decidir.length} pedidos de colegas esperam`} sua decisão no Início.</p>` : nothing}
    <div class="botoes"><button data-act="cfg-acol-agora" ?disabled=${vista.atualizando}>Atualizar agora</button></div>
    <h3>Colegas que acompanham</h3>
    ${ligs.length === 0 ? html`<p class="discreto">Nenhum colega ainda.</p>` : nothing}
    <ul>
      ${ligs.map(
        (l) => html`<li>${l.nome || l.nomeColega}${l.cro ? ` · CRO ${l.cro}${l.uf ? `-${l.uf}` : ""}` : ""} — ${l.estado === "ativa" ? (l.hist ? "todos os encaminhados" : "só os dos links") : "saiu da área"}
          ${l.estado === "ativa" && l.histPede ? html`<button data-act="cfg-acol-hist" data-id=${l.id}>Mostrar todos os encaminhados</button>` : nothing}</li>`,
      )}
    </ul>
    <h3>Convidar um colega</h3>
    <form data-form="cfg-acol-convite" class="formulario" autocomplete="off" novalidate>
      <label>Nome do colega <input name="nome" placeholder="Ex.: Dra. Beatriz Lima" /></label>
      <label>WhatsApp do colega <input name="tel" type="tel" placeholder="(81) 99999-0000" /></label>
      <div class="botoes"><button class="primario" type="submit" ?disabled=${vista.ocupado}>Criar convite</button></div>
    </form>
    ${vista.convite ? html`<p>Convite (vale 30 dias): <code>${vista.convite}</code></p>` : nothing}
  </div>`;
}

export const SECAO_AREA_COLEGA: SecaoConfig = {
  id: "acol",
  desenhar,
  acoes: {
    "cfg-acol-situacao": (el, ctx) => gravar(ctx, { ...areaDe(ctx), situacao: (el as HTMLInputElement).checked }),
    "cfg-acol-hist": confirmarHistorico,
    "cfg-acol-agora": (_el, ctx) => {
      const c = ctx.programa();
      if (!c || vista.atualizando) return;
      vista.atualizando = true;
      ctx.desenhar();
      void c.rotinas.agora("areaColega", true).finally(() => {
        vista.atualizando = false;
        ctx.desenhar();
      });
    },
  },
  formularios: {
    "cfg-acol-convite": (f, ctx) => {
      const c = ctx.programa();
      if (!c || vista.ocupado) return;
      const d = new FormData(f as HTMLFormElement);
      const colega = { nome: String(d.get("nome") ?? "").trim(), tel: String(d.get("tel") ?? "") };
      if (colega.nome.length < 3) {
        vista.erro = "Informe o nome do colega.";
        return ctx.desenhar();
      }
      vista.ocupado = true;
      vista.erro = "";
      const perfil = perfilDe(ctx.db()!.config);
      void (async () => {
        const est = await corpoJSON(await c.amb.fetch("/encaminhar/area-estado"));
        const r = await acolConvidar(
          c.amb.fetch,
          { conta: est.conta === true, servidor: txt(est.servidor) },
          areaDe(ctx),
          txt(perfil.clinica) || txt(perfil.nome),
          colega,
          ctx.agora(),
        );
        if ("erro" in r) {
          vista.erro = r.erro;
          return;
        }
        gravar(ctx, r.area);
        vista.convite = r.link;
        const tel = colega.tel.replace(/\D/g, "");
        const msg = `Olá, ${colega.nome}! Acompanhe os pacientes que você encaminha pela Área do colega: ${r.link} (o convite vale 30 dias)`;
        if (tel.length >= 12) window.open(linkWa(tel, msg), "_blank", "noopener");
        else void navigator.clipboard?.writeText(msg).then(() => ctx.avisar("Convite copiado: cole na conversa com o colega.", 5000));
        (f as HTMLFormElement).reset();
      })()
        .catch(() => {
          vista.erro = "Não consegui criar o convite.";
        })
        .finally(() => {
          vista.ocupado = false;
          ctx.desenhar();
        });
    },
  },
};
