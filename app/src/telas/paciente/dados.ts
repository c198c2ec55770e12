// Chart tab "Dados": who the patient is, how to reach them, the guardian and how they came.
// Every field is saved while the user types.

import { html, nothing } from "lit-html";

import { dataLocal } from "../../registros/relogio";
import type { Paciente } from "../../registros/tipos-paciente";
import { marcarAoSair, mensagemDoCampo } from "../campo-marcado";
import type { AbaPaciente, Ctx } from "../tela";
import { erroDoCampo } from "../validacao";
import { pacienteDe } from "./estado";
import { CAMPO_WHATSAPP, secaoWhatsApp } from "./dados-whatsapp";
import { ACOES_EXCLUIR, secaoExcluir } from "./excluir";

type Tipo = "text" | "tel" | "date" | "email" | "cpf";
type Campo = [nome: string, rotulo: string, tipo?: Tipo, dica?: string];

const GRUPOS: readonly { titulo: string; campos: readonly Campo[] }[] = [
  {
    titulo: "Identificação",
    campos: [["nome", "Nome completo"], ["nasc", "Data de nascimento", "date"], ["cpf", "CPF", "cpf"], ["prontuario", "Número do prontuário"]],
  },
  { titulo: "Contato", campos: [["tel", "Telefone (WhatsApp)", "tel", "(11) 98765-4321"], ["email", "E-mail", "email"]] },
  { titulo: "Endereço", campos: [["cep", "CEP"], ["endereco", "Endereço"], ["bairro", "Bairro"], ["cidadeP", "Cidade"]] },
  { titulo: "Convênio", campos: [["convenio", "Convênio", "text", "Em branco: particular"], ["carteirinha", "Carteirinha"]] },
  {
    titulo: "Responsável (menor de idade ou tutelado)",
    campos: [["respNome", "Nome do responsável"], ["respParent", "Parentesco"], ["respCpf", "CPF do responsável", "cpf"], ["respTel", "WhatsApp do responsável", "tel"]],
  },
  { titulo: "Contato de emergência", campos: [["emgNome", "Nome"], ["emgTel", "Telefone", "tel"]] },
  {
    titulo: "Como chegou",
    campos: [["indicacao", "Indicação", "text", "Ex.: Instagram, amigo, convênio"], ["encaminhado", "Encaminhado por (dentista)"], ["encTel", "Telefone de quem encaminhou", "tel"]],
  },
];

/** The values typed that were refused, by patient and field: shown with their message, never saved. */
const recusados = new Map<string, string>();

function campo(p: Paciente, [nome, rotulo, tipo = "text", dica]: Campo, hoje: string) {
  const guardado = typeof p[nome] === "string" ? (p[nome] as string) : "";
  const valor = recusados.get(`${p.id}|${nome}`) ?? guardado;
  const erro = erroDoCampo(nome, valor, hoje);
  const id = `pac-${nome}`;
  return html`<label>${rotulo}
    <input id=${id} name=${nome} data-campo="pac-campo" type=${tipo === "cpf" ? "text" : tipo} .value=${valor}
      inputmode=${tipo === "cpf" ? "numeric" : tipo === "tel" ? "tel" : nothing} placeholder=${dica ?? nothing}
      max=${nome === "nasc" ? hoje : nothing}
      aria-invalid=${erro ? "true" : "false"} aria-describedby="${id}-erro"
      ?required=${nome === "nome"} />
    ${mensagemDoCampo(id, erro)}
  </label>`;
}

function desenhar(ctx: Ctx, pid: string) {
  const p = ctx.db()!.patients[pid]!;
  const hoje = dataLocal(ctx.agora());
  return html`<form class="formulario ficha-dados" aria-label="Dados do paciente" autocomplete="off">
    ${GRUPOS.map(
      (g) => html`<fieldset>
        <legend>${g.titulo}</legend>
        <div class="campos">${g.campos.map((c) => campo(p, c, hoje))}</div>
      </fieldset>`,
    )}
    ${secaoWhatsApp(ctx, p)}
    <fieldset>
      <legend>Outros</legend>
      <div class="campos">
        <label>Sexo
          <select name="sexo" data-campo="pac-campo" .value=${p.sexo ?? ""}>
            <option value="">Não informado</option>
            <option value="Feminino" ?selected=${p.sexo === "Feminino"}>Feminino</option>
            <option value="Masculino" ?selected=${p.sexo === "Masculino"}>Masculino</option>
          </select>
        </label>
      </div>
      <label>Observações <textarea name="obs" data-campo="pac-campo" rows="3" .value=${typeof p.obs === "string" ? p.obs : ""}></textarea></label>
    </fieldset>
  </form>
  ${secaoExcluir(ctx, p)}`;
}

/** The patient with one field changed; an emptied date or text leaves the record. */
function comCampo(p: Paciente, nome: string, valor: string): Paciente {
  const r: Paciente = { ...p };
  if (nome === "nome") r.nome = valor.trim() ? valor : "Sem nome";
  else if (valor === "" && (nome === "nasc" || nome === "sexo")) delete r[nome];
  else r[nome] = valor;
  return r;
}

export const ABA_DADOS: AbaPaciente = {
  id: "dados",
  rotulo: "Dados",
  clinica: false,
  desenhar,
  acoes: ACOES_EXCLUIR,
  campos: {
    ...CAMPO_WHATSAPP,
    "pac-campo": (el, ctx) => {
      const p = pacienteDe(ctx, el);
      const campo = el as HTMLInputElement;
      if (!p) return;
      const chave = `${p.id}|${campo.name}`;
      const hoje = dataLocal(ctx.agora());
      // a wrong value stays in its field with its message until it is mended; the record keeps the last right one
      if (erroDoCampo(campo.name, campo.value, hoje)) recusados.set(chave, campo.value);
      else {
        recusados.delete(chave);
        ctx.salvarLogo("patients", comCampo(p, campo.name, campo.value));
      }
      marcarAoSair(campo, (v) => erroDoCampo(campo.name, v, hoje));
    },
  },
};
