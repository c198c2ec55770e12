// The screens of the navigation tabs and the tabs of the patient chart. A tab without a
// screen here shows what it will hold.

import { ABA_DOCUMENTOS } from "./documentos/aba";
import { ABA_ANAMNESE } from "./paciente/anamnese";
import { ABA_DADOS } from "./paciente/dados";
import { abaPorVir } from "./paciente/por-vir";
import { TELA_INDICADORES } from "./indicadores";
import { TELA_LAB } from "./lab";
import { TELA_PACIENTES } from "./pacientes";
import { TELA_PAINEL } from "./painel";
import type { AbaPaciente, AcaoTela, SecaoConfig, Tela } from "./tela";

export const TELAS: readonly Tela[] = [TELA_PACIENTES, TELA_INDICADORES, TELA_PAINEL, TELA_LAB];

/** In the order the chart shows them. */
export const ABAS_PACIENTE: readonly AbaPaciente[] = [
  ABA_DADOS,
  ABA_ANAMNESE,
  abaPorVir("odonto", "Odontograma", true, "O odontograma com os achados de cada dente e face, as sessões de endodontia e os testes."),
  abaPorVir("plano", "Plano", false, "O plano de tratamento com os procedimentos e os valores, os pagamentos e as parcelas."),
  ABA_DOCUMENTOS,
  abaPorVir("rx", "Radiografias", true, "As radiografias de arquivos, do sensor e dos programas de imagem, com filtros e camadas."),
  abaPorVir("tomo", "Tomografia", true, "A tomografia em cortes axial, coronal e sagital, com medidas, 3D e localização dos dentes."),
  abaPorVir("perio", "Periograma", true, "O periograma com profundidade de sondagem, margem, sangramento, supuração, furca e mobilidade."),
  abaPorVir("midias", "Mídias", true, "As fotos e os vídeos clínicos do paciente."),
  abaPorVir("linha", "Linha do tempo", true, "Tudo o que mudou no prontuário, quem mudou e quando, e as consultas."),
];

/** Settings sections drawn by screen modules; the others show what they will hold. */
export const SECOES_CONFIG: readonly SecaoConfig[] = [];

export const telaDaAba = (aba: string): Tela | undefined => TELAS.find((t) => t.aba === aba);

type Tabela = "acoes" | "formularios" | "campos";

/** Every screen's handlers of one kind in one table; a name used twice stops the page's start. */
export function juntarTratadores(qual: Tabela): Record<string, AcaoTela> {
  const r: Record<string, AcaoTela> = {};
  for (const t of [...TELAS, ...ABAS_PACIENTE, ...SECOES_CONFIG])
    for (const [nome, f] of Object.entries(t[qual] ?? {})) {
      if (nome in r) throw new Error(`tratador repetido: ${nome}`);
      r[nome] = f;
    }
  return r;
}
