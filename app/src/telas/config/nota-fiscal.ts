// Settings section "Nota fiscal": the clinic's NFS-e settings kept by the program, the invoice
// description's template, the A1 certificate file or a certificate of the token, the connection
// test and whether invoices are ready to go.

import { html, nothing } from "lit-html";

import { ehObjeto, type Obj } from "../../registros/json";
import { paraBase64 } from "../../registros/base64";
import type { Perfil } from "../../registros/tipos-config";
import { txt } from "../../registros/valores";
import { perfilDe } from "../clinica";
import { avisoDePin, pedirComPin, servicoNFSe, statusNFSe } from "../nfse/servico";
import { TPL_PADRAO } from "../nfse/notas";
import { linhaDeErro } from "../partes";
import type { Ctx, SecaoConfig } from "../tela";
import { salvarPerfil } from "./clinica";

const vista: {
  cfg: Obj | undefined;
  lendo: boolean;
  erro: string;
  ok: string;
  ocupado: boolean;
  teste: { ok: boolean; mensagem: string } | undefined;
  certs: Obj | undefined;
} = { cfg: undefined, lendo: false, erro: "", ok: "", ocupado: false, teste: undefined, certs: undefined };

const TEXTOS: [string, string, string][] = [
  ["cnpj", "CNPJ (ou CPF) de quem emite", "numeric"],
  ["im", "Inscrição municipal", "text"],
  ["fone", "Telefone", "tel"],
  ["email", "E-mail", "email"],
  ["municipio", "Código IBGE do município", "numeric"],
  ["servico", "Código do serviço (tributação nacional)", "numeric"],
  ["nbs", "Código NBS", "numeric"],
  ["servicoMun", "Código do serviço no município", "numeric"],
  ["serie", "Série da DPS", "numeric"],
];
const OPCOES_SIMPLES: [number, string][] = [
  [1, "Não optante"],
  [2, "MEI"],
  [3, "Optante (ME/EPP)"],
];
const APURACAO: [number, string][] = [
  [1, "Tributos pelo Simples Nacional"],
  [2, "ISS fora do Simples, federais pelo Simples"],
  [3, "Tributos fora do Simples"],
];

function lerConfig(ctx: Ctx): Promise<void> {
  const s = servicoNFSe(ctx);
  if (!s || vista.lendo) return Promise.resolve();
  vista.lendo = true;
  return s.pedir("/nfse/config").then(
    (j) => {
      vista.lendo = false;
      vista.cfg = j;
      ctx.desenhar();
    },
    (e: Error) => {
      vista.lendo = false;
      vista.cfg = { existe: false };
      vista.erro = e.message;
      ctx.desenhar();
    },
  );
}

/** One action against the program: its message or its error shown with the settings read again, then the report. */
function agir(ctx: Ctx, f: () => Promise<void>): void {
  if (vista.ocupado) return;
  Object.assign(vista, { ocupado: true, erro: "", ok: "" });
  ctx.desenhar();
  const erro = f().then(
    () => "",
    (e: Error) => e.message,
  );
  void erro
    .then(async (msg) => {
      await lerConfig(ctx);
      vista.erro = msg;
    })
    .finally(() => {
      vista.ocupado = false;
      statusNFSe(ctx, true);
      ctx.desenhar();
    });
}

const numeroOuNulo = (v: FormDataEntryValue | null): number | null => {
  const t = String(v ?? "").trim().replace(",", ".");
  return t === "" || !Number.isFinite(Number(t)) ? null : Number(t);
};

function desenharStatus(ctx: Ctx) {
  const st = statusNFSe(ctx);
  if (!st) return html`<p class="discreto nfse-status">Conferindo a nota fiscal…</p>`;
  if (st.pronto !== true) {
    return html`<div class="nfse-status" data-pronto="nao">
      <p><strong>A nota fiscal ainda não está pronta.</strong></p>
      ${linhaDeErro(txt(st.mensagem) || (Array.isArray(st.avisos) ? st.avisos.map(txt).join(" ") : ""))}
      ${st.configurar === true ? html`<p class="discreto">Preencha os dados abaixo e instale o certificado.</p>` : nothing}
    </div>`;
  }
  const c = ehObjeto(st.certificado) ? st.certificado : {};
  const avisos = Array.isArray(st.avisos) ? st.avisos.map(txt).filter(Boolean) : [];
  return html`<div class="nfse-status" data-pronto="sim">
    <p><strong>Pronta para emitir</strong> em ${st.ambiente === "producao" ? "produção" : "homologação (teste)"}.</p>
    <p>Certificado de ${txt(c.titular)}${c.origem === "windows" ? " (no token)" : ""}, válido até ${txt(c.validoAte).slice(0, 10).split("-").reverse().join("/")}.</p>
    ${avisos.map((a) => html`<p class="aviso">${a}</p>`)}
  </div>`;
}

function desenharCerts() {
  const l = vista.certs;
  if (!l) return nothing;
  if (l.disponivel !== true) return linhaDeErro(txt(l.mensagem) || "Não consegui ver os certificados do token.");
  const certs = Array.isArray(l.certs) ? l.certs.filter(ehObjeto) : [];
  if (!certs.length) return html`<p class="discreto">Nenhum certificado no token ou cartão.</p>`;
  return html`<ul class="nfse-certs">
    ${certs.map((c) => {
      const avisos = Array.isArray(c.avisos) ? c.avisos.map(txt) : [];
      return html`<li data-sha1=${txt(c.sha1)}>
        <strong>${txt(c.titular)}</strong> <span>${txt(c.docTipo)} ${txt(c.documento)}</span>
        <span class="discreto">emitido por ${txt(c.emissor)}, válido até ${txt(c.validoAte).split("-").reverse().join("/")}</span>
        ${c.daClinica === false ? html`<p class="aviso">Não é o documento da clínica.</p>` : nothing}
        ${avisos.map((a) => html`<p class="aviso">${a}</p>`)}
        <button type="button" data-act="nf-usar-cert" data-sha1=${txt(c.sha1)} ?disabled=${vista.ocupado}>Usar este</button>
      </li>`;
    })}
  </ul>`;
}

function desenhar(ctx: Ctx) {
  if (!ctx.programa()) return html`<p class="discreto">A nota fiscal é emitida pelo programa do computador.</p>`;
  if (!vista.cfg) {
    void lerConfig(ctx);
    return html`<p class="discreto">Lendo a configuração…</p>`;
  }
  const c = vista.cfg;
  const perfil = perfilDe(ctx.db()!.config);
  const cert = ehObjeto(c.cert) ? c.cert : undefined;
  const valor = (k: string) => (c[k] === null || c[k] === undefined ? "" : String(c[k]));
  const opcao = c.opcao ?? 3,
    apuracao = c.apuracao ?? 1;
  return html`${desenharStatus(ctx)} ${avisoDePin(ctx)}
    <form class="formulario config-nf" data-form="nf-salvar" aria-label="Dados da nota fiscal" autocomplete="off">
      <label>Ambiente
        <select name="ambiente">
          <option value="homologacao" ?selected=${c.ambiente !== "producao"}>Homologação (teste, sem valor fiscal)</option>
          <option value="producao" ?selected=${c.ambiente === "producao"}>Produção (com valor fiscal)</option>
        </select>
      </label>
      <div class="campos">
        ${TEXTOS.map(([k, r, modo]) => html`<label>${r} <input name=${k} inputmode=${modo === "numeric" ? "numeric" : "text"} type=${modo === "email" ? "email" : "text"} .value=${valor(k)} /></label>`)}
        <label>Primeiro número da DPS <input name="numeroInicial" inputmode="numeric" .value=${c.numeroInicial ? String(c.numeroInicial) : ""} /></label>
      </div>
      <label>Perfil da assinatura
        <select name="assinatura">
          <option value="1.01-sha256" ?selected=${c.assinatura !== "1.00-sha1"}>1.01 (SHA-256)</option>
          <option value="1.00-sha1" ?selected=${c.assinatura === "1.00-sha1"}>1.00 (SHA-1)</option>
        </select>
      </label>
      <label>Simples Nacional
        <select name="opcao">${OPCOES_SIMPLES.map(([v, r]) => html`<option value=${v} ?selected=${opcao === v}>${r}</option>`)}</select>
      </label>
      <label>Apuração
        <select name="apuracao">${APURACAO.map(([v, r]) => html`<option value=${v} ?selected=${apuracao === v}>${r}</option>`)}</select>
      </label>
      <label>Percentual aproximado de tributos (%) <input name="percentual" inputmode="decimal" .value=${valor("percentual").replace(".", ",")} /></label>
      <div class="botoes"><button class="primario" type="submit" ?disabled=${vista.ocupado}>Salvar</button></div>
    </form>
    <form class="formulario" aria-label="Descrição das notas" autocomplete="off">
      <label>Descrição da nota (modelo)
        <textarea name="notaTpl" data-campo="nf-tpl" rows="2" placeholder=${TPL_PADRAO} .value=${txt(perfil.notaTpl)}></textarea>
      </label>
      <p class="discreto">{procedimentos}, {dentes} e {paciente} são trocados pelos do pagamento.</p>
    </form>
    <form class="formulario" data-form="nf-cert" aria-label="Certificado A1" autocomplete="off">
      <h3>Certificado</h3>
      ${cert
        ? html`<p class="nfse-cert">Em uso: <strong>${txt(cert.titular)}</strong>${cert.origem === "windows" ? " (token)" : " (arquivo A1)"}, válido até ${txt(cert.validoAte).split("-").reverse().join("/")}.</p>`
        : c.certErro
          ? linhaDeErro(txt(c.certErro))
          : html`<p class="discreto">Nenhum certificado instalado.</p>`}
      <label>Arquivo do certificado A1 (.pfx ou .p12) <input type="file" name="pfx" accept=".pfx,.p12,application/x-pkcs12" /></label>
      <label>Senha do certificado <input type="password" name="senha" autocomplete="off" /></label>
      <div class="botoes"><button type="submit" ?disabled=${vista.ocupado}>Instalar certificado</button></div>
      <div class="botoes"><button type="button" data-act="nf-certs" ?disabled=${vista.ocupado}>Ver certificados do token</button></div>
      ${desenharCerts()}
    </form>
    <div class="botoes"><button type="button" data-act="nf-testar" ?disabled=${vista.ocupado}>Testar conexão</button></div>
    ${vista.teste ? (vista.teste.ok ? html`<p class="ok nfse-teste" role="status">${vista.teste.mensagem}</p>` : linhaDeErro(vista.teste.mensagem)) : nothing}
    ${vista.ok ? html`<p class="ok" role="status">${vista.ok}</p>` : nothing} ${linhaDeErro(vista.erro)}`;
}

export const SECAO_NOTA_FISCAL: SecaoConfig = {
  id: "nf",
  desenhar,
  acoes: {
    "nf-testar": (_el, ctx) =>
      agir(ctx, async () => {
        const j = await pedirComPin(ctx, "/nfse/diagnostico", {});
        vista.teste = { ok: j.ok === true, mensagem: txt(j.mensagem) };
      }),
    "nf-certs": (_el, ctx) =>
      agir(ctx, async () => {
        vista.certs = await servicoNFSe(ctx)!.pedir("/nfse/certificados-windows");
      }),
    "nf-usar-cert": (el, ctx) =>
      agir(ctx, async () => {
        const j = await pedirComPin(ctx, "/nfse/certificado-windows", { sha1: el.dataset.sha1 ?? "" }, true);
        vista.certs = undefined;
        vista.ok = `Certificado escolhido: ${txt(j.titular)}.`;
      }),
  },
  formularios: {
    "nf-salvar": (f, ctx) => {
      const d = new FormData(f as HTMLFormElement);
      const corpo: Obj = { ambiente: String(d.get("ambiente") ?? "homologacao") };
      for (const [k] of TEXTOS) corpo[k] = String(d.get(k) ?? "").trim();
      corpo.assinatura = String(d.get("assinatura") ?? "1.01-sha256");
      corpo.percentual = numeroOuNulo(d.get("percentual"));
      corpo.opcao = numeroOuNulo(d.get("opcao")) ?? 3;
      corpo.apuracao = numeroOuNulo(d.get("apuracao")) ?? 1;
      corpo.numeroInicial = numeroOuNulo(d.get("numeroInicial"));
      agir(ctx, async () => {
        vista.cfg = await servicoNFSe(ctx)!.pedir("/nfse/config", corpo);
        vista.ok = "Configuração da nota fiscal salva.";
      });
    },
    "nf-cert": (f, ctx) => {
      const form = f as HTMLFormElement;
      const arquivo = form.querySelector<HTMLInputElement>('input[name="pfx"]')?.files?.[0];
      const senha = form.querySelector<HTMLInputElement>('input[name="senha"]');
      if (!arquivo) {
        vista.erro = "Escolha o arquivo do certificado A1.";
        return ctx.desenhar();
      }
      agir(ctx, async () => {
        const pfx = paraBase64(new Uint8Array(await arquivo.arrayBuffer()));
        const j = await servicoNFSe(ctx)!.pedir("/nfse/certificado", { pfx, senha: senha?.value ?? "" });
        // the password does not stay in the page
        if (senha) senha.value = "";
        vista.ok = `Certificado instalado: ${txt(j.titular)}.`;
      });
    },
  },
  campos: {
    "nf-tpl": (el, ctx) => {
      const perfil: Perfil = { ...perfilDe(ctx.db()!.config) };
      const v = (el as HTMLTextAreaElement).value;
      if (v.trim()) perfil.notaTpl = v;
      else delete perfil.notaTpl;
      salvarPerfil(ctx, perfil, true);
    },
  },
};
