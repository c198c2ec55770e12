// The notices of the home screen that belong to this version: how the saving and the backups
// went, and the state of the program's update.

import { ehObjeto, type Obj } from "../../registros/json";
import { regAgora } from "../../registros/relogio";
import { txt } from "../../registros/valores";
import type { SituacaoPagina } from "../tela";

export interface Aviso {
  tipo: "erro" | "atencao" | "info";
  texto: string;
}


/**
 * `copias` and `atualizacao` are the program's replies of "/copias/estado" and
 * "/atualizacao/estado", when known.
 */
export function avisosDoInicio(s: SituacaoPagina, copias: Obj | undefined, atualizacao: Obj | undefined): Aviso[] {
  const r: Aviso[] = [];
  if (s.soCopia)
    r.push({ tipo: "erro", texto: "Não consegui abrir os dados deste computador. Esta tela mostra a última cópia guardada nesta janela, que pode estar desatualizada." });
  if (s.envioErro)
    r.push({ tipo: "erro", texto: `As últimas mudanças ainda não foram gravadas no computador (${s.envioErro}). Não feche o Tavik; ele tenta de novo sozinho.` });
  if (s.copiaErro) r.push({ tipo: "erro", texto: `A cópia de segurança automática não deu certo: ${s.copiaErro}.` });
  const erroPasta = ehObjeto(copias) ? txt(copias.erro) : "";
  if (erroPasta) r.push({ tipo: "atencao", texto: `A cópia na pasta escolhida não deu certo: ${erroPasta}` });
  if (ehObjeto(atualizacao)) {
    const versao = txt(atualizacao.versao);
    if (atualizacao.recusada === true) r.push({ tipo: "erro", texto: txt(atualizacao.erro) || "A atualização baixada foi recusada." });
    else if (atualizacao.pronto === true) r.push({ tipo: "info", texto: `A versão ${versao} do Tavik está pronta para instalar.` });
    else if (atualizacao.baixando === true) r.push({ tipo: "info", texto: `Baixando a versão ${versao} do Tavik.` });
    else if (txt(atualizacao.erro)) r.push({ tipo: "atencao", texto: `A atualização não chegou: ${txt(atualizacao.erro)}` });
  }
  if (!s.copiaErro && s.copiaUltima) r.push({ tipo: "info", texto: `Cópia de segurança automática feita às ${regAgora(s.copiaUltima).slice(11)}.` });
  return r;
}
