// Clock marks, as the desktop makes them: 13 digits of milliseconds of the corrected clock (this
// device's clock plus the measured offset from the service's), 6 digits of a counter, the id of
// the device; a mark derived without the clock ends in one "+". Marks compare as plain bytes.
import { cmp } from "./json";

const contadorMaximo = 999999;
const umDiaMs = 86400000;
// marks this far on would no longer fit 13 digits after a few more steps
const milisLimite = 9999999999000;

export interface EstadoRelogio {
  relMs: number;
  relC: number;
  desvio: number;
  desvioEm: string;
}

function inteiro(s: string): number | undefined {
  return /^[+-]?[0-9]+$/.test(s) ? Number(s) : undefined;
}

function campos(marca: string): [number, number] | undefined {
  if (marca.length < 19) return undefined;
  const a = inteiro(marca.slice(0, 13)), n = inteiro(marca.slice(13, 19));
  return a === undefined || n === undefined ? undefined : [a, n];
}

const formatar = (ms: number, c: number, computador: string) =>
  String(ms).padStart(13, "0") + String(c).padStart(6, "0") + computador;

export class Relogio {
  constructor(
    readonly estado: EstadoRelogio,
    readonly agora: () => number = Date.now,
  ) {}

  private alcancar(a: number, n: number): void {
    const e = this.estado;
    if (a > e.relMs || (a === e.relMs && n > e.relC)) {
      e.relMs = a;
      e.relC = n;
    }
  }

  marca(computador: string): string {
    const e = this.estado;
    const c = this.agora() + e.desvio;
    if (e.relMs < c) {
      e.relMs = c;
      e.relC = 0;
    } else if (e.relC < contadorMaximo) e.relC++;
    else {
      e.relMs++;
      e.relC = 0;
    }
    return formatar(e.relMs, e.relC, computador);
  }

  marcaDepois(computador: string, depois: string): string {
    const m = this.marca(computador);
    if (cmp(m, depois) > 0 || depois.length < 19) return m;
    const c = campos(depois);
    if (!c || c[0] < 0 || c[1] < 0 || c[0] >= milisLimite) return m;
    this.alcancar(c[0], c[1]);
    return this.marca(computador);
  }

  ver(marca: string): void {
    const c = campos(marca);
    // a device whose clock runs a day or more ahead must not drag everyone's marks along
    if (!c || c[0] > this.agora() + this.estado.desvio + umDiaMs) return;
    this.alcancar(c[0], c[1]);
  }

  // The offset from the service's time in a reply ("agora"), with the local times just before
  // the request and just after the reply.
  medir(servicoMs: number, enviadoEm: number, recebidoEm: number): void {
    if (servicoMs <= 0 || recebidoEm - enviadoEm > 10000) return;
    let o = servicoMs - Math.trunc((enviadoEm + recebidoEm) / 2);
    if (o >= -1999 && o <= 1999) o = 0;
    this.estado.desvio = o;
    this.estado.desvioEm = horaLocal(this.agora());
  }
}

export function marcaSeguinte(marca: string): string {
  const c = campos(marca);
  if (!c) return marca + "+";
  const [ms, n] = c[1] >= contadorMaximo ? [c[0] + 1, 0] : [c[0], c[1] + 1];
  return formatar(ms, n, computadorDaMarca(marca) + "+");
}

export function computadorDaMarca(marca: string): string {
  return marca.length <= 19 ? "" : marca.slice(19).replace(/\+*$/, "");
}

// RFC 3339 in the local time zone, "Z" for UTC.
export function horaLocal(ms: number): string {
  const d = new Date(ms);
  const p = (n: number, w = 2) => String(n).padStart(w, "0");
  const off = -d.getTimezoneOffset();
  const zona = off === 0 ? "Z" : (off > 0 ? "+" : "-") + p(Math.trunc(Math.abs(off) / 60)) + ":" + p(Math.abs(off) % 60);
  return `${p(d.getFullYear(), 4)}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}${zona}`;
}

export function marcaHora(marca: string): string {
  if (marca.length < 13 || !/^[0-9]{13}/.test(marca)) return "";
  return horaLocal(Number(marca.slice(0, 13)));
}
