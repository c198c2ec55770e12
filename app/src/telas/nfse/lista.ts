// "Financeiro" › Notas fiscais: the invoice of every payment with its state and deadline, the
// invoice's sheet (description, taker, earlier cancelled notes, the last error; issue, print,
// send, cancel) and "Emitir todas" with its progress.

import { html, nothing } from "lit-html";

import { deBase64 } from "../../registros/base64";
import { ehObjeto, type Obj } from "../../registros/json";
import { dataBr, dataLocal } from "../../registros/relogio";
import type { Financeiro } from "../../registros/tipos-fin";
import type { Paciente, Pagamento } from "../../registros/tipos-paciente";
import { txt } from "../../registros/valores";
import { perfilDe } from "../clinica";
import { enviarPeloWhatsApp } from "../documentos/whatsapp";
import { centavos, moeda } from "../formato";
import { baixarArquivo, linhaDeErro } from "../partes";
import type { Ctx } from "../tela";
import {
  aplicarResultado,
  CANCELAMENTO_INCERTO,
  CODIGOS_CANCELAMENTO,
  CONSULTE_A_CHAVE,
  CONVENIO,
  descricaoDoPlano,
  faltaParaEmitir,
  listaDeNotas,
  MOTIVO_CURTO,
  notaCancelada,
  notaDe,
  pedidoDaReceita,
  pedidoDoPlano,
  textoDoAmbiente,
  textoDoPrazo,
  type ItemNota,
  type NotaPedido,
  type Resultado,
} from "./notas";
import { emitirEmLotes, type Progresso } from "./pedidos";
import { avisoDePin, contarEmitida, pedirComPin, servicoNFSe, statusNFSe } from "./servico";

const MAX_LINHAS = 200;

const vista: {
  ref: string;
  erro: string;
  msg: string;
  ocupado: boolean;
  cancelar: boolean;
  confirmarCancelar: boolean;
  progresso: Progresso | undefined;
} = { ref: "", erro: "", msg: "", ocupado: false, cancelar: false, confirmarCancelar: false, progresso: undefined };

const ROTULOS: Record<string, string> = { pendente: "Pendente", emitida: "Emitida", dispensada: "Dispensada" };

function itens(ctx: Ctx): ItemNota[] {
  const db = ctx.db()!;
  return ctx.memo.pegar("nfse-lista", [db.patients, db.fin, ctx.versao("patients"), ctx.versao("fin")], () =>
    listaDeNotas(Object.values(db.patients), Object.values(db.fin)),
  );
}

interface Origem {
  p?: Paciente;
  g?: Pagamento;
  f?: Financeiro;
}

function origem(ctx: Ctx, it: ItemNota): Origem {
  const db = ctx.db()!;
  if (it.tipo === "fin") return { f: db.fin[it.ref] };
  const p = db.patients[it.pid];
  return { p, g: p?.plano?.pagamentos?.find((g) => g.id === it.ref) };
}

function pedidoDe(ctx: Ctx, it: ItemNota): NotaPedido | undefined {
  const o = origem(ctx, it);
  if (o.f) return pedidoDaReceita(o.f);
  if (o.p && o.g) return pedidoDoPlano(o.p, o.g, txt(perfilDe(ctx.db()!.config).notaTpl));
  return undefined;
}

const nomeDe = (ctx: Ctx, it: ItemNota): string => {
  const o = origem(ctx, it);
  return o.f ? txt(o.f.tomador) || txt(o.f.desc) : txt(o.p?.nome);
};

/** Saves the invoice state into its payment or income. */
function gravarNota(ctx: Ctx, ref: string, mudar: (nota: Obj) => Obj, digitando = false): void {
  const db = ctx.db()!;
  const salvar = digitando ? ctx.salvarLogo.bind(ctx) : ctx.salvar.bind(ctx);
  const f = db.fin[ref];
  if (f) return salvar("fin", { ...f, nota: mudar(notaDe(f)) });
  for (const p of Object.values(db.patients)) {
    const pags = p.plano?.pagamentos;
    if (!pags?.some((g) => g.id === ref)) continue;
    const pagamentos = pags.map((g) => (g.id === ref ? { ...g, nota: mudar(notaDe(g)) } : g));
    return salvar("patients", { ...p, plano: { ...p.plano, pagamentos } });
  }
}

function aplicar(ctx: Ctx, r: Resultado, ambiente: string): void {
  const hoje = dataLocal(ctx.agora());
  gravarNota(ctx, r.ref, (nota) => {
    const out = aplicarResultado(nota, r, ambiente, hoje, ctx.agora());
    contarEmitida(ctx, out.contar);
    return out.nota;
  });
}

const prontas = (ctx: Ctx): { it: ItemNota; n: NotaPedido }[] => {
  const hoje = dataLocal(ctx.agora());
  const r: { it: ItemNota; n: NotaPedido }[] = [];
  for (const it of itens(ctx)) {
    if (it.st !== "pendente" || it.forma === "Convênio") continue;
    const n = pedidoDe(ctx, it);
    if (n && !faltaParaEmitir(n, hoje)) r.push({ it, n });
  }
  return r;
};

function estadoDoItem(it: ItemNota, hoje: string) {
  const erro = ehObjeto(it.nota.erro) ? it.nota.erro : undefined;
  const teste = ehObjeto(it.nota.teste) ? it.nota.teste : undefined;
  return html`<span class="nfse-st" data-st=${it.st}>${ROTULOS[it.st] ?? it.st}${it.st === "emitida" ? ` nº ${txt(it.nota.num)}` : ""}</span>
    ${teste ? html`<span class="discreto nfse-teste-emitida">teste nº ${txt(teste.num)}</span>` : nothing}
    ${it.st === "pendente" ? html`<span class="discreto nfse-prazo">${textoDoPrazo(it.data, hoje)}</span>` : nothing}
    ${erro ? html`<span class="erro nfse-erro" data-st=${txt(erro.st)}>${txt(erro.msg) || txt(erro.st)}</span>` : nothing}`;
}

/** The section of the finance screen. */
export function secaoNotas(ctx: Ctx) {
  const c = ctx.programa();
  if (!c) return nothing;
  const st = statusNFSe(ctx);
  const lista = itens(ctx);
  const hoje = dataLocal(ctx.agora());
  const n = prontas(ctx).length;
  return html`<section class="painel nfse-lista" aria-label="Notas fiscais">
    <h2>Notas fiscais</h2>
    ${st?.pronto === true
      ? html`<p class="discreto">Emitindo em ${st.ambiente === "producao" ? "produção" : "homologação (teste)"}.</p>`
      : st
        ? html`<p class="aviso">${txt(st.mensagem) || "A nota fiscal ainda não está pronta."}
            <button class="link" data-act="ir" data-aba="config" data-secao="nf">Configurar</button></p>`
        : nothing}
    ${avisoDePin(ctx)}
    ${n && st?.pronto === true ? html`<button class="primario" data-act="nf-todas">Emitir todas (${n})</button>` : nothing}
    ${lista.length
      ? html`<table class="lista">
          <tbody>
            ${lista.slice(0, MAX_LINHAS).map(
              (it) => html`<tr data-ref=${it.ref}>
                <td>${dataBr(it.data)}</td>
                <td>${nomeDe(ctx, it)}</td>
                <td>${moeda(centavos(it.valor))}</td>
                <td>${estadoDoItem(it, hoje)}</td>
                <td><button class="pequeno" data-act="nf-abrir" data-ref=${it.ref}>Abrir</button></td>
              </tr>`,
            )}
          </tbody>
        </table>`
      : html`<p class="discreto">Nenhum pagamento com nota fiscal.</p>`}
  </section>`;
}

// ---- the invoice's sheet

function folhaNota(ctx: Ctx) {
  const it = itens(ctx).find((x) => x.ref === vista.ref);
  if (!it) return html`<p>Este pagamento não está mais nos dados.</p><button data-act="fechar-folha">Fechar</button>`;
  const o = origem(ctx, it);
  const n = pedidoDe(ctx, it);
  const hoje = dataLocal(ctx.agora());
  const hist = Array.isArray(it.nota.hist) ? it.nota.hist.filter(ehObjeto) : [];
  const erro = ehObjeto(it.nota.erro) ? it.nota.erro : undefined;
  const emitida = it.st === "emitida";
  const falta = n ? faltaParaEmitir(n, hoje) : "";
  const tpl = o.p && o.g ? descricaoDoPlano(o.p, o.g, txt(perfilDe(ctx.db()!.config).notaTpl)) : txt(o.f?.desc);
  return html`<div class="nfse-folha">
    <p>${nomeDe(ctx, it)} · ${dataBr(it.data)} · ${moeda(centavos(it.valor))} · ${estadoDoItem(it, hoje)}</p>
    ${emitida
      ? html`<p class="nfse-chave">Nota nº ${txt(it.nota.num)} de ${dataBr(txt(it.nota.em))}<br /><small>Chave ${txt(it.nota.chave)}</small></p>`
      : html`<form class="formulario" aria-label="Dados da nota" autocomplete="off">
          <label>Descrição <textarea name="desc" data-campo="nf-desc" rows="3" placeholder=${tpl} .value=${txt(it.nota.desc)}></textarea></label>
          ${o.p
            ? html`<label>Tomador
                <select name="tom" data-campo="nf-tom">
                  <option value="" ?selected=${it.nota.tom !== "resp"}>Paciente</option>
                  <option value="resp" ?selected=${it.nota.tom === "resp"}>Responsável</option>
                </select>
              </label>`
            : nothing}
        </form>`}
    ${n ? html`<p class="discreto">Tomador: ${n.tomador.nome || "—"} (${n.tomador.documento || "sem documento"})</p>` : nothing}
    ${hist.length
      ? html`<p class="discreto">Notas canceladas deste pagamento: ${hist.map((h) => `nº ${txt(h.num)} (${txt(h.chave)})`).join("; ")}</p>`
      : nothing}
    ${erro ? linhaDeErro(`Última tentativa: ${txt(erro.msg) || txt(erro.st)}`) : nothing}
    ${!emitida && falta ? linhaDeErro(falta) : nothing}
    ${avisoDePin(ctx)}
    ${vista.msg ? html`<p class="ok" role="status">${vista.msg}</p>` : nothing} ${linhaDeErro(vista.erro)}
    <div class="botoes">
      ${emitida
        ? html`<button data-act="nf-danfse" ?disabled=${vista.ocupado}>Baixar DANFSe</button>
            ${o.p && txt(o.p.tel) ? html`<button data-act="nf-whatsapp" ?disabled=${vista.ocupado}>Enviar pelo WhatsApp</button>` : nothing}
            <button data-act="nf-cancelar" ?disabled=${vista.ocupado}>Cancelar nota</button>`
        : it.st === "pendente"
          ? html`<button class="primario" data-act="nf-emitir" ?disabled=${vista.ocupado}>Emitir</button>`
          : nothing}
      <button data-act="fechar-folha">Fechar</button>
    </div>
    ${emitida && vista.cancelar ? formCancelar() : nothing}
  </div>`;
}

function formCancelar() {
  return html`<form class="formulario" data-form="nf-cancelar" aria-label="Cancelar a nota" autocomplete="off">
    <label>Motivo <select name="codigo">${CODIGOS_CANCELAMENTO.map(([c, r]) => html`<option value=${c}>${r}</option>`)}</select></label>
    <label>Explique o motivo <textarea name="motivo" rows="2" maxlength="255"></textarea></label>
    ${vista.confirmarCancelar
      ? html`<p class="aviso">A nota será cancelada na Sefin Nacional. Confirma?</p>
          <div class="botoes"><button class="perigo" type="submit" name="sim" value="1">Sim, cancelar a nota</button></div>`
      : html`<div class="botoes"><button type="submit">Cancelar a nota</button></div>`}
  </form>`;
}

function abrirNota(ctx: Ctx, ref: string): void {
  Object.assign(vista, { ref, erro: "", msg: "", cancelar: false, confirmarCancelar: false });
  statusNFSe(ctx);
  ctx.abrirFolha("Nota fiscal", () => folhaNota(ctx));
}

/** Runs the sheet's request: the sheet shows its error, the page is drawn again after it. */
function agir(ctx: Ctx, f: () => Promise<void>): void {
  if (vista.ocupado) return;
  Object.assign(vista, { ocupado: true, erro: "", msg: "" });
  ctx.desenhar();
  f().then(
    () => undefined,
    (e: Error) => (vista.erro = e.message),
  ).finally(() => {
    vista.ocupado = false;
    ctx.desenhar();
  });
}

function emitirUma(ctx: Ctx): void {
  const it = itens(ctx).find((x) => x.ref === vista.ref);
  if (!it) return;
  if (it.forma === "Convênio") {
    vista.erro = CONVENIO;
    return ctx.desenhar();
  }
  const n = pedidoDe(ctx, it);
  const falta = n ? faltaParaEmitir(n, dataLocal(ctx.agora())) : "Este pagamento não está mais nos dados.";
  if (!n || falta) {
    vista.erro = falta;
    return ctx.desenhar();
  }
  agir(ctx, async () => {
    const p = await emitirEmLotes((rota, corpo) => pedirComPin(ctx, rota, corpo), [n], (r, amb) => aplicar(ctx, r, amb));
    const depois = itens(ctx).find((x) => x.ref === vista.ref);
    const e = depois && ehObjeto(depois.nota.erro) ? depois.nota.erro : undefined;
    if (p.emitidas) vista.msg = depois?.st === "emitida" ? "Nota fiscal emitida." : "Nota de teste emitida (homologação, sem valor fiscal).";
    else if (e?.st === "incerta") vista.erro = "Sem resposta certa: confira de novo daqui a pouco; tentar de novo nunca emite uma segunda nota para o mesmo pagamento.";
  });
}

// ---- "Emitir todas"

function folhaTodas(ctx: Ctx) {
  const p = vista.progresso;
  if (p) {
    const faltando = itens(ctx).filter((it) => {
      if (it.st !== "pendente" || it.forma === "Convênio") return false;
      const n = pedidoDe(ctx, it);
      return !n || faltaParaEmitir(n, dataLocal(ctx.agora())) !== "";
    }).length;
    return html`<div class="nfse-progresso" role="status">
      <progress max=${p.total} value=${p.feitas}></progress>
      <p>${p.feitas} de ${p.total} · emitidas: <b class="nfse-emitidas">${p.emitidas}</b> · com problema: <b class="nfse-problemas">${p.problemas}</b> · faltando dados: ${faltando}</p>
      ${p.parou ? linhaDeErro(`Parou: ${p.parou}. As notas sem confirmação ficaram como incertas.`) : nothing}
      ${avisoDePin(ctx)}
      <p class="discreto">Tentar de novo nunca emite uma segunda nota para o mesmo pagamento.</p>
      ${vista.ocupado ? nothing : html`<button data-act="fechar-folha">Fechar</button>`}
    </div>`;
  }
  const lista = prontas(ctx);
  const total = lista.reduce((s, x) => s + centavos(x.n.valor), 0);
  const amb = txt(servicoNFSe(ctx)?.status.valor?.ambiente);
  return html`<div class="nfse-confirmar">
    <p>Emitir <b>${lista.length}</b> nota${lista.length === 1 ? "" : "s"}, total <b>${moeda(total)}</b>, em <b>${textoDoAmbiente(amb)}</b>?</p>
    <div class="botoes"><button class="primario" data-act="nf-todas-ok">Emitir</button><button data-act="fechar-folha">Voltar</button></div>
  </div>`;
}

function emitirTodas(ctx: Ctx): void {
  const notas = prontas(ctx).map((x) => x.n);
  if (!notas.length || vista.ocupado) return;
  vista.progresso = { total: notas.length, feitas: 0, emitidas: 0, problemas: 0, parou: "" };
  vista.ocupado = true;
  ctx.desenhar();
  void emitirEmLotes(
    (rota, corpo) => pedirComPin(ctx, rota, corpo),
    notas,
    (r, amb) => aplicar(ctx, r, amb),
    (p) => {
      vista.progresso = { ...p };
      ctx.desenhar();
    },
  ).then((p) => {
    vista.progresso = { ...p };
    vista.ocupado = false;
    ctx.desenhar();
  });
}

// ---- the issued note

async function danfse(ctx: Ctx): Promise<{ bytes: Uint8Array; arquivo: string }> {
  const it = itens(ctx).find((x) => x.ref === vista.ref);
  const j = await pedirComPin(ctx, "/nfse/danfse", { chave: txt(it?.nota.chave) });
  return { bytes: deBase64(txt(j.pdfBase64)), arquivo: txt(j.arquivo) || "NFS-e.pdf" };
}

function baixar(pdf: { bytes: Uint8Array; arquivo: string }): void {
  baixarArquivo(pdf.arquivo, new Blob([pdf.bytes.slice().buffer as ArrayBuffer], { type: "application/pdf" }));
}

function cancelar(ctx: Ctx, form: HTMLFormElement): void {
  const d = new FormData(form);
  const motivo = String(d.get("motivo") ?? "").trim();
  if (motivo.length < 15) {
    vista.erro = MOTIVO_CURTO;
    return ctx.desenhar();
  }
  if (!vista.confirmarCancelar) {
    vista.confirmarCancelar = true;
    vista.erro = "";
    return ctx.desenhar();
  }
  const it = itens(ctx).find((x) => x.ref === vista.ref);
  if (!it) return;
  const codigo = Number(d.get("codigo")) || 1;
  agir(ctx, async () => {
    const r = await pedirComPin(ctx, "/nfse/cancelar", { chave: txt(it.nota.chave), codigo, motivo });
    const st = txt(r.status);
    vista.confirmarCancelar = false;
    if (st === "cancelada") {
      gravarNota(ctx, it.ref, (nota) => notaCancelada(nota, dataLocal(ctx.agora())));
      vista.cancelar = false;
      ctx.avisar("NFS-e cancelada.");
    } else if (st === "incerta") {
      vista.erro = `${CANCELAMENTO_INCERTO} ${CONSULTE_A_CHAVE}`;
    } else {
      const erros = Array.isArray(r.erros) ? r.erros.filter(ehObjeto).map((e) => txt(e.descricao) || txt(e.mensagem) || txt(e.codigo)) : [];
      vista.erro = txt(r.mensagem) || erros.filter(Boolean).join(" ") || `Não cancelada (${st}).`;
    }
  });
}

export const acoesNotas = {
  "nf-abrir": (el: HTMLElement, ctx: Ctx) => abrirNota(ctx, el.dataset.ref ?? ""),
  "nf-emitir": (_el: HTMLElement, ctx: Ctx) => emitirUma(ctx),
  "nf-todas": (_el: HTMLElement, ctx: Ctx) => {
    vista.progresso = undefined;
    ctx.abrirFolha("Emitir notas fiscais", () => folhaTodas(ctx));
  },
  "nf-todas-ok": (_el: HTMLElement, ctx: Ctx) => emitirTodas(ctx),
  "nf-danfse": (_el: HTMLElement, ctx: Ctx) => agir(ctx, async () => baixar(await danfse(ctx))),
  "nf-whatsapp": (_el: HTMLElement, ctx: Ctx) =>
    agir(ctx, async () => {
      const it = itens(ctx).find((x) => x.ref === vista.ref);
      const p = it ? origem(ctx, it).p : undefined;
      const c = ctx.programa();
      if (!p || !c) return;
      const pdf = await danfse(ctx);
      const r = await enviarPeloWhatsApp(c.amb.fetch, { pdf, pid: p.id, nome: p.nome, tel: txt(p.tel), descricao: "Nota fiscal" });
      if (r.ok) vista.msg = r.texto;
      else vista.erro = r.texto;
    }),
  "nf-cancelar": (_el: HTMLElement, ctx: Ctx) => {
    vista.cancelar = !vista.cancelar;
    vista.confirmarCancelar = false;
    ctx.desenhar();
  },
};

export const formulariosNotas = {
  "nf-cancelar": (f: HTMLElement, ctx: Ctx) => cancelar(ctx, f as HTMLFormElement),
};

export const camposNotas = {
  "nf-desc": (el: HTMLElement, ctx: Ctx) => {
    const v = (el as HTMLTextAreaElement).value;
    gravarNota(ctx, vista.ref, (nota) => {
      const n = { ...nota };
      if (v.trim()) n.desc = v;
      else delete n.desc;
      return n;
    }, true);
  },
  "nf-tom": (el: HTMLElement, ctx: Ctx) => {
    const v = (el as HTMLSelectElement).value;
    gravarNota(ctx, vista.ref, (nota) => {
      const n = { ...nota };
      if (v === "resp") n.tom = "resp";
      else delete n.tom;
      return n;
    });
    ctx.desenhar();
  },
};
