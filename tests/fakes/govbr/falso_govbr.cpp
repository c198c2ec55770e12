// A stand-in for the gov.br web signer, for tests only:
//
//   falso-govbr --cert ARQ --chave ARQ --pasta DIR [--porta N]
//
// It serves HTTPS on 127.0.0.1 (port 0 takes a free one) and prints "falso-govbr ouvindo em
// https://127.0.0.1:<port>/" as its first line. DIR holds what the test made: an NSS database
// "nss" whose keys are named by the citizens' CPFs, each citizen's certificate and key
// ("<cpf>.pem", "<cpf>.key"), the intermediates "cadeia.pem", and an ICP-Brasil signer
// ("icp.pem", "icp.key").
//
//   GET  /            the signer's page: login, then a PDF sent to the API and downloaded
//   GET  /authorize   OAuth 2.0 authorization code with PKCE (S256): the login form
//   POST /login       "cpf", "senha" ("teste") and the request's fields: a bronze account is
//                     refused, else a redirect with "code" and "state"
//   POST /token       "grant_type" authorization_code, "code", "redirect_uri", "client_id",
//                     "code_verifier": {"access_token", "token_type", "expires_in"}
//   POST /api/assinar "Authorization: Bearer", the PDF as the body, query "nome" and "variante":
//                     the signed PDF as a download
//
// The signature is made apart from the program under test: pdfsig writes the incremental update
// and reserves the value with NSS; then openssl cms signs the two byte ranges again (so the value
// carries signing-time) and its value replaces NSS's. Variants: "pdfsig" keeps NSS's value (no
// signing-time), "icp" signs with the ICP-Brasil certificate, "byte" changes one signed byte,
// "mais64"/"mais65" append that many blanks, "trailer" appends a short trailer-only update,
// "incremental" appends an update with a new object, "outro" signs another document.
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <signal.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <regex>

#include "base/base64.hpp"
#include "base/resposta.hpp"
#include "base/resumo.hpp"
#include "base/servidor.hpp"
#include "tests/apoio/rodar.hpp"

namespace {

namespace fs = std::filesystem;

struct Cidadao {
  std::string nome, nivel;
};
const std::map<std::string, Cidadao> cidadaos = {
    {"11111111111", {"JOSE BRONZE", "bronze"}},
    {"22222222222", {"MARIA DA SILVA", "prata"}},
    {"33333333333", {"ANA OURO", "ouro"}},
};

struct Codigo {
  std::string desafio, redirecao, cliente, cpf;
};

struct Estado {
  std::mutex trava;
  std::string pasta;
  std::map<std::string, Codigo> codigos;    // single use
  std::map<std::string, std::string> acessos;  // access token to CPF
} estado;

std::string aleatorioHex(size_t bytes) {
  std::string b(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), int(bytes));
  return hexMinusculo(b);
}

std::string sha256(std::string_view s) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_Digest(s.data(), s.size(), d, &n, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(d), n);
}

std::string escapar(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c == '<') r += "&lt;";
    else if (c == '>') r += "&gt;";
    else if (c == '&') r += "&amp;";
    else if (c == '"') r += "&quot;";
    else r += c;
  }
  return r;
}

httplib::Params formulario(Pedido& p) {
  httplib::Params f;
  if (auto c = p.corpo(65536)) httplib::detail::parse_query_text(*c, f);
  return f;
}

std::string campo(const httplib::Params& f, const std::string& k) {
  auto it = f.find(k);
  return it == f.end() ? std::string() : it->second;
}

void erroToken(Resposta& r, int status, const std::string& erro) { jsonResp(r, status, json{{"error", erro}}); }

void htmlResp(Resposta& r, int status, const std::string& corpo) {
  r.status = status;
  r.set_content("<!doctype html><meta charset=utf-8><title>Assinador gov.br (teste)</title>" + corpo,
                "text/html; charset=utf-8");
}

const std::vector<std::string> camposOAuth = {"client_id", "redirect_uri", "state", "code_challenge"};

void autorizar(Pedido& p, Resposta& r) {
  auto recusar = [&](const std::string& porque) { textoResp(r, 400, "invalid_request: " + porque); };
  if (p.parametro("response_type") != "code") return recusar("response_type");
  if (p.parametro("client_id").empty()) return recusar("client_id");
  std::string redirecao = p.parametro("redirect_uri");
  if (!redirecao.starts_with("https://127.0.0.1:") && !redirecao.starts_with("http://127.0.0.1:"))
    return recusar("redirect_uri");
  std::string desafio = p.parametro("code_challenge");
  if (p.parametro("code_challenge_method") != "S256" || desafio.size() != 43 || !base64URLDecodificar(desafio))
    return recusar("code_challenge");
  if (p.parametro("state").empty()) return recusar("state");
  std::string ocultos;
  for (const auto& k : camposOAuth)
    ocultos += "<input type=hidden name=\"" + k + "\" value=\"" + escapar(p.parametro(k)) + "\">";
  std::string opcoes;
  for (const auto& [cpf, c] : cidadaos) opcoes += "<option value=\"" + cpf + "\">" + c.nome + " (" + c.nivel + ")</option>";
  htmlResp(r, 200, "<h1>Entrar com gov.br</h1><form method=post action=/login>" + ocultos +
                        "<label>CPF <select name=cpf>" + opcoes + "</select></label>"
                        "<label>Senha <input type=password name=senha></label><button>Entrar</button></form>");
}

void entrar(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  auto f = formulario(p);
  auto c = cidadaos.find(campo(f, "cpf"));
  if (c == cidadaos.end() || campo(f, "senha") != "teste") return htmlResp(r, 401, "<p role=alert>CPF ou senha incorretos.</p>");
  if (c->second.nivel == "bronze")
    return htmlResp(r, 403, "<p role=alert>Sua conta gov.br é nível bronze: para assinar é preciso nível prata ou ouro.</p>");
  std::string codigo = aleatorioHex(16), redirecao = campo(f, "redirect_uri");
  {
    std::lock_guard g(estado.trava);
    estado.codigos[codigo] = {campo(f, "code_challenge"), redirecao, campo(f, "client_id"), c->first};
  }
  r.status = 302;
  r.set_header("Location", redirecao + (redirecao.find('?') == std::string::npos ? "?" : "&") + "code=" + codigo +
                               "&state=" + httplib::detail::encode_query_param(campo(f, "state")));
}

void token(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  auto f = formulario(p);
  if (campo(f, "grant_type") != "authorization_code") return erroToken(r, 400, "unsupported_grant_type");
  std::lock_guard g(estado.trava);
  auto it = estado.codigos.find(campo(f, "code"));
  if (it == estado.codigos.end()) return erroToken(r, 400, "invalid_grant");
  Codigo c = it->second;
  estado.codigos.erase(it);
  if (campo(f, "redirect_uri") != c.redirecao || campo(f, "client_id") != c.cliente)
    return erroToken(r, 400, "invalid_grant");
  if (base64URLCodificar(sha256(campo(f, "code_verifier"))) != c.desafio) return erroToken(r, 400, "invalid_grant");
  std::string acesso = aleatorioHex(24);
  estado.acessos[acesso] = c.cpf;
  jsonResp(r, 200, json{{"access_token", acesso}, {"token_type", "Bearer"}, {"expires_in", 3600}});
}

struct Faixa {
  size_t n = 0, b = 0, a = 0;
};

std::optional<Faixa> ultimaFaixa(const std::string& pdf) {
  static const std::regex re(R"(/ByteRange\s*\[\s*(\d+)\s+(\d+)\s+(\d+)\s+(\d+)\s*\])");
  std::optional<Faixa> f;
  for (std::sregex_iterator i(pdf.begin(), pdf.end(), re), fim; i != fim; ++i)
    f = Faixa{std::stoul((*i)[2]), std::stoul((*i)[3]), std::stoul((*i)[4])};
  return f;
}

bool gravar(const std::string& caminho, std::string_view dados) {
  std::FILE* f = std::fopen(caminho.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(dados.data(), 1, dados.size(), f) == dados.size();
  return std::fclose(f) == 0 && ok;
}

// The value of the last signature replaced by openssl cms over its two ranges.
std::optional<std::string> reassinar(std::string pdf, const std::string& tmp, const std::string& quem, bool cadeia) {
  auto f = ultimaFaixa(pdf);
  if (!f || f->b <= f->n + 2 || f->b + f->a > pdf.size()) return std::nullopt;
  if (!gravar(tmp + "/conteudo", pdf.substr(0, f->n) + pdf.substr(f->b, f->a))) return std::nullopt;
  const std::string& d = estado.pasta;
  std::vector<std::string> a = {"openssl", "cms", "-sign", "-binary", "-md", "sha256", "-nosmimecap",
                                "-in", tmp + "/conteudo", "-signer", d + "/" + quem + ".pem", "-inkey",
                                d + "/" + quem + ".key", "-outform", "DER", "-out", tmp + "/sig.der"};
  if (cadeia) a.insert(a.end(), {"-certfile", d + "/cadeia.pem"});
  if (apoio::rodar(a).status != 0) return std::nullopt;
  std::string h = hexMinusculo(apoio::lerTudo(tmp + "/sig.der"));
  if (h.size() > f->b - f->n - 2) return std::nullopt;
  pdf.replace(f->n + 1, h.size(), h);
  return pdf;
}

void assinar(Pedido& p, Resposta& r) {
  if (p.metodo() != "POST") return textoResp(r, 405, "use POST");
  std::string cpf, aut = p.cabecalho("Authorization");
  {
    std::lock_guard g(estado.trava);
    auto it = aut.starts_with("Bearer ") ? estado.acessos.find(aut.substr(7)) : estado.acessos.end();
    if (it == estado.acessos.end()) return jsonResp(r, 401, json{{"erro", "entre com gov.br"}});
    cpf = it->second;
  }
  auto corpo = p.corpo(64u << 20);
  if (!corpo || !corpo->starts_with("%PDF-")) return jsonResp(r, 400, json{{"erro", "envie um PDF"}});
  std::string variante = p.parametro("variante"), pdf = *corpo;
  if (variante == "outro")
    for (size_t i = pdf.find("tavik-doc:"); i != std::string::npos; i = pdf.find("tavik-doc:", i)) pdf.replace(i, 10, "tavik-out:");

  std::string tmp = apoio::pastaTemporaria("falso-govbr");
  auto falhar = [&](const std::string& porque) {
    std::error_code ec;
    fs::remove_all(tmp, ec);
    jsonResp(r, 500, json{{"erro", porque}});
  };
  if (!gravar(tmp + "/entrada.pdf", pdf)) return falhar("não gravou a entrada");
  auto s = apoio::rodar({"pdfsig", "-add-signature", "-nssdir", "sql:" + estado.pasta + "/nss", "-nick", cpf,
                         "-new-signature-field-name", "Assinatura", "-reason", "Assinado pelo gov.br",
                         tmp + "/entrada.pdf", tmp + "/assinado.pdf"});
  if (s.status != 0) return falhar("pdfsig falhou");
  pdf = apoio::lerTudo(tmp + "/assinado.pdf");
  if (variante != "pdfsig") {
    auto novo = variante == "icp" ? reassinar(pdf, tmp, "icp", false) : reassinar(pdf, tmp, cpf, true);
    if (!novo) return falhar("openssl cms falhou");
    pdf = std::move(*novo);
  }
  if (variante == "byte") {
    size_t i = 7;  // the version's minor digit, inside the first range
    pdf[i] = pdf[i] == '7' ? '6' : '7';
  } else if (variante == "mais64" || variante == "mais65") {
    pdf.append(variante == "mais64" ? 64 : 65, ' ');
  } else if (variante == "trailer") {
    pdf += "trailer\n<</Root 1 0 R>>\n%%EOF\n";
  } else if (variante == "incremental") {
    pdf += "99 0 obj\n<</Type/Annot/Subtype/FreeText/Rect[0 0 200 50]/Contents(Valor trocado depois)>>\nendobj\n"
           "xref\n99 1\n0000000000 00000 n \ntrailer\n<</Root 1 0 R/Size 100>>\nstartxref\n0\n%%EOF\n";
  }
  std::error_code ec;
  fs::remove_all(tmp, ec);
  std::string nome = p.parametro("nome").empty() ? "documento" : p.parametro("nome");
  r.set_header("Content-Disposition", "attachment; filename=\"" + nome + "_assinado.pdf\"");
  bytesResp(r, std::move(pdf), "application/pdf");
}

// The signer's start page, as a browser sees it: the login with PKCE (the verifier kept in the
// tab's session storage), then a form that sends the PDF to the API and hands the answer over as
// a download.
const char* paginaInicial = R"js(<h1>Assinador gov.br (teste)</h1>
<p id=estado role=status></p>
<button id=entrar hidden>Entrar com gov.br</button>
<form id=assinar hidden><label>Documento <input type=file name=arquivo accept="application/pdf"></label>
<button>Assinar e baixar</button></form>
<script type=module>
const el = (id) => document.getElementById(id);
const volta = location.origin + "/";
const b64u = (b) => btoa(String.fromCharCode(...new Uint8Array(b))).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
const q = new URLSearchParams(location.search);
if (q.get("code")) {
  const r = await fetch("/token", { method: "POST", body: new URLSearchParams({ grant_type: "authorization_code", code: q.get("code"),
    redirect_uri: volta, client_id: "assinador", code_verifier: sessionStorage.getItem("verificador") ?? "" }) });
  const j = await r.json();
  if (j.access_token) sessionStorage.setItem("token", j.access_token);
  history.replaceState(null, "", "/");
}
const token = sessionStorage.getItem("token");
el(token ? "assinar" : "entrar").hidden = false;
el("entrar").onclick = async () => {
  const v = b64u(crypto.getRandomValues(new Uint8Array(32)));
  sessionStorage.setItem("verificador", v);
  const desafio = b64u(await crypto.subtle.digest("SHA-256", new TextEncoder().encode(v)));
  location.href = "/authorize?" + new URLSearchParams({ response_type: "code", client_id: "assinador", redirect_uri: volta,
    state: b64u(crypto.getRandomValues(new Uint8Array(8))), code_challenge: desafio, code_challenge_method: "S256" });
};
el("assinar").onsubmit = async (e) => {
  e.preventDefault();
  const arq = el("assinar").arquivo.files[0];
  const r = await fetch("/api/assinar?nome=" + encodeURIComponent(arq.name.replace(/\.pdf$/i, "")),
    { method: "POST", headers: { Authorization: "Bearer " + token, "Content-Type": "application/pdf" }, body: arq });
  if (!r.ok) return (el("estado").textContent = "Não foi possível assinar: " + r.status);
  const a = document.createElement("a");
  a.href = URL.createObjectURL(await r.blob());
  a.download = /filename="([^"]+)"/.exec(r.headers.get("Content-Disposition") ?? "")?.[1] ?? "assinado.pdf";
  a.click();
  el("estado").textContent = "Documento assinado.";
};
</script>)js";

void inicio(Pedido& p, Resposta& r) {
  if (p.caminho() != "/") return textoResp(r, 404, "não encontrado");
  htmlResp(r, 200, paginaInicial);
}

std::string argumento(int argc, char** argv, const std::string& nome, const std::string& padrao) {
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] == "--" + nome) return argv[i + 1];
  return padrao;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  sigset_t sinais;
  sigemptyset(&sinais);
  sigaddset(&sinais, SIGTERM);
  sigaddset(&sinais, SIGINT);
  pthread_sigmask(SIG_BLOCK, &sinais, nullptr);

  std::string cert = argumento(argc, argv, "cert", ""), chave = argumento(argc, argv, "chave", "");
  estado.pasta = argumento(argc, argv, "pasta", "");
  int porta = std::atoi(argumento(argc, argv, "porta", "0").c_str());
  static Roteador rot;
  rot.registrar("/authorize", autorizar, Acesso::aberta);
  rot.registrar("/login", entrar, Acesso::aberta);
  rot.registrar("/token", token, Acesso::aberta);
  rot.registrar("/api/assinar", assinar, Acesso::aberta);
  rot.registrar("/", inicio, Acesso::aberta);

  Servidor srv(limitesServico(), cert, chave);
  if (cert.empty() || estado.pasta.empty() || !srv.valido()) {
    std::cerr << "falso-govbr: use --cert ARQ --chave ARQ --pasta DIR\n";
    return 2;
  }
  if (auto r = srv.abrir("127.0.0.1", porta); !r) {
    std::cerr << "falso-govbr: " << r.error().msg << "\n";
    return 1;
  }
  std::cout << "falso-govbr ouvindo em https://127.0.0.1:" << srv.portaAberta() << "/" << std::endl;
  srv.iniciar([](Pedido& p, Resposta& r) { rot.servir(p, r); });
  int sinal = 0;
  sigwait(&sinais, &sinal);
  srv.parar(std::chrono::seconds(2));
  return 0;
}
