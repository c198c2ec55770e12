// Sending the page's changes to the program: the queue of record changes
// (`discoMudar`, `discoEnviar`) and the whole data set (`discoGravar`).
// Nothing is lost on a failure: what did not go stays queued in local
// storage and goes again 5 s later, unless the program refused this
// window's session (then the window that has it now sends the queue).

import type { Colecao } from "../registros/colecoes";
import { COLECOES } from "../registros/colecoes";
import type { Obj } from "../registros/json";
import { esperar } from "./ambiente";
import { basesDoDocumento, tomarRegistro } from "./dados";
import { ehEstacao, podeGravar, type Cliente } from "./estado";
import { confirmar, corpoMudar, devolver, enfileirar, retirar } from "./fila";
import { copiaLogo, guardarFilaLocal } from "./local";
import { corpoDeTexto, corpoJSON, ErroPedido, POST_JSON, textoDoErro } from "./pedidos";
import { sessaoAceita } from "./sessao-conferir";
import {
  MSG_GRAVADO_DE_NOVO,
  MSG_GRAVADO_DE_NOVO_ESTACAO,
  MSG_SEM_BASE_ENVIO,
  MSG_TROCA_RECUSADA,
  msgExcluidos,
  msgFalhaGravar,
} from "./textos";

const ESPERA_ENVIO = 250;
const ESPERA_FALHA = 5000;
const AVISO_FALHA = 8000;
const AVISO_RECUSA = 15_000;

const mensagemDe = (e: unknown): string => (e instanceof Error && e.message) || String(e) || "sem resposta";

/** The first failure of a period tells the user; a station shows itself offline. */
function avisarFalha(c: Cliente, erro: string): void {
  if (ehEstacao(c)) {
    c.RD.online = false;
    c.pagina.avisar(MSG_SEM_BASE_ENVIO, AVISO_FALHA);
    c.pagina.desenhar();
  } else c.pagina.avisar(msgFalhaGravar(erro), AVISO_FALHA);
}

/** Queues a change of one record and sends the queue 250 ms after the last change. */
export function discoMudar(c: Cliente, k: Colecao, id: string, v: Obj | null): void {
  discoMudarVarios(c, k, [[id, v]]);
}

/** Several records into the queue, which is kept in the browser once for all of them. */
export function discoMudarVarios(c: Cliente, k: Colecao, recs: readonly (readonly [string, Obj | null])[]): void {
  for (const [id, v] of recs) enfileirar(c.RD, c.bases, k, id, v);
  guardarFilaLocal(c);
  c.amb.clearTimeout(c.t.envio);
  c.t.envio = c.amb.setTimeout(() => void discoEnviar(c), ESPERA_ENVIO);
}

async function mandar(c: Cliente, corpo: Obj): Promise<Obj> {
  const r = await c.amb.fetch("/dados/mudar", { ...POST_JSON, body: corpoDeTexto(JSON.stringify(corpo)) });
  if (!r.ok) throw new ErroPedido(await textoDoErro(r), r.status, false, {});
  return corpoJSON(r);
}

/** Sends the queue, one request at a time, until it is empty. */
export async function discoEnviar(c: Cliente): Promise<void> {
  if (c.RD.env || !podeGravar(c)) return;
  c.RD.env = true;
  try {
    while (podeGravar(c) && Object.keys(c.RD.fila).length > 0) {
      const { lote, antes } = retirar(c.RD);
      let resposta: Obj;
      try {
        resposta = await mandar(c, corpoMudar(lote, c.amb.agora()));
      } catch (e) {
        devolver(c.RD);
        // a 403 means the program runs another session now: this window's queue is kept in local
        // storage already, and writing it again could put back what the new window has since sent
        const recusado = e instanceof ErroPedido && e.status === 403;
        if (!recusado) guardarFilaLocal(c);
        // a refused secret never comes good again: no retry, the window says to open the Tavik anew
        if (recusado && !(await sessaoAceita(c))) break;
        const erro = mensagemDe(e);
        if (!c.RD.erro) avisarFalha(c, erro);
        c.RD.erro = erro;
        await esperar(c.amb, ESPERA_FALHA);
        continue;
      }
      const { aplicar, excluidos } = confirmar(c.RD, c.bases, resposta, antes);
      guardarFilaLocal(c);
      let mudou = false;
      for (const j of aplicar) mudou = tomarRegistro(c, j.k, j.id, j.v) || mudou;
      if (excluidos.length) c.pagina.avisar(msgExcluidos(excluidos));
      if (c.RD.erro) {
        c.RD.erro = "";
        c.RD.online = true;
        c.pagina.avisar(ehEstacao(c) ? MSG_GRAVADO_DE_NOVO_ESTACAO : MSG_GRAVADO_DE_NOVO);
        c.pagina.desenhar();
      }
      if (mudou) {
        copiaLogo(c);
        c.pagina.dadosMudaram();
      }
    }
  } finally {
    c.RD.env = false;
  }
}

/**
 * Sends the whole data set (after a restore, or when the page adopts its
 * browser copy). A newer call replaces a waiting one; a refusal (409) is
 * shown and not retried.
 */
export function discoGravar(c: Cliente): void {
  c.t.gravar.pendente = true;
  void gravarTudo(c);
}

async function gravarTudo(c: Cliente): Promise<void> {
  const g = c.t.gravar;
  if (g.rodando) return;
  g.rodando = true;
  try {
    while (g.pendente && podeGravar(c)) {
      g.pendente = false;
      // the collections as sent: they become the merge bases, while the page goes on changing its own
      const dados = Object.fromEntries(COLECOES.map((k) => [k, { ...c.db[k] }]));
      const corpo = JSON.stringify({ formato: "tavik-dados", versao: 1, salvo_em: c.amb.agora(), dados });
      let r: Response | undefined;
      let erro = "";
      try {
        r = await c.amb.fetch("/dados", { ...POST_JSON, body: corpoDeTexto(corpo) });
      } catch (e) {
        erro = mensagemDe(e);
      }
      if (r?.ok) {
        // the program now holds exactly what was sent: that is the new base
        basesDoDocumento(c, dados);
        if (g.falhou) c.pagina.avisar(MSG_GRAVADO_DE_NOVO);
        g.falhou = false;
        continue;
      }
      if (r?.status === 409) {
        const t = (await r.text().catch(() => "")).trim();
        c.pagina.avisar(t || MSG_TROCA_RECUSADA, AVISO_RECUSA);
        g.pendente = false;
        break;
      }
      if (r?.status === 403 && !(await sessaoAceita(c))) break;
      if (r) erro = await textoDoErro(r);
      if (!g.falhou) avisarFalha(c, erro);
      g.falhou = true;
      g.pendente = true;
      await esperar(c.amb, ESPERA_FALHA);
    }
  } finally {
    g.rodando = false;
  }
}
