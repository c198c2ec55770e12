import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";

import { describe, expect, it } from "vitest";

import { deBase64, paraBase64 } from "../registros/base64";
import { abrirV1, abrirV2, aleatorio, derivarV2, embrulharV1, embrulharV2, MSG_PIN_DIFERENTES, MSG_PIN_FACIL, MSG_PIN_TAMANHO, prepararV2, regraDoPin } from "./pin";

// few iterations keep the tests quick; the count travels in the record
const IT = 1000;

describe("regras do PIN", () => {
  it.each([
    ["12345", "12345", MSG_PIN_TAMANHO],
    ["1234567", "1234567", MSG_PIN_TAMANHO],
    ["12a456", "12a456", MSG_PIN_TAMANHO],
    ["", "", MSG_PIN_TAMANHO],
    ["777777", "777777", MSG_PIN_FACIL],
    ["123456", "123456", MSG_PIN_FACIL],
    ["567890", "567890", MSG_PIN_FACIL],
    ["890123", "890123", MSG_PIN_FACIL],
    ["654321", "654321", MSG_PIN_FACIL],
    ["098765", "098765", MSG_PIN_FACIL],
    ["474747", "474747", MSG_PIN_FACIL],
    ["384384", "384384", MSG_PIN_FACIL],
    ["123123", "123123", MSG_PIN_FACIL],
    ["112233", "112233", MSG_PIN_FACIL],
    ["159753", "159753", MSG_PIN_FACIL],
    ["385027", "385072", MSG_PIN_DIFERENTES],
    ["385027", "385027", null],
    ["901234", "901234", MSG_PIN_FACIL],
    ["109876", "109876", MSG_PIN_FACIL],
    ["902134", "902134", null],
    ["474748", "474748", null],
  ])("%s / %s", (pin, conf, msg) => {
    expect(regraDoPin(pin, conf)).toBe(msg);
  });
});

describe("versão 2", () => {
  const chave = aleatorio(32);
  const parte = paraBase64(aleatorio(32));

  it("abre com o PIN e a parte do serviço, e com nada menos", async () => {
    const p = await prepararV2("385027", IT);
    expect(deBase64(p.auth)).toHaveLength(32);
    const r = await embrulharV2(p, parte, "pid-1", chave);
    expect(r).toMatchObject({ v: 2, it: IT, pid: "pid-1" });
    const { chavePin, auth } = await derivarV2("385027", deBase64(r.sal), r.it);
    expect(paraBase64(auth)).toBe(p.auth);
    expect(await abrirV2(r, chavePin, parte)).toEqual(chave);
    // another PIN, another share, another pid: nothing opens
    const outro = await derivarV2("385028", deBase64(r.sal), r.it);
    expect(await abrirV2(r, outro.chavePin, parte)).toBeNull();
    expect(await abrirV2(r, chavePin, paraBase64(aleatorio(32)))).toBeNull();
    expect(await abrirV2({ ...r, pid: "pid-2" }, chavePin, parte)).toBeNull();
  });

  it("o autenticador não revela a chave do PIN", async () => {
    const p = await prepararV2("385027", IT);
    expect(paraBase64(p.chavePin)).not.toBe(p.auth);
  });

  // python3-cryptography recomputes the unwrap from the PIN, salt, pid and share: the format is
  // what the record says, not what this code agrees with itself
  it("python3 abre o embrulho com as mesmas peças", async () => {
    const python = existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    const p = await prepararV2("385027", IT);
    const r = await embrulharV2(p, parte, "pid-oráculo", chave);
    const script = `
import base64, json, sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
e = json.loads(sys.stdin.read())
r = e["r"]; sal = base64.b64decode(r["sal"])
b = PBKDF2HMAC(hashes.SHA256(), 64, sal + b"tavik-pin-sal-v2", r["it"]).derive(e["pin"].encode())
kek = HKDF(hashes.SHA256(), 32, sal, b"tavik-pin-kek-v2").derive(b[:32] + base64.b64decode(e["s"]))
k = AESGCM(kek).decrypt(base64.b64decode(r["iv"]), base64.b64decode(r["w"]), ("tavik-pin-v2|" + r["pid"]).encode())
print(json.dumps({"auth": base64.b64encode(b[32:]).decode(), "k": base64.b64encode(k).decode()}))
`;
    const saida = JSON.parse(execFileSync(python, ["-c", script], { input: JSON.stringify({ r, pin: "385027", s: parte }) }).toString()) as { auth: string; k: string };
    expect(saida.auth).toBe(p.auth);
    expect(saida.k).toBe(paraBase64(chave));
  });
});

describe("versão 1", () => {
  it("abre só com o mesmo PIN", async () => {
    const chave = aleatorio(32);
    const r = await embrulharV1("385027", chave, IT);
    expect(r).toMatchObject({ v: 1, it: IT });
    expect(await abrirV1(r, "385027")).toEqual(chave);
    expect(await abrirV1(r, "385028")).toBeNull();
  });
});
