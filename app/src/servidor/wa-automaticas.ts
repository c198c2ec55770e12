// Posts the automatic WhatsApp queue and the next-day digests that the page computes from the
// data. A body goes only when it differs from the last one the program accepted; a digest list
// with a PDF that could not be made is posted but not marked, so the next round tries again.

import { ehObjeto, type Obj } from "../registros/json";
import type { CriarPdf } from "../telas/documentos/pdf";
import { montarFila, type AvisoColega, type ItemFila, type ItemRetorno, type ParcelaSituacao } from "../whatsapp-auto/fila";
import { JanelaAgenda } from "../whatsapp-auto/janela";
import { montarResumos } from "../whatsapp-auto/resumos";
import { dataLocal, somarDias } from "../registros/relogio";
import { idsMudados, podeGravar, type Cliente } from "./estado";
import { WA, waPedir } from "./whatsapp";

/** The inputs other screens own; empty until those screens give them. */
export interface EntradasExternas {
  retornos?: () => readonly ItemRetorno[];
  parcelas?: () => readonly ParcelaSituacao[];
  avisosColega?: () => readonly AvisoColega[];
}

export interface MeiosAutomaticas extends EntradasExternas {
  /** The PDF writer, loaded on demand; null when it did not load. */
  pdf: () => Promise<CriarPdf | null>;
}

/** The items of the queue the program holds, as last posted; for the state on the screen. */
export const POSTADO: { itens: ItemFila[] } = { itens: [] };

const proprio = (): boolean => WA.estado?.api === true;
const compartilhado = (): boolean => WA.estado?.central === true && !proprio();

/** The templates the clinic's own number has approved at Meta. */
async function aprovados(c: Cliente): Promise<Set<string>> {
  if (!proprio()) return new Set();
  const j = await waPedir(c, "/whatsapp/modelos");
  const lista = Array.isArray(j.modelos) ? j.modelos.filter(ehObjeto) : [];
  return new Set(lista.filter((m) => m.status === "APPROVED" && typeof m.nome === "string").map((m) => m.nome as string));
}

/** The last accepted body per route, as sent. */
export class Postagens {
  private readonly aceitos = new Map<string, string>();

  /** Posts unless unchanged; answers the program's reply, or null when nothing went. */
  async postar(c: Cliente, rota: string, corpo: unknown, marcar = true): Promise<Obj | null> {
    const texto = JSON.stringify(corpo);
    if (this.aceitos.get(rota) === texto) return null;
    const j = await waPedir(c, rota, "POST", corpo);
    if (marcar) this.aceitos.set(rota, texto);
    else this.aceitos.delete(rota);
    return j;
  }
}

/** Gives the routines "waFila" and "waResumos" their work. */
export function ligarAutomaticas(c: Cliente, meios: MeiosAutomaticas, postagens = new Postagens()): void {
  // not while no account is open (the program refuses every write then) or the folder is changing
  const pronto = () => c.DADOS.ok && !c.DADOS.copia && podeGravar(c);
  // both lists read only the coming days: kept between rounds instead of walking the whole agenda
  const janela = new JanelaAgenda();
  const consultas = () => {
    const hoje = dataLocal(c.amb.agora());
    return janela.lista(c.db.appts, c.versoes.appts, (d) => idsMudados(c, "appts", d), somarDias(hoje, -1), somarDias(hoje, 8));
  };
  c.rotinas.definir("waFila", async () => {
    if (!pronto()) return;
    const corpo = montarFila({
      dados: c.db,
      agora: c.amb.agora(),
      aprovados: await aprovados(c),
      compartilhado: compartilhado(),
      retornos: meios.retornos?.(),
      parcelas: meios.parcelas?.(),
      avisosColega: meios.avisosColega?.(),
      janela: consultas(),
    });
    await postagens.postar(c, "/whatsapp/fila", corpo);
    POSTADO.itens = corpo.itens;
  });
  c.rotinas.definir("waResumos", async () => {
    if (!pronto()) return;
    const Pdf = (await meios.pdf().catch(() => null)) ?? undefined;
    const { corpo, pdfsOk } = montarResumos({ dados: c.db, agora: c.amb.agora(), numeroProprio: proprio(), Pdf, janela: consultas() });
    await postagens.postar(c, "/whatsapp/resumos", corpo, pdfsOk);
  });
}
