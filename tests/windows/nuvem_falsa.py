#!/usr/bin/env python3
"""The vendor's service as the update test needs it: a sign-in, the announcement of the latest build
and its package. Everything else is 404. Usage: nuvem_falsa.py PORT_FILE ANNOUNCEMENT PACKAGE."""
import http.server
import json
import sys

arquivo_porta, anuncio, pacote = sys.argv[1:4]
TOKEN = "token-da-ana"


class Servico(http.server.BaseHTTPRequestHandler):
    def responder(self, codigo, corpo, tipo="application/json"):
        self.send_response(codigo)
        self.send_header("Content-Type", tipo)
        self.send_header("Content-Length", str(len(corpo)))
        self.end_headers()
        self.wfile.write(corpo)

    def do_POST(self):
        tamanho = int(self.headers.get("Content-Length", "0"))
        pedido = json.loads(self.rfile.read(tamanho) or b"{}")
        if self.path == "/api/conta/entrar" and pedido.get("senha") == "senha-da-ana":
            conta = {"id": "c1", "usuario": "ana", "nome": "Ana Lima", "email": "ana@exemplo.com", "cro": ""}
            return self.responder(200, json.dumps({"token": TOKEN, "conta": conta}).encode())
        self.responder(404, b"{}")

    def do_GET(self):
        caminho = self.path.split("?")[0]
        if caminho == "/api/versao":
            with open(anuncio, "rb") as f:
                return self.responder(200, f.read())
        if caminho == "/pacote.zip":
            # the package goes only to the signed-in account
            if self.headers.get("Authorization") != "Bearer " + TOKEN:
                return self.responder(403, b"{}")
            with open(pacote, "rb") as f:
                return self.responder(200, f.read(), "application/zip")
        self.responder(404, b"{}")

    def log_message(self, *args):
        pass


servidor = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Servico)
with open(arquivo_porta + ".tmp", "w") as f:
    f.write(str(servidor.server_address[1]))
import os  # noqa: E402

os.rename(arquivo_porta + ".tmp", arquivo_porta)
servidor.serve_forever()
