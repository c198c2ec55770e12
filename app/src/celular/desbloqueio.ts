// Setting and checking the phone's PIN against the service's share.
import { paraBase64 } from "../registros/base64";
import { ErroCelular, type CelApi } from "./api";
import { apagarTudo, lerMeta, type Loja } from "./cofre";
import { abrirV1, abrirV2, derivarV2, embrulharV1, embrulharV2, prepararV2, PIN_ITERACOES, type RegistroPin } from "./pin";
import { parteValida } from "./prazos";
import { deBase64 } from "../registros/base64";

export const ESPERA_PIN_MS = 8_000;
export const MSG_CHAVE_NAO_ABRIU =
  "O PIN foi conferido, mas a chave deste celular não abriu. Use Esqueci o PIN para entrar de novo na conta (os dados voltam pela internet).";
export const MSG_DEZ_ERRADOS =
  "Por segurança, depois de 10 PINs errados, o Tavik apagou os dados deste celular. Entre de novo na conta: os dados voltam pela internet.";
export const MSG_TIRADO =
  "Este celular saiu da conta do Tavik (foi tirado em Aparelhos). Os dados guardados nele foram apagados. Entre de novo na conta: os dados voltam pela internet.";
export const MSG_SETE_DIAS =
  "Sem internet. Este celular está há mais de 7 dias sem conferir o PIN no serviço do Tavik e, por segurança, só abre com internet. Conecte o celular ao Wi-Fi ou aos dados móveis e tente de novo.";
export const MSG_BIO_SO_COM_INTERNET =
  "Sem internet. Com a biometria ligada, o PIN só é conferido no serviço do Tavik: use a biometria, ou conecte o celular ao Wi-Fi ou aos dados móveis e tente de novo.";
export const MSG_SEM_PIN = "Este celular não tem PIN. Use Esqueci o PIN para entrar de novo na conta.";

export function msgPinErrado(erros?: number): string {
  if (erros === undefined) return "PIN errado.";
  const faltam = 10 - erros;
  return `PIN errado. ${faltam === 1 ? "Mais 1 erro" : `Mais ${faltam} erros`} e o Tavik apaga os dados deste celular.`;
}

export interface MeiosPin {
  api: CelApi;
  loja: Loja;
  agora(): number;
}

export type Desbloqueio =
  | { ok: true; chave: Uint8Array<ArrayBuffer>; /** a version-1 PIN, to move to version 2 */ antigo: boolean }
  | { ok: false; msg: string; apagado?: boolean };

// Unreachable for now: no answer, a 404 (a service without the path), 429 or 5xx.
const inalcancavel = (e: unknown) => e instanceof ErroCelular && (e.rede || e.status === 404 || e.status === 429 || e.status >= 500);

/**
 * A new PIN wrapping the device key: version 2 when the service answers, else version 1. The
 * share is kept with its confirmation time unless biometrics are on.
 */
export async function definirPin(m: MeiosPin, pin: string, chave: Uint8Array<ArrayBuffer>, bioLigada: boolean, it = PIN_ITERACOES): Promise<RegistroPin> {
  const p = await prepararV2(pin, it);
  let resp: { s: string; pid: string };
  try {
    resp = await m.api<{ s: string; pid: string }>("POST", "/api/celular/pin", { auth: p.auth }, {}, false, ESPERA_PIN_MS);
  } catch (e) {
    if (!inalcancavel(e)) throw e;
    const v1 = await embrulharV1(pin, chave, it);
    await m.loja.gravar("pin", v1);
    await m.loja.apagar(["pinS"]);
    return v1;
  }
  const v2 = await embrulharV2(p, resp.s, resp.pid, chave);
  await m.loja.gravar("pin", v2);
  await guardarParte(m, resp.s, bioLigada);
  return v2;
}

async function guardarParte(m: MeiosPin, s: string, bioLigada: boolean): Promise<void> {
  if (bioLigada) {
    await m.loja.apagar(["pinS"]);
  } else {
    await m.loja.gravar("pinS", { s });
  }
  await m.loja.gravar("meta", { ...(await lerMeta(m.loja)), conf: m.agora() });
}

/** Checks the PIN: with the service when it answers, else with the kept share (7 days). */
export async function conferirPin(m: MeiosPin, pin: string): Promise<Desbloqueio> {
  const reg = (await m.loja.ler("pin")) as RegistroPin | undefined;
  if (!reg) return { ok: false, msg: MSG_SEM_PIN };
  if (reg.v === 1) {
    const chave = await abrirV1(reg, pin);
    return chave ? { ok: true, chave, antigo: true } : { ok: false, msg: msgPinErrado() };
  }
  const bioLigada = (await m.loja.ler("bio")) !== undefined;
  const { chavePin, auth } = await derivarV2(pin, deBase64(reg.sal), reg.it);
  let s: string;
  try {
    s = (await m.api<{ s: string }>("POST", "/api/celular/pin/abrir", { pid: reg.pid, auth: paraBase64(auth) }, {}, false, ESPERA_PIN_MS)).s;
  } catch (e) {
    if (!(e instanceof ErroCelular)) throw e;
    if (e.status === 410) {
      await apagarTudo(m.loja);
      return { ok: false, msg: e.motivo === "tirado" ? MSG_TIRADO : MSG_DEZ_ERRADOS, apagado: true };
    }
    if (e.status === 401 && e.corpo["errado"] === true) {
      const erros = typeof e.corpo["erros"] === "number" ? e.corpo["erros"] : undefined;
      return { ok: false, msg: msgPinErrado(erros) };
    }
    if (!inalcancavel(e)) return { ok: false, msg: e.message };
    // offline: the kept share, while it is fresh; never with biometrics on
    if (bioLigada) return { ok: false, msg: MSG_BIO_SO_COM_INTERNET };
    const guardada = (await m.loja.ler("pinS")) as { s?: string } | undefined;
    if (!guardada?.s || !parteValida((await lerMeta(m.loja)).conf, m.agora())) return { ok: false, msg: MSG_SETE_DIAS };
    const chave = await abrirV2(reg, chavePin, guardada.s);
    return chave ? { ok: true, chave, antigo: false } : { ok: false, msg: msgPinErrado() };
  }
  const chave = await abrirV2(reg, chavePin, s);
  if (!chave) return { ok: false, msg: MSG_CHAVE_NAO_ABRIU };
  await guardarParte(m, s, bioLigada);
  return { ok: true, chave, antigo: false };
}
