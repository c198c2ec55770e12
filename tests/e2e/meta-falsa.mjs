// Meta's Graph API stand-in (tests/fakes/meta_graph.cpp) over HTTPS with a CA made here, for the
// scenarios that send through the clinic's own WhatsApp number. `pedir` drives its test routes.
import { spawn, spawnSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { request } from "node:https";
import { createInterface } from "node:readline";
import { dirname, join, resolve } from "node:path";

import { BIN, aoLimpar, pastaNova } from "./apoio.mjs";

const META_BIN = resolve(process.env.TAVIK_META_BIN ?? join(dirname(BIN), "meta-graph-falso"));

export async function iniciarMeta({ token, numero, app = "555", segredo = "s3gredo-do-app", waba = "777" }) {
  const pasta = pastaNova("meta-e2e");
  const arq = (n) => join(pasta, n);
  writeFileSync(arq("srv.ext"), "subjectAltName=IP:127.0.0.1\n");
  const curva = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"];
  for (const passo of [
    ["req", "-x509", ...curva, "-keyout", arq("ca.key"), "-out", arq("ca.pem"), "-subj", "/CN=CA de teste da Meta falsa", "-days", "2"],
    ["req", ...curva, "-keyout", arq("srv.key"), "-out", arq("srv.csr"), "-subj", "/CN=127.0.0.1"],
    ["x509", "-req", "-in", arq("srv.csr"), "-CA", arq("ca.pem"), "-CAkey", arq("ca.key"), "-CAcreateserial", "-days", "2", "-extfile", arq("srv.ext"), "-out", arq("srv.pem")],
  ]) {
    const r = spawnSync("openssl", passo, { encoding: "utf8" });
    if (r.status !== 0) throw new Error(`openssl ${passo[0]}: ${r.stderr}`);
  }
  const args = ["--cert", arq("srv.pem"), "--chave", arq("srv.key"), "--token", token, "--app", app, "--segredo", segredo, "--waba", waba, "--numero", numero];
  const proc = spawn(META_BIN, args, { stdio: ["ignore", "pipe", "ignore"] });
  aoLimpar(async () => proc.kill("SIGKILL"));
  const linha = await new Promise((pronto, falhou) => {
    createInterface({ input: proc.stdout }).once("line", pronto);
    proc.once("error", falhou);
    proc.once("exit", () => falhou(new Error(`meta-graph-falso não iniciou (${META_BIN})`)));
  });
  // "meta-graph-falso ouvindo em https://127.0.0.1:<port>"
  const url = /(https:\/\/\S+?)\/?$/.exec(linha)[1];
  const ca = readFileSync(arq("ca.pem"));
  const pedir = (caminho, corpo) =>
    new Promise((pronto, falhou) => {
      const q = request(url + caminho, { method: corpo ? "POST" : "GET", ca, headers: { "content-type": "application/json" } }, (r) => {
        const partes = [];
        r.on("data", (p) => partes.push(p));
        r.on("end", () => {
          const texto = Buffer.concat(partes).toString("utf8");
          if (r.statusCode !== 200) falhou(new Error(`${caminho}: ${r.statusCode} ${texto}`));
          else pronto(JSON.parse(texto));
        });
      });
      q.on("error", falhou);
      q.end(corpo ? JSON.stringify(corpo) : undefined);
    });
  // the messages Meta took from the number, as sent
  const mensagens = async () => (await pedir(`/teste/pedidos?caminho=/v23.0/${numero}/messages`)).map((p) => JSON.parse(p.corpo));
  return { url, ca: arq("ca.pem"), proc, pedir, mensagens };
}
