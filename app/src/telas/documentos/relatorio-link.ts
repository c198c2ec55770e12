// The report to the referring colleague by secure link: sending from the document's preview, the
// message sheet ("Relatório ao colega por link seguro") and cancelling.

import { html, nothing } from "lit-html";

import { quemRegistra } from "../../registros/auditoria";
import { ehObjeto } from "../../registros/json";
import type { Documento, Paciente } from "../../registros/tipos-paciente";
import { txt } from "../../registros/valores";
import {
  LIMITE_PDF,
  rlApagar,
  rlCifrar,
  rlComLink,
  rlEnviar,
  rlEscolherImagens,
  rlFolgaImagens,
  rlLink,
  rlMarcarCancelado,
  rlMensagem,
  rlNovoId,
  rlVivo,
  TEXTO_CANCELADO,
  TEXTO_CONFIRMA_CANCELAR,
  TEXTO_GRANDE,
  type PaginaImagem,
  type RegistroLink,
} from "../../servidor/contrarref";
import { ehEstacao } from "../../servidor/estado";
import { redePuxarDepois } from "../../servidor/rede";
import { perfilDe } from "../clinica";
import { linkWa } from "../retornos/mensagens";
import type { Ctx } from "../tela";
import { ROTULO_TIPO } from "./conteudo";
import type { LeitorPdf } from "./pdf";

const folha: { pid: string; id: string; link: string; msg: string; tel: string; confirmar: boolean; ocupado: boolean } = {
  pid: "",
  id: "",
  link: "",
  msg: "",
  tel: "",
  confirmar: false,
  ocupado: false,
};

/** Reports by link: the desktop program, not a station, not a reception login. */
export const podeMandarRelatorio = (ctx: Ctx, d: Documento): boolean => {
  const c = ctx.programa();
  return d.tipo === "relatorio" && !!d.id && !!c && !ehEstacao(c) && ctx.papel() !== "recepcao";
};

const docDe = (ctx: Ctx, pid: string, id: string): { p: Paciente; d: Documento } | undefined => {
  const p = ctx.db()?.patients[pid];
  const d = p?.docs?.find((x) => x.id === id);
  return p && d ? { p, d } : undefined;
};

const colegaDe = (p: Paciente): { nome: string; tel: string } => {
  const qr = ehObjeto(p.encQR) ? p.encQR : {};
  return { nome: txt(qr.colega) || txt(p.encaminhado), tel: txt(qr.colegaTel) || txt(p.encTel) };
};

/** The PDF's pages as JPEG images in `folga` bytes (none without room or without the PDF reader). */
export async function imagensDasPaginas(ctx: Ctx, pdf: Uint8Array, folga: number): Promise<{ total: number; pags: PaginaImagem[] } | undefined> {
  if (folga <= 0) return undefined;
  const leitor = (await ctx.biblioteca("pdfjs")) as LeitorPdf | null;
  if (!leitor) return undefined;
  const tarefa = leitor.getDocument({ data: pdf.slice() });
  try {
    const doc = await tarefa.promise;
    const pags = await rlEscolherImagens(folga, doc.numPages, async (q, n) => {
      const r: PaginaImagem[] = [];
      for (let i = 1; i <= n; i++) {
        const pagina = await doc.getPage(i);
        const vp = pagina.getViewport({ scale: 1.5 });
        const tela = document.createElement("canvas");
        tela.width = Math.ceil(vp.width);
        tela.height = Math.ceil(vp.height);
        await pagina.render({ canvasContext: tela.getContext("2d")!, viewport: vp }).promise;
        const blob = await new Promise<Blob | null>((ok) => tela.toBlob(ok, "image/jpeg", q));
        if (blob) r.push({ w: tela.width, h: tela.height, bytes: new Uint8Array(await blob.arrayBuffer()) });
      }
      return r;
    });
    return pags.length ? { total: doc.numPages, pags } : undefined;
  } catch {
    return undefined;
  } finally {
    await tarefa.destroy();
  }
}

/** Seals and uploads the report, records the link and opens the message sheet. */
export async function mandarRelatorio(ctx: Ctx, pid: string, docId: string, pdf: { bytes: Uint8Array; arquivo: string }): Promise<void> {
  const c = ctx.programa();
  const achado = docDe(ctx, pid, docId);
  if (!c || !achado || !podeMandarRelatorio(ctx, achado.d) || folha.ocupado) return;
  const { p, d } = achado;
  if (txt(d.ditado)) return ctx.avisar("Confira o texto ditado do relatório antes de mandar.", 6000);
  if (pdf.bytes.length > LIMITE_PDF) return ctx.avisar(TEXTO_GRANDE(pdf.bytes.length), 8000);
  const config = ctx.db()?.config ?? {};
  const perfil = perfilDe(config);
  const prof = ctx.profissionais().find((x) => x.id === d.prof) ?? ctx.profissionais()[0];
  const colega = colegaDe(p);
  const qr = ehObjeto(p.encQR) ? p.encQR : {};
  const cab = {
    de: { nome: txt(prof?.nome), cro: txt(prof?.cro), clinica: txt(perfil.clinica) || txt(perfil.nome), cidade: txt(perfil.cidade) },
    para: colega.nome,
    paciente: p.nome,
    dente: txt(qr.dente),
    titulo: d.titulo || "Relatório",
    data: d.data,
    arquivo: pdf.arquivo,
    enviado: new Date(ctx.agora()).toISOString(),
    paraTel: colega.tel,
    area: p.acolNao !== true && d.acolNao !== true,
  };
  const pasta = c.PASTA.id;
  const id = rlNovoId();
  folha.ocupado = true;
  ctx.avisar("Cifrando e enviando o relatório…", 4000);
  try {
    const folga = rlFolgaImagens(pdf.bytes.length, new TextEncoder().encode(JSON.stringify(cab)).length + 2048);
    const imagens = await imagensDasPaginas(ctx, pdf.bytes, folga);
    const r = await rlEnviar(
      c.amb.fetch,
      id,
      (comImagens) => rlCifrar(id, cab, pdf.bytes, comImagens ? imagens : undefined),
      async () => {
        // another window may have deleted the patient meanwhile: the program knows, this page not yet
        await redePuxarDepois(c);
        const agora = docDe(ctx, pid, docId);
        if (!agora) return "Este paciente (ou o relatório) foi excluído durante o envio.";
        if (c.PASTA.id !== pasta) return "A conta do Tavik mudou durante o envio.";
        if (colegaDe(agora.p).nome !== colega.nome) return "O colega do relatório mudou durante o envio.";
        return null;
      },
    );
    if ("erro" in r) return ctx.avisar(r.erro, 10_000);
    const link = rlLink(r.servidor, r.id, r.chave);
    const login = ctx.login();
    const registro: RegistroLink = {
      id: r.id,
      link,
      em: new Date(ctx.agora()).toISOString(),
      expira: r.expira,
      para: colega.nome,
      de: c.RD.nome || "Computador",
      quem: quemRegistra(login) ?? "",
    };
    const atual = docDe(ctx, pid, docId)!;
    ctx.salvar("patients", {
      ...atual.p,
      docs: (atual.p.docs ?? []).map((x) => (x.id === docId ? { ...x, links: rlComLink(x.links, registro) } : x)),
    });
    ctx.anotarAcesso({
      acao: "enviou",
      pid,
      nome: p.nome,
      o: `${d.titulo || ROTULO_TIPO[d.tipo]} ao colega por link seguro${colega.nome ? ` (${colega.nome})` : ""}`,
      quem: quemRegistra(login),
      papel: login.papel,
      u: login.usuario,
    });
    abrirFolhaLink(ctx, pid, docId, r.id);
  } finally {
    folha.ocupado = false;
  }
}

const linkDe = (ctx: Ctx): RegistroLink | undefined => {
  const d = docDe(ctx, folha.pid, folha.id)?.d;
  return (Array.isArray(d?.links) ? (d.links as RegistroLink[]) : []).find((l) => l.id === folha.link);
};

export function abrirFolhaLink(ctx: Ctx, pid: string, docId: string, linkId: string): void {
  const achado = docDe(ctx, pid, docId);
  Object.assign(folha, { pid, id: docId, link: linkId, confirmar: false });
  const l = linkDe(ctx);
  if (!achado || !l) return;
  const colega = colegaDe(achado.p);
  folha.tel = colega.tel.replace(/\D/g, "");
  folha.msg = rlMensagem({ para: l.para, paciente: achado.p.nome, titulo: achado.d.titulo || "Relatório", link: l.link, de: l.quem });
  ctx.abrirFolha("Relatório ao colega por link seguro", () => desenharFolha(ctx));
}

const quando = (t: string): string => (t ? new Date(t).toLocaleString("pt-BR", { dateStyle: "short", timeStyle: "short" }) : "—");

function desenharFolha(ctx: Ctx) {
  const l = linkDe(ctx);
  if (!l) return html`<p>Este link não está mais no documento.</p>`;
  const vivo = rlVivo(l, ctx.agora());
  const tel = folha.tel.length >= 10 ? (folha.tel.length <= 11 ? `55${folha.tel}` : folha.tel) : "";
  return html`<h2>Relatório ao colega por link seguro</h2>
    ${vivo
      ? html`<p><strong>Link seguro pronto</strong>: criado em ${quando(l.em)}, vale até ${quando(l.expira)}.</p>`
      : html`<p class="discreto">${l.cancelado ? `Link cancelado em ${quando(l.cancelado)}.` : "Este link venceu."}</p>`}
    <p>WhatsApp do colega: ${tel ? folha.tel : "não informado"}</p>
    <label>Mensagem <textarea id="rl-msg" rows="6" .value=${folha.msg}></textarea></label>
    ${folha.confirmar
      ? html`<p role="alert">${TEXTO_CONFIRMA_CANCELAR}</p>
          <div class="botoes"><button class="perigo" data-act="rl-cancelar-sim">Cancelar o link</button><button data-act="rl-cancelar-nao">Não</button></div>`
      : nothing}
    <div class="botoes">
      ${vivo && !folha.confirmar ? html`<button data-act="rl-cancelar">Cancelar o link</button>` : nothing}
      <button data-act="rl-copiar-link" data-txt=${l.link}>Copiar link</button>
      <button data-act="rl-copiar-msg">Copiar mensagem</button>
      ${tel ? html`<button class="primario" data-act="rl-whatsapp" data-tel=${tel}>Abrir no WhatsApp</button>` : nothing}
      <button data-act="fechar-folha">Fechar</button>
    </div>`;
}

const copiar = (ctx: Ctx, t: string, aviso: string): void => {
  void navigator.clipboard?.writeText(t).then(
    () => ctx.avisar(aviso, 3000),
    () => ctx.avisar("Não consegui copiar.", 4000),
  );
};

/** The message as the user left it in the sheet. */
const mensagem = (): string => (folha.msg = document.querySelector<HTMLTextAreaElement>("#rl-msg")?.value ?? folha.msg);

export const acoesRelatorioLink = {
  "rl-copiar-link": (el: HTMLElement, ctx: Ctx) => copiar(ctx, el.dataset.txt ?? "", "Link copiado."),
  "rl-copiar-msg": (_el: HTMLElement, ctx: Ctx) => copiar(ctx, mensagem(), "Mensagem copiada."),
  "rl-whatsapp": (el: HTMLElement) => {
    window.open(linkWa(el.dataset.tel ?? "", mensagem()), "_blank", "noopener");
  },
  "rl-cancelar": (_el: HTMLElement, ctx: Ctx) => {
    mensagem();
    folha.confirmar = true;
    ctx.desenhar();
  },
  "rl-cancelar-nao": (_el: HTMLElement, ctx: Ctx) => {
    folha.confirmar = false;
    ctx.desenhar();
  },
  "rl-cancelar-sim": (_el: HTMLElement, ctx: Ctx) => {
    const c = ctx.programa();
    const { pid, id, link } = folha;
    folha.confirmar = false;
    if (!c) return;
    void rlApagar(c.amb.fetch, link).then((r) => {
      if ("erro" in r) return ctx.avisar(r.erro, 8000);
      const achado = docDe(ctx, pid, id);
      if (achado)
        ctx.salvar("patients", {
          ...achado.p,
          docs: (achado.p.docs ?? []).map((x) => (x.id === id ? { ...x, links: rlMarcarCancelado(x.links, link, new Date(ctx.agora()).toISOString()) } : x)),
        });
      ctx.avisar(TEXTO_CANCELADO, 6000);
      ctx.desenhar();
    });
  },
};
