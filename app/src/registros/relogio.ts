// Time texts of the records. Every function takes the instant in
// milliseconds, so callers (and tests) decide what "now" is.

const d2 = (n: number): string => String(n).padStart(2, "0");

/** Local date YYYY-MM-DD. */
export function dataLocal(ms: number): string {
  const d = new Date(ms);
  return `${d.getFullYear()}-${d2(d.getMonth() + 1)}-${d2(d.getDate())}`;
}

/** Local date-time YYYY-MM-DDTHH:MM, the form of audit and access entries. */
export function regAgora(ms: number): string {
  const d = new Date(ms);
  return `${dataLocal(ms)}T${d2(d.getHours())}:${d2(d.getMinutes())}`;
}

/** UTC YYYY-MM-DDTHH:MM:SS without zone, the form of "gerado_em". */
export function utcSemZona(ms: number): string {
  return new Date(ms).toISOString().slice(0, 19);
}

/** Milliseconds of a local date-time text (YYYY-MM-DDTHH:MM...), NaN when it is none. */
export function msDeRegAgora(t: unknown): number {
  const m = typeof t === "string" ? /^(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d)/.exec(t) : null;
  if (!m) return NaN;
  return new Date(+m[1]!, +m[2]! - 1, +m[3]!, +m[4]!, +m[5]!).getTime();
}

/** dd/mm of a YYYY-MM-DD date. */
export function ddmm(data: string): string {
  return `${data.slice(8, 10)}/${data.slice(5, 7)}`;
}

/** dd/mm/yyyy of a date text that begins with YYYY-MM-DD; other texts as they are. */
export function dataBr(data: string): string {
  return /^\d{4}-\d\d-\d\d/.test(data) ? `${ddmm(data)}/${data.slice(0, 4)}` : data;
}

/** Whole days from one YYYY-MM-DD date to another (negative when the second comes first). */
export function diasEntre(de: string, ate: string): number {
  const dia = (d: string) => Date.UTC(+d.slice(0, 4), +d.slice(5, 7) - 1, +d.slice(8, 10)) / 86_400_000;
  return Math.round(dia(ate) - dia(de));
}

/** The weekday (0 Sunday) of a YYYY-MM-DD date. */
export const diaDaSemana = (data: string): number => new Date(`${data}T12:00:00Z`).getUTCDay();

/** The YYYY-MM-DD date n days after (n < 0: before) the given one. */
export function somarDias(data: string, n: number): string {
  const d = new Date(`${data}T12:00:00Z`);
  d.setUTCDate(d.getUTCDate() + n);
  return d.toISOString().slice(0, 10);
}

/** Whole years between the birth date and the day; undefined without a birth date. */
export function idade(nasc: string | undefined, hoje: string): number | undefined {
  if (!nasc || !/^\d{4}-\d\d-\d\d$/.test(nasc)) return undefined;
  const [a, m, d] = nasc.split("-").map(Number) as [number, number, number];
  const [ha, hm, hd] = hoje.split("-").map(Number) as [number, number, number];
  const anos = ha - a - (hm < m || (hm === m && hd < d) ? 1 : 0);
  return anos >= 0 ? anos : undefined;
}
