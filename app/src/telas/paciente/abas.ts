// The tabs of the patient chart, apart from the screen list so that the chart can draw them
// without importing every screen.

import { ABA_DOCUMENTOS } from "../documentos/aba";
import { ABA_ANAMNESE } from "./anamnese";
import { ABA_DADOS } from "./dados";
import { ABA_LINHA } from "./linha";
import { ABA_ODONTOGRAMA } from "./odontograma";
import { ABA_PERIOGRAMA } from "./periograma";
import { ABA_PLANO } from "./plano";
import { ABA_MIDIAS } from "../midias/aba";
import { ABA_RADIOGRAFIAS } from "../radiografias/aba";
import { ABA_TOMOGRAFIA } from "../tomografia/aba";
import type { AbaPaciente } from "../tela";

/** In the order the chart shows them. */
export const ABAS_PACIENTE: readonly AbaPaciente[] = [
  ABA_DADOS,
  ABA_ANAMNESE,
  ABA_ODONTOGRAMA,
  ABA_PLANO,
  ABA_DOCUMENTOS,
  ABA_RADIOGRAFIAS,
  ABA_TOMOGRAFIA,
  ABA_PERIOGRAMA,
  ABA_MIDIAS,
  ABA_LINHA,
];
