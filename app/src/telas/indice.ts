// The screens of the navigation tabs and the tabs of the patient chart. A tab without a
// screen here shows what it will hold.

import { SECAO_AGENDA } from "./agenda/config";
import { SECAO_ACESSOS } from "./config/acessos";
import { SECAO_CELULAR } from "./config/celular";
import { SECAO_CLINICA } from "./config/clinica";
import { SECAO_COPIA } from "./config/copia";
import { SECAO_AGENDAR_LINK } from "./config/agendar-link";
import { SECAO_AREA_COLEGA } from "./config/area-colega";
import { SECAO_ENCAMINHAR } from "./config/encaminhar";
import { SECAO_ENVIO } from "./config/envio";
import { SECAO_FINANCEIRO } from "./config/financeiro";
import { SECAO_IMPORTAR } from "./config/importar";
import { SECAO_INSTAGRAM } from "./config/instagram";
import { SECAO_LOCAIS } from "./config/locais";
import { SECAO_LOGO } from "./config/logo";
import { SECAO_NOTA_FISCAL } from "./config/nota-fiscal";
import { SECAO_ORCAMENTO } from "./config/orcamento";
import { SECAO_PRECOS } from "./config/precos";
import { SECAO_PROGRAMA } from "./config/programa";
import { SECAO_RX } from "./config/radiografias";
import { SECAO_REDE } from "./config/rede";
import { SECAO_RETORNOS } from "./config/retornos";
import { SECAO_SEGURANCA } from "./config/seguranca";
import { SECAO_WHATSAPP } from "./config/whatsapp";
import { TELA_CONTA, TELA_RECEPCAO } from "./conta/entrada";
import { SECAO_CONTA } from "./conta/secao";
import { TELA_AGENDA } from "./agenda/tela";
import { TELA_CONVERSAS } from "./conversas/tela";
import { TELA_FINANCEIRO } from "./financeiro-tela";
import { TELA_INICIO } from "./inicio";
import { ABAS_PACIENTE } from "./paciente/abas";
import { TELA_INDICADORES } from "./indicadores";
import { TELA_LAB } from "./lab";
import { TELA_MATERIAIS } from "./materiais/tela";
import { TELA_ORCAMENTOS } from "./orcamentos";
import { TELA_PACIENTES } from "./pacientes";
import { TELA_PAINEL } from "./painel";
import { SECAO_PROFISSIONAIS } from "./profissionais";
import type { Tela as NomeTelaAParte } from "../servidor/estado";
import type { AcaoTela, SecaoConfig, Tela, TelaAParte, Tratadores } from "./tela";

export const TELAS: readonly Tela[] = [TELA_INICIO, TELA_AGENDA, TELA_PACIENTES, TELA_INDICADORES, TELA_CONVERSAS, TELA_PAINEL, TELA_FINANCEIRO, TELA_ORCAMENTOS, TELA_LAB, TELA_MATERIAIS];

/** Settings sections drawn by screen modules; the others show what they will hold. */
export const SECOES_CONFIG: readonly SecaoConfig[] = [
  SECAO_PROFISSIONAIS,
  SECAO_CLINICA,
  SECAO_LOCAIS,
  SECAO_LOGO,
  SECAO_INSTAGRAM,
  SECAO_ORCAMENTO,
  SECAO_AGENDA,
  SECAO_PRECOS,
  SECAO_ENCAMINHAR,
  SECAO_AREA_COLEGA,
  SECAO_AGENDAR_LINK,
  SECAO_FINANCEIRO,
  SECAO_NOTA_FISCAL,
  SECAO_RETORNOS,
  SECAO_WHATSAPP,
  SECAO_SEGURANCA,
  SECAO_ACESSOS,
  SECAO_COPIA,
  SECAO_IMPORTAR,
  SECAO_CONTA,
  SECAO_PROGRAMA,
  SECAO_REDE,
  SECAO_CELULAR,
  SECAO_RX,
  SECAO_ENVIO,
];

/** The screens that take the whole page: the account screens. */
export const TELAS_A_PARTE: Readonly<Record<NomeTelaAParte, TelaAParte>> = { conta: TELA_CONTA, "recepcao-sem-base": TELA_RECEPCAO };

export const telaDaAba = (aba: string): Tela | undefined => TELAS.find((t) => t.aba === aba);

/** Every screen's handlers of one kind in one table; a name used twice stops the page's start. */
export function juntarTratadores(qual: keyof Tratadores): Record<string, AcaoTela> {
  const r: Record<string, AcaoTela> = {};
  for (const t of [...TELAS, ...ABAS_PACIENTE, ...SECOES_CONFIG, ...Object.values(TELAS_A_PARTE)])
    for (const [nome, f] of Object.entries(t[qual] ?? {})) {
      if (nome in r) throw new Error(`tratador repetido: ${nome}`);
      r[nome] = f;
    }
  return r;
}
