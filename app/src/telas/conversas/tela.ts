// "Conversas": the WhatsApp conversations of the clinic's number. The list on the left, the open
// conversation on the right with its messages, the files patients sent, and the box that sends a
// text (or, outside Meta's 24-hour window, an approved template). New records come with the
// page's change poll; what the user is typing lives here, so a redraw never loses it.

import { html, nothing } from "lit-html";

import { ehObjeto, type Obj } from "../../registros/json";
import type { MensagemWa } from "../../registros/tipos-wa";
import { txt } from "../../registros/valores";
import { WA, waPedir } from "../../servidor/whatsapp";
import { linhaDeErro } from "../partes";
import type { Ctx, Tela } from "../tela";
import { midiaNaPagina, midiasApagadas } from "./midia";
import { conversas, janelaAberta, jeitoDaMidia, midiaDe, type Conversa } from "./regras";

interface Modelo {
  nome: string;
  rotulo: string;
}

const vista = {
  aberta: "",
  rascunhos: new Map<string, string>(),
  enviando: false,
  erro: "",
  /** Incoming messages this window already marked read at Meta. */
  vistos: new Set<string>(),
  /** Media chosen for deletion. */
  escolhidas: new Set<string>(),
  modelos: undefined as Modelo[] | undefined,
  modelosErro: "",
  modelo: "",
};

/**
 * Templates the page knows how to fill from the conversation: the clinic's "resume the
 * conversation" template takes the patient's first name and the clinic's name.
 */
const PARAMETROS: Record<string, (nome: string, clinica: string) => string[]> = {
  tavik_contato: (nome, clinica) => [nome, clinica],
};

const ROTULO_ST: Record<string, string> = { enviada: "enviada", entregue: "entregue", lida: "lida", falhou: "falhou" };

function nomeDa(ctx: Ctx, c: Conversa): string {
  return txt(ctx.db()!.patients[c.pid]?.nome) || c.nome || `+${c.tel.replace(/\D/g, "")}`;
}

const hora = (em: string): string => (em.length >= 16 ? `${em.slice(8, 10)}/${em.slice(5, 7)} ${em.slice(11, 16)}` : em);

function lerModelos(ctx: Ctx): void {
  const c = ctx.programa();
  if (!c || vista.modelos) return;
  vista.modelos = [];
  waPedir(c, "/whatsapp/modelos").then(
    (j) => {
      const lista = Array.isArray(j.modelos) ? j.modelos.filter(ehObjeto) : [];
      vista.modelos = lista
        .filter((m) => txt(m.status) === "APPROVED" && txt(m.nome) in PARAMETROS)
        .map((m) => ({ nome: txt(m.nome), rotulo: txt(m.rotulo) || txt(m.nome) }));
      vista.modelo = vista.modelos[0]?.nome ?? "";
      ctx.pedirDesenho();
    },
    (e: Error) => {
      vista.modelosErro = e.message;
      ctx.pedirDesenho();
    },
  );
}

/**
 * The conversation shown is marked read at Meta through its newest incoming message (Meta takes
 * the earlier ones as read with it), once per new message.
 */
function marcarVistas(ctx: Ctx, conv: Conversa): void {
  const c = ctx.programa();
  const novas = conv.msgs.filter((m) => m.dir === "in" && m.lida !== true && !vista.vistos.has(m.id));
  const ultima = novas[novas.length - 1];
  if (!c || !ultima) return;
  for (const m of novas) vista.vistos.add(m.id);
  waPedir(c, "/whatsapp/visto", "POST", { id: ultima.id, tel: txt(ultima.tel) }).catch(() => vista.vistos.delete(ultima.id));
}

function desenharMidia(ctx: Ctx, m: MensagemWa) {
  const md = midiaDe(m);
  const c = ctx.programa();
  if (!md || !c) return nothing;
  const e = midiaNaPagina(c, md.id, () => ctx.pedirDesenho());
  const jeito = jeitoDaMidia(md.mime);
  const escolher = html`<label class="wa-escolher"><input type="checkbox" data-act="wa-escolher" data-midia=${md.id}
      .checked=${vista.escolhidas.has(md.id)} /> escolher para apagar</label>`;
  if (e === "apagada") return html`<p class="discreto">Arquivo apagado deste computador.</p>`;
  if (e === "lendo") return html`<p class="discreto">Carregando o arquivo…</p>`;
  if ("erro" in e) return html`<p class="erro">Não consegui abrir o arquivo: ${e.erro}</p>`;
  const corpo =
    jeito === "imagem" ? html`<img class="wa-foto" src=${e.url} alt=${md.nome || "Foto recebida"} />`
    : jeito === "audio" ? html`<audio controls src=${e.url}></audio>`
    : jeito === "video" ? html`<video controls src=${e.url}></video>`
    : html`<a class="wa-arquivo" href=${e.url} download=${md.nome || `arquivo-${md.id}`}>Baixar ${md.nome || "o arquivo"}</a>`;
  return html`<div class="wa-midia">${corpo}${escolher}</div>`;
}

function desenharMensagem(ctx: Ctx, m: MensagemWa) {
  const st = txt(m.st);
  return html`<li class="wa-msg ${m.dir === "in" ? "recebida" : "enviada"}" data-id=${m.id}>
    ${txt(m.texto) ? html`<p>${txt(m.texto)}</p>` : nothing}
    ${desenharMidia(ctx, m)}
    <span class="discreto wa-quando">${hora(txt(m.em))}${m.dir === "out" && st ? html` · <span class="wa-st">${ROTULO_ST[st] ?? st}</span>` : nothing}</span>
    ${st === "falhou" ? html`<p class="erro">Não foi: ${txt(m.erro) || "o WhatsApp recusou a mensagem"}</p>` : nothing}
  </li>`;
}

function caixaDeEnvio(ctx: Ctx, conv: Conversa) {
  // the shared number only carries the automatic notices
  if (WA.estado?.api !== true)
    return html`<p class="discreto">Para responder por aqui, ligue o número da própria clínica em Configurações → WhatsApp.</p>`;
  if (janelaAberta(conv, ctx.agora()))
    return html`<form class="wa-envio" data-form="wa-mandar">
      <label>Mensagem <textarea data-campo="wa-texto" rows="2" .value=${vista.rascunhos.get(conv.chave) ?? ""}></textarea></label>
      <button class="primario" type="submit" ?disabled=${vista.enviando}>${vista.enviando ? "Enviando…" : "Enviar"}</button>
    </form>`;
  lerModelos(ctx);
  const modelos = vista.modelos ?? [];
  return html`<form class="wa-envio" data-form="wa-modelo">
    <p class="discreto">O paciente não escreve há mais de 24 horas: o WhatsApp só deixa retomar a conversa com um modelo aprovado pela Meta.</p>
    ${linhaDeErro(vista.modelosErro)}
    ${modelos.length
      ? html`<label>Modelo <select data-campo="wa-modelo">
            ${modelos.map((m) => html`<option value=${m.nome} ?selected=${m.nome === vista.modelo}>${m.rotulo}</option>`)}
          </select></label>
          <button class="primario" type="submit" ?disabled=${vista.enviando}>${vista.enviando ? "Enviando…" : "Enviar modelo"}</button>`
      : html`<p class="discreto">Nenhum modelo para retomar a conversa está aprovado ainda (Configurações → WhatsApp).</p>`}
  </form>`;
}

function desenharConversa(ctx: Ctx, conv: Conversa) {
  marcarVistas(ctx, conv);
  return html`<section class="painel wa-conversa" aria-labelledby="wa-titulo">
    <div class="cabeca-tela">
      <h2 id="wa-titulo">${nomeDa(ctx, conv)}</h2>
      ${vista.escolhidas.size
        ? html`<button data-act="wa-apagar-midias">Apagar ${vista.escolhidas.size === 1 ? "o arquivo escolhido" : `os ${vista.escolhidas.size} arquivos escolhidos`}</button>`
        : nothing}
    </div>
    <ol class="wa-mensagens">${conv.msgs.map((m) => desenharMensagem(ctx, m))}</ol>
    ${linhaDeErro(vista.erro)}
    ${caixaDeEnvio(ctx, conv)}
  </section>`;
}

function desenhar(ctx: Ctx) {
  const db = ctx.db()!;
  const lista = ctx.memo.pegar("wa-conversas", [db.wa, ctx.versao("wa"), db.patients, ctx.versao("patients"), db.appts, ctx.versao("appts"), vista.vistos.size], () =>
    conversas(db, vista.vistos),
  );
  const aberta = lista.find((c) => c.chave === vista.aberta);
  return html`<section class="tela conversas">
    <header><h1>Conversas</h1></header>
    ${lista.length
      ? html`<div class="wa-colunas">
          <ul class="wa-lista" aria-label="Conversas">
            ${lista.map(
              (c) => html`<li>
                <button data-act="wa-abrir" data-chave=${c.chave} aria-current=${c.chave === vista.aberta ? "true" : "false"}>
                  <b>${nomeDa(ctx, c)}</b>
                  <span class="discreto">${txt(c.msgs[c.msgs.length - 1]!.texto) || (midiaDe(c.msgs[c.msgs.length - 1]!) ? "arquivo" : "")}</span>
                  <span class="discreto">${hora(c.ultima)}</span>
                  ${c.novas ? html`<span class="pilula">${c.novas} nova${c.novas > 1 ? "s" : ""}</span>` : nothing}
                </button>
              </li>`,
            )}
          </ul>
          ${aberta ? desenharConversa(ctx, aberta) : html`<p class="discreto">Escolha uma conversa.</p>`}
        </div>`
      : html`<div class="painel vazio"><p>Nenhuma conversa ainda.</p></div>`}
  </section>`;
}

function mandar(ctx: Ctx, corpo: Obj, depois: () => void): void {
  const c = ctx.programa();
  if (!c || vista.enviando) return;
  vista.enviando = true;
  vista.erro = "";
  ctx.desenhar();
  waPedir(c, "/whatsapp/mandar", "POST", corpo).then(
    () => {
      vista.enviando = false;
      depois();
      ctx.desenhar();
    },
    (e: Error) => {
      vista.enviando = false;
      vista.erro = e.message;
      ctx.desenhar();
    },
  );
}

function abertaDe(ctx: Ctx): Conversa | undefined {
  return conversas(ctx.db()!, vista.vistos).find((c) => c.chave === vista.aberta);
}

export const TELA_CONVERSAS: Tela = {
  aba: "conversas",
  desenhar,
  instalar(ctx) {
    // each opening of the tab is one use of the screen
    document.addEventListener("click", (e) => {
      if ((e.target as Element | null)?.closest?.('[data-act="aba"][data-aba="conversas"]')) ctx.programa()?.uso.contar("tela.conversas");
    });
  },
  acoes: {
    "wa-abrir": (el, ctx) => {
      vista.aberta = el.dataset.chave ?? "";
      vista.erro = "";
      ctx.desenhar();
    },
    "wa-escolher": (el, ctx) => {
      const id = el.dataset.midia ?? "";
      if ((el as HTMLInputElement).checked) vista.escolhidas.add(id);
      else vista.escolhidas.delete(id);
      ctx.desenhar();
    },
    "wa-apagar-midias": (_el, ctx) => {
      const c = ctx.programa();
      const ids = [...vista.escolhidas];
      if (!c || !ids.length) return;
      waPedir(c, "/whatsapp/midia", "DELETE", { ids }).then(
        (j) => {
          vista.escolhidas.clear();
          midiasApagadas(ids);
          const n = typeof j.apagados === "number" ? j.apagados : 0;
          ctx.avisar(n === 1 ? "1 arquivo apagado deste computador." : `${n} arquivos apagados deste computador.`);
          ctx.desenhar();
        },
        (e: Error) => ctx.avisar(`Não consegui apagar os arquivos: ${e.message}`),
      );
    },
  },
  campos: {
    "wa-texto": (el) => void vista.rascunhos.set(vista.aberta, (el as HTMLTextAreaElement).value),
    "wa-modelo": (el) => void (vista.modelo = (el as HTMLSelectElement).value),
  },
  formularios: {
    "wa-mandar": (_f, ctx) => {
      const conv = abertaDe(ctx);
      const texto = (vista.rascunhos.get(vista.aberta) ?? "").trim();
      if (!conv || !texto) return;
      mandar(ctx, { para: conv.tel, texto, pid: conv.pid, tipo: "conversa" }, () => vista.rascunhos.delete(conv.chave));
    },
    "wa-modelo": (_f, ctx) => {
      const conv = abertaDe(ctx);
      const preencher = PARAMETROS[vista.modelo];
      if (!conv || !preencher) return;
      const nome = (txt(ctx.db()!.patients[conv.pid]?.nome) || conv.nome).split(/\s+/)[0] ?? "";
      const clinica = txt((ctx.db()!.config.perfil as Obj | undefined)?.clinica) || "a clínica";
      mandar(ctx, { para: conv.tel, modelo: vista.modelo, params: preencher(nome, clinica), pid: conv.pid, tipo: "conversa" }, () => undefined);
    },
  },
};
