// Signing a 50-page and a 2,000-page (about 50 MiB) document, with a classic table and with a
// cross-reference stream, RSA-2048, in process, as a ratio against `openssl cms -sign -binary
// -md sha256 -outform DER` over the same bytes, measured in the same run (goal: at most 2); the
// same for a bulky 50-page document (about 13 MB), in process and sent to the real program's signing
// route with an installed A1 file; the route's reference adds to openssl the same bytes sent to and
// answered by a server that only echoes them, since the body's trip there and back is the
// route's own and no signing can go faster than it; and the peak memory of a process that signs one
// document, read from `/usr/bin/time -v` (goal: at most 4 times the document; for the small ones
// the peak is the process's own floor). A missed goal shows in the results; the run fails only
// when a signature does.
// Build and run: ninja -C <build> bench_pades && <build>/bench_pades
#include <fmt/format.h>
#include <gtest/gtest.h>  // the test certificates' maker reports through it
#include <openssl/pem.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "bench/medir.hpp"
#include "pades/sign/sign.hpp"
#include "tests/apoio/cliente.hpp"
#include "tests/apoio/processo.hpp"
#include "tests/apoio/rodar.hpp"
#include "tests/signing/apoio_cert.hpp"

namespace {

using apoio::lerTudo;
using apoio::rodar;

void gravar(const std::string& caminho, const std::string& dados) {
  std::ofstream(caminho, std::ios::binary).write(dados.data(), std::streamsize(dados.size()));
}

// A classic-xref document of `paginas` pages, each with its own content stream of `porPagina` bytes.
std::string documento(int paginas, size_t porPagina) {
  std::string pdf = "%PDF-1.7\n";
  int n = 3 + 2 * paginas;
  std::vector<size_t> offs(size_t(n), 0);
  auto obj = [&](int k, const std::string& corpo) {
    offs[size_t(k)] = pdf.size();
    pdf += std::to_string(k) + " 0 obj\n" + corpo + "\nendobj\n";
  };
  std::string kids;
  for (int i = 0; i < paginas; ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(paginas) + " >>");
  std::mt19937 g(7);
  for (int i = 0; i < paginas; ++i) {
    std::string c;
    while (c.size() < porPagina) c += "BT /F1 9 Tf 20 " + std::to_string(g() % 800) + " Td (linha " + std::to_string(g()) + ") Tj ET\n";
    obj(3 + 2 * i, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents " + std::to_string(4 + 2 * i) +
                       " 0 R >>");
    obj(4 + 2 * i, "<< /Length " + std::to_string(c.size()) + " >>\nstream\n" + c + "\nendstream");
  }
  size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(n) + "\n0000000000 65535 f\r\n";
  char linha[32];
  for (int k = 1; k < n; ++k) {
    std::snprintf(linha, sizeof linha, "%010zu 00000 n\r\n", offs[size_t(k)]);
    pdf += linha;
  }
  pdf += "trailer\n<< /Size " + std::to_string(n) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

sign::SignData pedido(const std::string& pasta) {
  BIO* b = BIO_new_file((pasta + "/chave.pem").c_str(), "r");
  EVP_PKEY* k = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  b = BIO_new_file((pasta + "/cert.pem").c_str(), "r");
  X509* c = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  sign::SignData d;
  d.Signature.CertType = sign::TipoCert::aprovacao;
  d.Signature.Info.Name = "Bench";
  d.Signer = std::make_shared<sign::AssinanteEVP>(k);
  EVP_PKEY_free(k);
  d.Certificate = sign::adotarCertificado(c);
  d.CertificateChains = {{d.Certificate}};
  d.Policy = &sign::politicaADRB();
  return d;
}

double segundos(auto&& f) {
  double melhor = 1e99;
  for (int i = 0; i < 3; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    melhor = std::min(melhor, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return melhor;
}

// The bulky document through "/assinatura/assinar" of a running program, against openssl with
// the same A1 file's key and certificate.
bool pelaRota(const std::string& pasta) {
  const std::string a1 = apoio_cert::pasta() + "/a1.pfx";
  rodar({"openssl", "pkcs12", "-in", a1, "-passin", "pass:segredo", "-nokeys", "-clcerts", "-out", pasta + "/a1.crt"});
  rodar({"openssl", "pkcs12", "-in", a1, "-passin", "pass:segredo", "-nocerts", "-nodes", "-out", pasta + "/a1.key"});
  std::string pdf = documento(50, 260'000);
  std::string arquivo = pasta + "/rota.pdf";
  gravar(arquivo, pdf);

  apoio::Tavik t;
  t.local = pasta + "/programa";
  if (!t.iniciar({{"XDG_CONFIG_HOME", pasta + "/config"}})) {
    std::printf("o programa não iniciou: %s\n", t.log().c_str());
    return false;
  }
  httplib::Client cli = apoio::cliente("127.0.0.1", t.porta);
  cli.set_default_headers({{"X-Tavik", t.segredo()}});
  std::string corpo = json{{"pfx", base64Codificar(lerTudo(a1))}, {"senha", "segredo"}}.dump();
  auto r = cli.Post("/assinatura/instalar?prof=pr1", corpo, "application/json");
  bool assinou = r && r->status == 200;
  // sent and received by curl, as the openssl reference is a process too
  auto enviar = [&](const std::string& url, std::vector<std::string> cabecalhos) {
    std::vector<std::string> args = {"curl", "-sS", "-f", "-o", pasta + "/assinado.pdf", "-H", "Content-Type: application/pdf"};
    for (auto& c : cabecalhos) args.insert(args.end(), {"-H", c});
    args.insert(args.end(), {"--data-binary", "@" + arquivo, url});
    return rodar(args).status == 0;
  };
  const std::string url = fmt::format("http://127.0.0.1:{}/assinatura/assinar?prof=pr1&motivo=Bench&local=Curitiba", t.porta);
  double nosso = segundos([&] {
    assinou = assinou && enviar(url, {"X-Tavik: " + t.segredo()}) &&
              std::filesystem::file_size(pasta + "/assinado.pdf") > pdf.size();
  });
  double ref = segundos([&] {
    rodar({"openssl", "cms", "-sign", "-binary", "-md", "sha256", "-outform", "DER", "-in", arquivo, "-signer",
           pasta + "/a1.crt", "-inkey", pasta + "/a1.key", "-out", pasta + "/ref.der"});
  });
  // the trip alone: the same bytes to a server of the same HTTP library that answers with them
  httplib::Server eco;
  eco.Post("/eco", [](const httplib::Request& q, httplib::Response& r) { r.set_content(q.body, "application/pdf"); });
  int portaEco = eco.bind_to_any_port("127.0.0.1");
  std::thread servindo([&] { eco.listen_after_bind(); });  // bound: connections wait for it
  bool ecoou = true;
  double viagem = segundos([&] {
    ecoou = ecoou && enviar(fmt::format("http://127.0.0.1:{}/eco", portaEco), {}) &&
            std::filesystem::file_size(pasta + "/assinado.pdf") == pdf.size();
  });
  eco.stop();
  servindo.join();
  double razao = nosso / (ref + viagem);
  std::printf("  50 páginas, rota   %8.2f MiB: assinar pela rota/(openssl cms + eco) = %.2f (%.0f/(%.0f + %.0f) ms; "
              "meta <= 2); só contra openssl cms %.2f%s\n",
              double(pdf.size()) / (1 << 20), razao, nosso * 1e3, ref * 1e3, viagem * 1e3, nosso / ref,
              assinou && ecoou ? "" : " FALHOU");
  naTabela("assinar 50 páginas pela rota", "openssl cms + eco HTTP", Meta::ate, 2, razao);
  return assinou && ecoou;
}

}  // namespace

int main(int argc, char** argv) {
  // the child measured by /usr/bin/time: signs one file and exits
  if (argc == 4 && std::strcmp(argv[1], "--assinar") == 0) {
    std::string pdf = lerTudo(argv[3]);
    auto r = sign::assinarPDF(pdf, pedido(argv[2]));
    return r ? 0 : 1;
  }
  std::string pasta = pastaDoBench("bench-pades");
  rodar({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", pasta + "/chave.pem", "-out",
         pasta + "/cert.pem", "-days", "30", "-subj", "/O=ICP-Brasil/CN=Bench"});
  bool ok = true;
  for (auto [paginas, porPagina] :
       {std::pair{50, size_t(2000)}, std::pair{50, size_t(260'000)}, std::pair{2000, size_t(26000)}}) {
    std::string classico = documento(paginas, porPagina);
    gravar(pasta + "/tabela.pdf", classico);
    rodar({"qpdf", "--object-streams=generate", "--compress-streams=n", pasta + "/tabela.pdf", pasta + "/fluxo.pdf"});
    for (std::string tipo : {"tabela", "fluxo"}) {
      std::string arquivo = pasta + "/" + tipo + ".pdf";
      std::string pdf = lerTudo(arquivo);
      auto d = pedido(pasta);
      bool assinou = true;
      double nosso = segundos([&] { assinou = assinou && sign::assinarPDF(pdf, d).has_value(); });
      double ref = segundos([&] {
        rodar({"openssl", "cms", "-sign", "-binary", "-md", "sha256", "-outform", "DER", "-in", arquivo,
               "-signer", pasta + "/cert.pem", "-inkey", pasta + "/chave.pem", "-out", pasta + "/ref.der"});
      });
      rodar({"/usr/bin/time", "-v", "-o", pasta + "/tempo.txt", argv[0], "--assinar", pasta, arquivo});
      std::string t = lerTudo(pasta + "/tempo.txt");
      size_t p = t.find("Maximum resident set size (kbytes): ");
      double picoMiB = p == std::string::npos ? 0 : std::atof(t.c_str() + p + 36) / 1024.0;
      double docMiB = double(pdf.size()) / (1 << 20);
      double razao = nosso / ref, memoria = picoMiB / docMiB;
      std::printf("%4d páginas, %-6s %8.2f MiB: assinar/openssl cms = %.2f (meta <= 2); pico %.1f MiB = %.2fx o "
                  "documento (meta <= 4)%s\n",
                  paginas, tipo.c_str(), docMiB, razao, picoMiB, memoria, assinou ? "" : " FALHOU");
      naTabela(fmt::format("assinar {} páginas, {:.1f} MiB ({})", paginas, docMiB, tipo), "openssl cms", Meta::ate, 2,
               razao);
      if (paginas >= 2000)
        naTabela(fmt::format("pico de memória ao assinar {} páginas ({})", paginas, tipo), "o documento", Meta::ate, 4,
                  memoria);
      ok = ok && assinou;
    }
  }
  ok = pelaRota(pasta) && ok;
  return ok ? 0 : 1;
}
