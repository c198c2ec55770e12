// "Mandar por link": the health questionnaire, a budget or a consent term sent to the patient's
// phone as a secure link, and the sheet with the link to copy.

import { html, nothing } from "lit-html";

import { dataLocal, regAgora } from "../../registros/relogio";
import type { Documento, Paciente } from "../../registros/tipos-paciente";
import { enviarFormulario } from "../../servidor/formularios";
import { profDoLogin, profPorId } from "../clinica";
import { pidDe } from "../paciente/estado";
import type { Ctx } from "../tela";
import { impressaoDoc, NOME_FORM, pacoteAnamnese, pacoteDocumento, type TipoForm } from "./pacote";

const vista = { link: "", erro: "", oque: "", enviando: false };

const SO_NO_COMPUTADOR = "O link seguro é criado pelo Tavik do computador: abra esta ficha nele.";
const LACUNAS = "Preencha todos os ______ do termo antes de mandar o link ao paciente.";

function folha() {
  return html`<div class="formulario form-link" aria-label="Link para o paciente">
    ${vista.enviando ? html`<p class="discreto">Criando o link seguro…</p>` : nothing}
    ${vista.erro ? html`<p class="erro" role="alert">${vista.erro}</p>` : nothing}
    ${vista.link
      ? html`<p>Mande este link ao paciente para ele responder ${vista.oque} no celular. O link vale 7 dias.</p>
          <label>Link seguro <input readonly class="form-link-texto" .value=${vista.link} /></label>
          <div class="botoes"><button class="primario" data-act="form-copiar">Copiar link</button></div>`
      : nothing}
  </div>`;
}

async function mandar(ctx: Ctx, p: Paciente, tipo: TipoForm, doc: Documento | undefined): Promise<void> {
  const c = ctx.programa();
  const db = ctx.db();
  if (!c || !db) return ctx.avisar(SO_NO_COMPUTADOR, 6000);
  const config = db.config ?? {};
  const pctx = { config, prof: profPorId(config, (doc?.prof as string | undefined) ?? profDoLogin(config, ctx.login().profAtual)), hoje: dataLocal(ctx.agora()) };
  const pacote = doc ? pacoteDocumento(p, doc, pctx) : pacoteAnamnese(p, pctx);
  if (!pacote) return ctx.avisar(LACUNAS, 6000);
  Object.assign(vista, { link: "", erro: "", oque: NOME_FORM[tipo], enviando: true });
  ctx.abrirFolha("Mandar por link ao paciente", folha);
  const r = await enviarFormulario(c.amb.fetch, { pid: p.id, docId: doc?.id ?? "", tipo, rotulo: NOME_FORM[tipo], pacote });
  vista.enviando = false;
  if ("erro" in r) {
    vista.erro = r.erro;
  } else {
    vista.link = r.link;
    if (doc) {
      // the fingerprint of the document as sent: a signature binds to exactly this text
      const atual = ctx.db()?.patients[p.id];
      const docs = (atual?.docs ?? []).map((d) => (d.id === doc.id ? { ...d, assinEnvio: { id: r.id, em: regAgora(ctx.agora()), fp: impressaoDoc(doc) } } : d));
      if (atual) ctx.salvar("patients", { ...atual, docs });
    }
  }
  ctx.desenhar();
}

/** The button of a kind; a document's carries its id. */
export const botaoMandar = (tipo: TipoForm, docId = "") =>
  html`<button data-act="form-enviar" data-tipo=${tipo} data-doc=${docId}>Mandar por link</button>`;

export const acoesFormularios = {
  "form-enviar": (el: HTMLElement, ctx: Ctx) => {
    const p = ctx.db()?.patients[pidDe(el)];
    const tipo = el.dataset.tipo as TipoForm;
    if (!p || !(tipo in NOME_FORM)) return;
    const doc = el.dataset.doc ? p.docs?.find((d) => d.id === el.dataset.doc) : undefined;
    if (tipo !== "anamnese" && !doc) return;
    void mandar(ctx, p, tipo, doc);
  },
  "form-copiar": (_el: HTMLElement, ctx: Ctx) => {
    void navigator.clipboard?.writeText(vista.link).then(
      () => ctx.avisar("Link copiado.", 3000),
      () => ctx.avisar("Não consegui copiar: selecione o link e copie.", 5000),
    );
  },
};
