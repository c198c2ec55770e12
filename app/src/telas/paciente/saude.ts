// The health alerts of a patient, shown on top of the chart and of the appointment.

import { ehObjeto } from "../../registros/json";
import type { Paciente } from "../../registros/tipos-paciente";
import { txt } from "../../registros/valores";

/** The health flags of the questionnaire, with the words the screens show. */
export const FLAGS_SAUDE = [
  ["hipertensao", "Hipertensão"],
  ["diabetes", "Diabetes"],
  ["cardiopatia", "Cardiopatia"],
  ["anticoag", "Usa anticoagulante"],
  ["gestante", "Gestante"],
  ["bisfosfonato", "Usa bisfosfonato"],
  ["imuno", "Imunossupressão"],
  ["fumante", "Fumante"],
] as const;

/** The patient's answers to the questionnaire; none yet gives an empty one. */
export const anamneseDe = (p: Paciente): Record<string, unknown> => (ehObjeto(p.anamnese) ? p.anamnese : {});

/** "Alergia: dipirona" and the flags that are on, in the questionnaire's order. */
export function alertasDeSaude(p: Paciente): string[] {
  const a = anamneseDe(p);
  const alergia = txt(a.alergias).trim();
  const r = alergia && !/^(nao|não|nega|nenhuma?)\b/i.test(alergia) ? [`Alergia: ${alergia}`] : [];
  for (const [k, rotulo] of FLAGS_SAUDE) if (a[k] === true) r.push(rotulo);
  return r;
}
