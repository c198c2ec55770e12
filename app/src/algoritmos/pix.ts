// "Pix copia e cola": the Central Bank's BR Code in the EMV merchant-presented format.
import { cnpjValido, cpfValido, semAcentos, soDigitos } from "./documentos-br";

export interface DadosPix {
  chave: string;
  nome: string;
  cidade: string;
  valor?: number;
  descricao?: string;
  txid?: string;
}

export const PIX_MENSAGEM =
  "Se preferir, pague por Pix (copie o código abaixo e cole no app do banco, em Pix copia e cola):";

const campo = (id: string, valor: string): string => id + String(valor.length).padStart(2, "0") + valor;

/** Names, cities and descriptions: no accents, only letters, digits, blanks and . , - / */
function textoPix(s: string, max: number): string {
  return semAcentos(s)
    .replace(/[^A-Za-z0-9 .,\-/]/g, "")
    .replace(/\s+/g, " ")
    .trim()
    .slice(0, max)
    .trim();
}

/** The key as the Pix directory knows it, or null when it is none of the key kinds. */
export function pixChave(texto: string): string | null {
  const t = texto.trim();
  if (/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i.test(t)) return t.toLowerCase();
  if (t.includes("@")) return t.length <= 77 && /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(t) ? t.toLowerCase() : null;
  const compacto = t.replace(/[\s.\-/()]/g, "").toUpperCase();
  if (/[A-Z]/.test(compacto)) return cnpjValido(compacto) ? compacto : null;
  if (!/^\+?[\d\s.\-/()]+$/.test(t)) return null;
  const d = soDigitos(t);
  if (d.length === 11 && cpfValido(d)) return d;
  if (d.length === 14 && cnpjValido(d)) return d;
  // a number written as a CPF (000.000.000-00) is a mistyped CPF, not a phone
  if (/^\d{3}\.\d{3}\.\d{3}-\d{2}$/.test(t)) return null;
  const cel = d.length === 13 && d.startsWith("55") ? d.slice(2) : d;
  return cel.length === 11 && cel[2] === "9" ? "+55" + cel : null;
}

/** CRC-16/CCITT-FALSE (polynomial 0x1021, initial 0xFFFF) as four upper-case hex digits. */
export function crc16(texto: string): string {
  let crc = 0xffff;
  for (const byte of new TextEncoder().encode(texto)) {
    crc ^= byte << 8;
    for (let i = 0; i < 8; i++) crc = crc & 0x8000 ? ((crc << 1) ^ 0x1021) & 0xffff : (crc << 1) & 0xffff;
  }
  return crc.toString(16).toUpperCase().padStart(4, "0");
}

/** The "Pix copia e cola" text, or null when the key, name or city cannot make one. */
export function pixPayload(d: DadosPix): string | null {
  const chave = pixChave(d.chave);
  const nome = textoPix(d.nome, 25);
  const cidade = textoPix(d.cidade, 15);
  if (!chave || !nome || !cidade) return null;
  let conta = campo("00", "br.gov.bcb.pix") + campo("01", chave);
  const descricao = textoPix(d.descricao ?? "", 40);
  if (descricao && (conta + campo("02", descricao)).length <= 99) conta += campo("02", descricao);
  if (conta.length > 99) return null;
  const valor = Math.round((d.valor ?? 0) * 100) / 100;
  const txid = d.txid && /^[A-Za-z0-9]{1,25}$/.test(d.txid) ? d.txid : "***";
  const corpo =
    campo("00", "01") +
    campo("26", conta) +
    campo("52", "0000") +
    campo("53", "986") +
    (valor > 0 ? campo("54", valor.toFixed(2)) : "") +
    campo("58", "BR") +
    campo("59", nome) +
    campo("60", cidade) +
    campo("62", campo("05", txid)) +
    "6304";
  return corpo + crc16(corpo);
}

/** 32-bit FNV-1a over the UTF-8 bytes. */
function fnv1a(texto: string): number {
  let h = 0x811c9dc5;
  for (const b of new TextEncoder().encode(texto)) h = Math.imul(h ^ b, 0x01000193) >>> 0;
  return h;
}

/** The transaction id of a charge: "TAVIK" and the charge id's hash in base 36. */
export function pixTxid(idCobranca: string): string {
  return "TAVIK" + fnv1a(idCobranca).toString(36).toUpperCase().padStart(7, "0");
}
