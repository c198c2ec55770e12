// The gov.br signer's stand-in (tests/fakes/govbr) for the end-to-end tests: what it signs with
// is made here (a gov.br-shaped chain with root "O=Gov-Br" and two intermediates, a citizen of
// level prata whose RSA key sits in an NSS database made by certutil and pk12util), and it
// serves HTTPS with a certificate of a test CA. The browser reaches it through the test, which
// trusts that CA; the browser keeps its own trust.
import { spawn, spawnSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { request } from "node:https";
import { createInterface } from "node:readline";
import { dirname, join, resolve } from "node:path";

import { BIN, pastaNova } from "./apoio.mjs";

const FALSO_GOVBR_BIN = resolve(process.env.TAVIK_FALSO_GOVBR_BIN ?? join(dirname(BIN), "falso-govbr"));

function rodar(programa, args) {
  const r = spawnSync(programa, args, { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`${programa} ${args[0]}: ${r.stderr}`);
}

export async function iniciarFalsoGovbr() {
  const pasta = pastaNova("govbr-falso-e2e");
  const arq = (n) => join(pasta, n);
  writeFileSync(
    arq("ext.cnf"),
    "[ac]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n[folha]\nbasicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n[srv]\nsubjectAltName=IP:127.0.0.1\n",
  );
  const ec = (nome) => ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", arq(`${nome}.key`)];
  const raiz = (nome, subj) => rodar("openssl", ["req", "-x509", ...ec(nome), "-out", arq(`${nome}.pem`), "-days", "2", "-subj", subj]);
  const emitir = (nome, subj, secao, ca) => {
    const chave = secao === "folha" ? ["-newkey", "rsa:2048", "-nodes", "-keyout", arq(`${nome}.key`)] : ec(nome);
    rodar("openssl", ["req", "-new", ...chave, "-subj", subj, "-out", arq(`${nome}.csr`)]);
    rodar("openssl", ["x509", "-req", "-in", arq(`${nome}.csr`), "-CA", arq(`${ca}.pem`), "-CAkey", arq(`${ca}.key`), "-CAcreateserial", "-days", "2", "-extfile", arq("ext.cnf"), "-extensions", secao, "-out", arq(`${nome}.pem`)]);
  };
  raiz("tls", "/CN=CA de teste do gov.br falso");
  emitir("srv", "/CN=127.0.0.1", "srv", "tls");
  raiz("raiz", "/C=BR/O=Gov-Br/OU=Instituto Nacional de Tecnologia da Informacao - ITI/CN=Raiz gov.br E2E");
  emitir("inter1", "/C=BR/O=Gov-Br/CN=AC Intermediaria E2E", "ac", "raiz");
  emitir("inter2", "/C=BR/O=Gov-Br/CN=AC Final E2E", "ac", "inter1");
  emitir("22222222222", "/C=BR/O=Gov-Br/CN=MARIA DA SILVA:22222222222", "folha", "inter2");
  writeFileSync(arq("cadeia.pem"), readFileSync(arq("inter2.pem"), "utf8") + readFileSync(arq("inter1.pem"), "utf8"));
  mkdirSync(arq("nss"));
  rodar("certutil", ["-N", "-d", `sql:${arq("nss")}`, "--empty-password"]);
  rodar("openssl", ["pkcs12", "-export", "-in", arq("22222222222.pem"), "-inkey", arq("22222222222.key"), "-certfile", arq("cadeia.pem"), "-name", "22222222222", "-passout", "pass:p", "-out", arq("c.p12")]);
  rodar("pk12util", ["-i", arq("c.p12"), "-d", `sql:${arq("nss")}`, "-W", "p"]);

  const proc = spawn(FALSO_GOVBR_BIN, ["--cert", arq("srv.pem"), "--chave", arq("srv.key"), "--pasta", pasta], { stdio: ["ignore", "pipe", "ignore"] });
  const linha = await new Promise((pronto, falhou) => {
    createInterface({ input: proc.stdout }).once("line", pronto);
    proc.once("error", falhou);
    proc.once("exit", () => falhou(new Error(`falso-govbr não iniciou (${FALSO_GOVBR_BIN})`)));
  });
  // "falso-govbr ouvindo em https://127.0.0.1:<port>/"
  const url = /(https:\/\/[^\s]+?)\/?$/.exec(linha)[1];
  const ca = readFileSync(arq("tls.pem"));
  const pedir = (alvo, metodo, headers, corpo) =>
    new Promise((pronto, falhou) => {
      const q = request(alvo, { method: metodo, ca, headers }, (r) => {
        const partes = [];
        r.on("data", (p) => partes.push(p));
        r.on("end", () => pronto({ status: r.statusCode, headers: r.headers, corpo: Buffer.concat(partes) }));
      });
      q.on("error", falhou);
      q.end(corpo ?? undefined);
    });
  return {
    url,
    raiz: arq("raiz.pem"),
    parar: () => proc.kill("SIGTERM"),
    /** Every request of the page to the stand-in goes through the test, with its method, headers and body. */
    async servirNa(pagina) {
      await pagina.route(`${url}/**`, async (rota) => {
        const q = rota.request();
        const headers = { ...(await q.allHeaders()) };
        for (const k of Object.keys(headers)) if (k.startsWith(":")) delete headers[k];
        const r = await pedir(q.url(), q.method(), headers, q.postDataBuffer());
        // a redirect fulfilled here would be followed by the browser outside the route, where the
        // test CA is not trusted: the page follows it instead
        if (r.status >= 300 && r.status < 400 && r.headers.location) {
          const destino = JSON.stringify(new URL(r.headers.location, q.url()).href).replace(/</g, "\\u003c");
          return rota.fulfill({ status: 200, contentType: "text/html", body: `<script>location.replace(${destino})</script>` });
        }
        const h = Object.fromEntries(Object.entries(r.headers).map(([k, v]) => [k, Array.isArray(v) ? v.join(", ") : String(v)]));
        await rota.fulfill({ status: r.status, headers: h, body: r.corpo });
      });
    },
  };
}
