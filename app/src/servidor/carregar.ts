// Start-up of the desktop page: prove the session, start the ping, load the
// data set from the program (or show the browser copy when the program's
// data cannot be read), then start the change poll and the other routines.

import type { DadosClinica } from "../registros/colecoes";
import { dadosVazios } from "../registros/colecoes";
import { ehObjeto, type Obj } from "../registros/json";
import { esperar } from "./ambiente";
import { agCiclo } from "./agendar-ciclo";
import { acolCiclo } from "./area-colega-ciclo";
import { backupAoFechar } from "./backup";
import { lerContaEstado } from "./conta";
import { reaplicarFila, tomarDocumento } from "./dados";
import { discoEnviar, discoGravar } from "./disco";
import { gravarDigitacaoJa } from "./gravar";
import { rodadaEncaminhar } from "./encaminhar-receber";
import { rodadaEnvio } from "./envio";
import { rodadaFormularios } from "./formularios";
import { dadosProntos, daConta, ehEstacao, type Cliente, type Papel } from "./estado";
import { copiaJa, copiaLogo, lerCopiaLocal, lerFilaLocal } from "./local";
import { pastaConferir, pastaDaResposta } from "./pasta";
import { corpoJSON, lerJSON } from "./pedidos";
import { iniciarPing, pingAgora } from "./ping";
import { redeIniciar } from "./rede";
import { sessaoAceita } from "./sessao-conferir";

const TENTATIVAS = 3;
const ENTRE_TENTATIVAS = 1500;

/** The session secret is proved once; a window of another session gets the session overlay and stops. */
export async function iniciarDesktop(c: Cliente): Promise<void> {
  if (!(await sessaoAceita(c))) return;
  iniciarPing(c);
  await loadDesktop(c);
}

async function lerRede(c: Cliente): Promise<void> {
  try {
    const r = await lerJSON(c, "/rede/estado");
    const papel = r.papel === "base" || r.papel === "estacao" ? (r.papel as Papel) : "";
    const base = ehObjeto(r.base) ? r.base : {};
    Object.assign(c.RD, {
      papel,
      nome: typeof r.nome === "string" ? r.nome : "",
      sinc: r.sinc === true,
      tolvi: r.tolvi === true,
      base: (typeof base.nome === "string" && base.nome) || (typeof base.endereco === "string" && base.endereco) || "",
    });
    if (papel === "estacao") c.RD.online = r.online === true;
  } catch {
    // without the network state the page works as a lone computer
  }
}

type Leitura = { doc: Obj; vazio: boolean } | "recepcao-sem-base" | undefined;
type Tentativa = { r: Response; j: Obj } | undefined;

async function pedirDados(c: Cliente): Promise<Tentativa> {
  try {
    const r = await c.amb.fetch("/dados", { cache: "no-store" });
    return { r, j: await corpoJSON(r) };
  } catch {
    return undefined;
  }
}

async function lerDados(c: Cliente, primeira: Promise<Tentativa>): Promise<Leitura> {
  for (let i = 0; i < TENTATIVAS; i++) {
    if (i) await esperar(c.amb, ENTRE_TENTATIVAS);
    const t = await (i ? pedirDados(c) : primeira);
    if (!t) continue;
    const { r, j } = t;
    if (r.status === 403 && j.codigo === "recepcao-sem-base") return "recepcao-sem-base";
    if (!r.ok || !(ehObjeto(j.dados) || j.vazio === true)) continue;
    pastaDaResposta(c, r);
    return { doc: j, vazio: !ehObjeto(j.dados) };
  }
  return undefined;
}

export async function loadDesktop(c: Cliente): Promise<void> {
  // the data set is asked for with the network state, not after it: for a large clinic its
  // transfer is most of the wait before the first screen
  const primeira = pedirDados(c);
  await lerRede(c);
  const lido = await lerDados(c, primeira);
  if (lido === "recepcao-sem-base") {
    c.pagina.tela("recepcao-sem-base");
    return;
  }
  if (!lido) {
    try {
      const e = await lerJSON(c, "/conta/estado");
      c.PASTA.id = typeof e.pasta === "string" ? e.pasta : "";
    } catch {
      // the folder stays unknown: the copy is used as it is
    }
  }

  // the copy is read only when the program's data do not come: for a large clinic reading it
  // would cost as much as the start itself
  const daPasta = pastaConferir(c);
  let lida: { copia: DadosClinica | undefined } | undefined;
  const copiaLocal = (): DadosClinica | undefined => (lida ??= { copia: daPasta ? lerCopiaLocal(c) : undefined }).copia;
  if (daPasta) c.RD.fila = lerFilaLocal(c);
  else c.guardaCopia = false;

  const temFila = (): boolean => Object.keys(c.RD.fila).length > 0;
  if (lido && !lido.vazio) {
    const { doc } = lido;
    tomarDocumento(c, doc.dados as Obj);
    c.RD.rev = typeof doc.rev === "number" ? doc.rev : 0;
    // off the start-up path: the first screen does not wait for it
    copiaLogo(c, typeof doc.salvo_em === "number" ? doc.salvo_em : c.amb.agora());
    if (temFila()) void discoEnviar(c);
    redeIniciar(c);
  } else if (lido && c.RD.papel === "" && copiaLocal()) {
    // the program has no data yet, this window has: the copy becomes the data
    c.db = copiaLocal()!;
    reaplicarFila(c);
    discoGravar(c);
  } else {
    const copia = copiaLocal();
    c.db = copia ?? dadosVazios();
    reaplicarFila(c);
    c.DADOS.copia = !(lido && !copia);
    if (c.DADOS.copia && ehEstacao(c)) c.RD.online = false;
    if (temFila()) void discoEnviar(c);
    redeIniciar(c);
  }

  c.rotinas.definir("contaEstado", () => lerContaEstado(c));
  const encVistos = new Set<string>();
  c.rotinas.definir("encaminhar", daConta(c, () => rodadaEncaminhar(c, encVistos)));
  c.rotinas.definir("formularios", daConta(c, () => rodadaFormularios(c)));
  const envioVistos = new Set<string>();
  c.rotinas.definir("envio", daConta(c, () => rodadaEnvio(c, envioVistos)));
  c.rotinas.definir("agendar", daConta(c, () => agCiclo(c)));
  c.rotinas.definir("areaColega", daConta(c, () => acolCiclo(c)));
  await lerContaEstado(c).catch(() => undefined);
  c.DADOS.ok = true;
  c.pagina.desenhar();
  dadosProntos(c);
  c.rotinas.iniciar();
  // after the first screen is on view: a large clinic's digest alone would hold it back a frame
  c.amb.depoisDoQuadro(() => {
    void c.rotinas.agora("waResumos");
    void c.rotinas.agora("imagens");
  });
}

/** The window is hidden or closed: what waits to be kept goes now. */
export function aoOcultar(c: Cliente): void {
  gravarDigitacaoJa(c);
  copiaJa(c);
  backupAoFechar(c);
  c.uso.enviar();
}

export function aoFocar(c: Cliente): void {
  void pingAgora(c);
  c.rotinas.aoFocar();
}

export function aoMostrar(c: Cliente): void {
  void pingAgora(c);
}
