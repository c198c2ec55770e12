// Taking a received radiograph exam into the patient's chart: every file goes to the exam store
// as a radiograph entry keyed by the order and the file, so a second try after a failure takes
// only what is still missing. A CT scan or a file that is not an image stays with the program.

import { dataLocal } from "../../registros/relogio";
import type { Imagem } from "../../registros/tipos-paciente";
import { arquivoRecebido, arquivosRecebidos, type RecebidoEnvio } from "../../servidor/envio";
import type { Cliente } from "../../servidor/estado";
import { guardarRx } from "../radiografias/arquivos";
import { formatoDe } from "../radiografias/imagem";

export const chaveDoRecebido = (id: string, arq: string): string => `envio:${id}:${arq}`;

/** The chart's radiograph type of each exam that comes in; a CT scan is a volume of its own and
 * does not come in from here. */
const TIPO_RX = { panoramica: "Panorâmica", periapical: "Periapical" } as const;

export const juntavel = (r: RecebidoEnvio): boolean => r.exame !== "tomografia";

export interface Juntado {
  novas: Imagem[];
  /** Files not taken: not an image the chart shows, or a fetch or store that failed. */
  ficaram: string[];
}

/** Copies the files of a received exam that are not yet in the chart (`tomadas` holds the image
 * keys already there). Nothing is concluded here: the caller saves the chart first. */
export async function juntarRecebido(c: Cliente, r: RecebidoEnvio, tomadas: ReadonlySet<string>): Promise<Juntado> {
  if (r.exame === "tomografia") throw new Error("Uma tomografia não entra pelas radiografias.");
  const desc = TIPO_RX[r.exame];
  const agora = c.amb.agora();
  const data = dataLocal(agora);
  const novas: Imagem[] = [];
  const ficaram: string[] = [];
  for (const [n, a] of (await arquivosRecebidos(c, r.id)).entries()) {
    const chave = chaveDoRecebido(r.id, a.arq);
    if (tomadas.has(chave)) continue;
    try {
      const bytes = new Uint8Array(await (await arquivoRecebido(c, r.id, n, a.arq)).arrayBuffer());
      if (!formatoDe(bytes)) {
        ficaram.push(a.nome);
        continue;
      }
      novas.push(await guardarRx(c.amb.fetch, agora + n, { nome: a.nome, data, desc, chave, onde: "radiologia" }, bytes));
    } catch {
      ficaram.push(a.nome);
    }
  }
  return { novas, ficaram };
}
