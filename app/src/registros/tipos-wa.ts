// The WhatsApp message log, written by the program; the page reads it.

export interface MensagemWa {
  [campo: string]: unknown;
  id: string;
  tel?: string;
  em?: string;
  dir?: "in" | "out";
  tipo?: string;
  pid?: string;
  appt?: string;
  st?: string;
  texto?: string;
  payload?: string;
}
