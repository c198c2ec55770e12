// When the phone locks, when it may use its copy of the PIN share offline, and when it wipes the
// clinic's data for lack of sync.
const MINUTO = 60_000;
export const DIA = 24 * 60 * MINUTO;
export const OCULTA_TRAVA_MS = 5 * MINUTO;
export const DIAS_APAGAR = 30;
export const DIAS_AVISO = 20;
export const DIAS_PARTE = 7;

/** Days whole since t. */
export const diasDesde = (t: number, agora: number): number => Math.floor((agora - t) / DIA);

/** Back from hidden: locks after more than 5 minutes. */
export function travaAoVoltar(ocultaDesde: number | undefined, agora: number): boolean {
  return ocultaDesde !== undefined && agora - ocultaDesde > OCULTA_TRAVA_MS;
}

export type SituacaoSinc = { tipo: "ok" } | { tipo: "aviso"; dias: number } | { tipo: "apagar"; dias: number };

/** From the last successful sync: fine, a warning from 20 days, the wipe past 30 days. */
export function situacaoSinc(ult: number | undefined, agora: number): SituacaoSinc {
  if (ult === undefined) return { tipo: "ok" };
  const dias = diasDesde(ult, agora);
  if (agora - ult > DIAS_APAGAR * DIA) return { tipo: "apagar", dias };
  if (dias >= DIAS_AVISO) return { tipo: "aviso", dias };
  return { tipo: "ok" };
}

/** The local copy of the service's share opens offline only when confirmed less than 7 days ago. */
export function parteValida(conf: number | undefined, agora: number): boolean {
  return conf !== undefined && agora >= conf && agora - conf < DIAS_PARTE * DIA;
}

export function textoApagado(dias: number, pend: number): string {
  const base = `Por segurança, o Tavik apagou os dados deste celular porque ele ficou ${dias} dias sem sincronizar. Com internet, eles voltam.`;
  if (pend <= 0) return base;
  return `${base} ${pend === 1 ? "1 mudança feita aqui ainda não tinha sido enviada e se perdeu." : `${pend} mudanças feitas aqui ainda não tinham sido enviadas e se perderam.`}`;
}

export function textoAviso(dias: number): string {
  return `Este celular está há ${dias} dias sem sincronizar. Com ${DIAS_APAGAR + 1} dias sem sincronizar, o Tavik apaga os dados dele por segurança: conecte-o à internet.`;
}
