import { describe, expect, it } from "vitest";

import { SENHA_ATUAL_ERRADA, SENHA_CURTA } from "../../algoritmos/senha-seguranca";
import { CHAVE_COPIAS } from "../../armazenamento";
import type { Seguranca } from "../../registros/tipos-config";
import { json, montar } from "../../servidor/apoio-teste";
import type { Cliente } from "../../servidor/estado";
import type { Ctx } from "../tela";
import { trocarSenha, usarSenhaAqui } from "./copia";
import { comSenhaNova, senhaConfere } from "./copia-nuvem";

const ANTIGA = "uma frase antiga da clínica";
const NOVA = "outra frase nova do consultório";

/** The page around the section: the "seguranca" record, its saves and the program (none in the plain browser). */
function pagina(seg: Seguranca, c: Cliente | undefined) {
  const salvos: Seguranca[] = [];
  const avisos: string[] = [];
  const ctx = {
    db: () => ({ config: { seguranca: salvos.at(-1) ?? seg } }),
    salvar: (_k: string, rec: Seguranca) => salvos.push(rec),
    avisar: (t: string) => avisos.push(t),
    programa: () => c,
  } as unknown as Ctx;
  return { ctx, salvos, avisos };
}

describe("creating and changing the security password", () => {
  it("creates it in the plain browser by the page's rules alone", async () => {
    const { ctx, salvos } = pagina({}, undefined);
    await expect(trocarSenha(ctx, { atual: "", nova: "curta", repete: "curta" })).rejects.toThrow(SENHA_CURTA);
    await expect(trocarSenha(ctx, { atual: "", nova: NOVA, repete: NOVA + " " })).rejects.toThrow("As duas senhas não são iguais.");
    expect(salvos).toEqual([]);
    await trocarSenha(ctx, { atual: "", nova: NOVA, repete: NOVA });
    expect(salvos).toHaveLength(1);
    expect(await senhaConfere(salvos[0]!, NOVA)).toBe(true);
  });

  it("on the desktop refuses what the program refuses (the account's password), saving nothing", async () => {
    const m = montar();
    const recusa = "A senha de segurança não pode ser a mesma senha da conta do Tavik";
    m.prog.ao("POST /copias/senha-nova/conferir", (p) => json({ erro: (p.corpo as { senha: string }).senha === NOVA ? recusa : "" }));
    const { ctx, salvos } = pagina({}, m.c);
    await expect(trocarSenha(ctx, { atual: "", nova: NOVA, repete: NOVA })).rejects.toThrow(recusa);
    expect(salvos).toEqual([]);
    // a new password makes no key-file change: there is none to change yet
    await trocarSenha(ctx, { atual: "", nova: ANTIGA, repete: ANTIGA });
    expect(m.prog.feitos("POST /copias/nuvem/senha")).toEqual([]);
    expect(salvos).toHaveLength(1);
  });

  it("changes an existing one in the cloud key file first; a refusal there leaves the record as it was", async () => {
    const antes = await comSenhaNova({ acessos: {} }, ANTIGA);
    const m = montar();
    m.prog.ao("POST /copias/senha-nova/conferir", () => json({ erro: "" }));
    let resposta = json({ erro: "Só o titular da conta troca a senha de segurança da clínica.", codigo: "so-titular" }, 403);
    m.prog.ao("POST /copias/nuvem/senha", () => resposta);
    const { ctx, salvos } = pagina(antes, m.c);

    await expect(trocarSenha(ctx, { atual: "não é esta", nova: NOVA, repete: NOVA })).rejects.toThrow(SENHA_ATUAL_ERRADA);
    expect(m.prog.pedidos).toEqual([]);

    await expect(trocarSenha(ctx, { atual: ANTIGA, nova: NOVA, repete: NOVA })).rejects.toThrow("Só o titular da conta troca a senha de segurança da clínica.");
    expect(salvos).toEqual([]);

    resposta = json({ ok: true });
    await trocarSenha(ctx, { atual: ANTIGA, nova: NOVA, repete: NOVA });
    expect(m.prog.feitos("POST /copias/nuvem/senha").map((p) => p.corpo)).toEqual([{ senha: NOVA, atual: ANTIGA }, { senha: NOVA, atual: ANTIGA }]);
    const depois = salvos[0]!;
    expect(depois.acessos).toEqual({});
    expect(await senhaConfere(depois, NOVA)).toBe(true);
    expect(await senhaConfere(depois, ANTIGA)).toBe(false);
    // this computer's backup key now belongs to the new salt
    expect(depois.copia?.s).not.toBe(antes.copia?.s);
    expect(JSON.parse(m.local.getItem(CHAVE_COPIAS) ?? "null")).toEqual(depois.copia);
    expect(m.cofre.chave).toBeInstanceOf(CryptoKey);
  });
});

describe("the security password typed on another computer", () => {
  it("keeps the backup key here only for the clinic's password", async () => {
    const seg = await comSenhaNova({}, ANTIGA);
    const m = montar();
    const { ctx, salvos } = pagina(seg, m.c);
    await expect(usarSenhaAqui(ctx, NOVA)).rejects.toThrow("A senha de segurança não confere.");
    expect([m.cofre.chave, m.local.getItem(CHAVE_COPIAS)]).toEqual([undefined, null]);
    await usarSenhaAqui(ctx, ANTIGA);
    expect(JSON.parse(m.local.getItem(CHAVE_COPIAS) ?? "null")).toEqual(seg.copia);
    expect(m.cofre.chave).toBeInstanceOf(CryptoKey);
    // the record itself is not touched
    expect(salvos).toEqual([]);
    expect(m.prog.pedidos).toEqual([]);
  });
});
