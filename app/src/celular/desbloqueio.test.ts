import { describe, expect, it } from "vitest";

import { ErroCelular, MSG_SEM_INTERNET, type CelApi } from "./api";
import { lojaNaMemoria } from "./apoio-teste";
import { conferirPin, definirPin, MSG_BIO_SO_COM_INTERNET, MSG_CHAVE_NAO_ABRIU, MSG_DEZ_ERRADOS, MSG_SETE_DIAS, MSG_TIRADO, msgPinErrado, type MeiosPin } from "./desbloqueio";
import { aleatorio } from "./pin";
import { DIA } from "./prazos";
import { paraBase64 } from "../registros/base64";

const IT = 1000;

// The service's side as tavik-nuvem keeps it: one pid, the authenticator, the share, the count.
function servico() {
  const s = { no: true, pid: "", auth: "", parte: paraBase64(aleatorio(32)), erros: 0, apagado: false, tirado: false, status: 0 };
  const api: CelApi = async <T,>(metodo: string, caminho: string, corpo?: unknown) => {
    if (!s.no) throw new ErroCelular(MSG_SEM_INTERNET, true);
    if (s.status) throw new ErroCelular(`recusa ${s.status}`, false, s.status);
    const c = corpo as { auth: string; pid?: string };
    if (metodo === "POST" && caminho === "/api/celular/pin") {
      s.pid = "pid-" + paraBase64(aleatorio(6));
      s.auth = c.auth;
      s.erros = 0;
      return { s: s.parte, pid: s.pid } as T;
    }
    if (caminho === "/api/celular/pin/abrir") {
      if (s.apagado) throw new ErroCelular("apagado", false, 410, s.tirado ? "tirado" : "pins");
      if (c.pid !== s.pid) throw new ErroCelular("Este PIN não está no serviço do Tavik.", false, 404);
      if (c.auth === s.auth) {
        s.erros = 0;
        return { s: s.parte } as T;
      }
      if (++s.erros >= 10) {
        s.apagado = true;
        throw new ErroCelular("apagado", false, 410, "pins");
      }
      throw new ErroCelular("PIN errado.", false, 401, undefined, undefined, { errado: true, erros: s.erros });
    }
    throw new Error("caminho inesperado " + caminho);
  };
  return { s, api };
}

function montar() {
  const srv = servico();
  const loja = lojaNaMemoria();
  const relogio = { agora: Date.UTC(2026, 5, 15, 12) };
  const m: MeiosPin = { api: srv.api, loja, agora: () => relogio.agora };
  return { srv, loja, relogio, m, chave: aleatorio(32) };
}

describe("PIN versão 2", () => {
  it("com o serviço: abre, conta os erros e guarda a parte com a hora", async () => {
    const { srv, loja, m, chave, relogio } = montar();
    const reg = await definirPin(m, "385027", chave, false, IT);
    expect(reg.v).toBe(2);
    expect(loja.mapa.get("pinS")).toEqual({ s: srv.s.parte });
    expect(loja.mapa.get("meta")).toEqual({ conf: relogio.agora });
    expect(await conferirPin(m, "385027")).toEqual({ ok: true, chave, antigo: false });
    expect(await conferirPin(m, "385028")).toEqual({ ok: false, msg: msgPinErrado(1) });
    expect(msgPinErrado(9)).toBe("PIN errado. Mais 1 erro e o Tavik apaga os dados deste celular.");
  });

  it("sem internet abre com a parte confirmada há 6 dias, não com a de 8", async () => {
    const { srv, m, chave, relogio } = montar();
    await definirPin(m, "385027", chave, false, IT);
    srv.s.no = false;
    relogio.agora += 6 * DIA;
    expect(await conferirPin(m, "385027")).toEqual({ ok: true, chave, antigo: false });
    expect((await conferirPin(m, "385028")).ok).toBe(false);
    relogio.agora += 2 * DIA;
    expect(await conferirPin(m, "385027")).toEqual({ ok: false, msg: MSG_SETE_DIAS });
    // online again: confirmed, the count of days starts over
    srv.s.no = true;
    expect((await conferirPin(m, "385027")).ok).toBe(true);
    srv.s.no = false;
    expect((await conferirPin(m, "385027")).ok).toBe(true);
  });

  it("o décimo PIN errado apaga o celular pela palavra do serviço, o nono não", async () => {
    const { loja, m, chave } = montar();
    await definirPin(m, "385027", chave, false, IT);
    await loja.gravar("dados", { k: 2, iv: "x", ct: "y" });
    for (let i = 1; i <= 9; i++) expect(await conferirPin(m, "000111")).toEqual({ ok: false, msg: msgPinErrado(i) });
    expect(loja.mapa.has("dados")).toBe(true);
    expect(await conferirPin(m, "000111")).toEqual({ ok: false, msg: MSG_DEZ_ERRADOS, apagado: true });
    expect([...loja.mapa.keys()]).toEqual([]);
  });

  it("um celular tirado em Aparelhos é apagado com o texto da saída", async () => {
    const { srv, loja, m, chave } = montar();
    await definirPin(m, "385027", chave, false, IT);
    srv.s.apagado = srv.s.tirado = true;
    expect(await conferirPin(m, "385027")).toEqual({ ok: false, msg: MSG_TIRADO, apagado: true });
    expect([...loja.mapa.keys()]).toEqual([]);
  });

  it("com a biometria ligada o PIN só abre com o serviço e a parte não fica guardada", async () => {
    const { srv, loja, m, chave } = montar();
    await loja.gravar("bio", { v: 1 });
    await loja.gravar("pinS", { s: "antiga" });
    await definirPin(m, "385027", chave, true, IT);
    expect(loja.mapa.has("pinS")).toBe(false);
    expect((await conferirPin(m, "385027")).ok).toBe(true);
    srv.s.no = false;
    expect(await conferirPin(m, "385027")).toEqual({ ok: false, msg: MSG_BIO_SO_COM_INTERNET });
  });

  it.each([
    [403, "recusa 403"],
    [400, "recusa 400"],
  ])("outra recusa %i mostra o erro do serviço", async (status, msg) => {
    const { srv, m, chave } = montar();
    await definirPin(m, "385027", chave, false, IT);
    srv.s.status = status;
    expect(await conferirPin(m, "385027")).toEqual({ ok: false, msg });
  });

  it("um 404 ou 503 conta como serviço fora do ar: vale a parte guardada", async () => {
    for (const status of [404, 503]) {
      const { srv, m, chave } = montar();
      await definirPin(m, "385027", chave, false, IT);
      srv.s.status = status;
      expect((await conferirPin(m, "385027")).ok).toBe(true);
    }
  });

  it("a parte conferida que não abre a chave pede Esqueci o PIN", async () => {
    const { srv, m, chave } = montar();
    await definirPin(m, "385027", chave, false, IT);
    srv.s.parte = paraBase64(aleatorio(32));
    expect(await conferirPin(m, "385027")).toEqual({ ok: false, msg: MSG_CHAVE_NAO_ABRIU });
  });
});

describe("PIN versão 1", () => {
  it("só sem o serviço, e passa à versão 2 na próxima conferência com ele", async () => {
    const { srv, loja, m, chave } = montar();
    srv.s.no = false;
    expect((await definirPin(m, "385027", chave, false, IT)).v).toBe(1);
    expect(loja.mapa.has("pinS")).toBe(false);
    const d = await conferirPin(m, "385027");
    expect(d).toEqual({ ok: true, chave, antigo: true });
    expect(await conferirPin(m, "385028")).toEqual({ ok: false, msg: msgPinErrado() });
    // still offline: stays version 1
    expect((await definirPin(m, "385027", chave, false, IT)).v).toBe(1);
    srv.s.no = true;
    expect((await definirPin(m, "385027", chave, false, IT)).v).toBe(2);
    expect(await conferirPin(m, "385027")).toEqual({ ok: true, chave, antigo: false });
  });
});
