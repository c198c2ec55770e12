#pragma once
// What the restore tests share: computer A (this process) holding a small clinic, with the
// cloud backup turned on under a real security password and one version made by a real run.
#include <sys/stat.h>

#include <filesystem>

#include "backup/copia_nuvem_ligar.hpp"
#include "base/log.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/rotulos.hpp"
#include "tests/backup/apoio_copia.hpp"

namespace apoio {

inline const std::string senha = "bicicleta azul na praia";
inline const std::string docA =
    R"({"formato":"tavik-dados","rev":12,"salvo_em":1765371600000,"dados":{"patients":{)"
    R"("p1":{"nome":"Ana","peso":70.50},"p2":{"nome":"Bruno"},"p3":{"nome":"Carla"}},)"
    R"("appts":{"a1":{"p":"p1","quando":"2026-03-05T14:00"}},"fin":{"f1":{"valor":150.00}}}})";
// The files of A's tree that the backup takes, besides "dados.json".
inline const std::vector<std::string> arquivosA = {"Assinatura/cert.pfx", "Encaminhar/carta.txt",
                                                   "Recebidos/exame.pdf", "Tomografias/T1/corte001.dcm", "Tomografias/T1/corte002.dcm"};
inline int64_t mtimeNs(const std::string& p) { return modificadoNsDe(p); }

// Names under the folder (recursively) that a restore must not leave behind.
inline std::vector<std::string> restos(const std::string& pasta) {
  std::vector<std::string> r;
  std::error_code ec;
  for (auto& e : std::filesystem::recursive_directory_iterator(pasta, ec)) {
    std::string n = e.path().filename().string();
    if (n.starts_with(".restaurando") || n.ends_with(".parcial")) r.push_back(e.path().string());
  }
  return r;
}

// python3 compares two clinic data files record by record, "salvo_em" and "rev" apart: "iguais"
// and a line feed, or its failure.
inline std::string dadosIguais(const std::string& a, const std::string& b) {
  return rodar({"python3", "-c",
                "import json,sys\n"
                "a,b=(json.load(open(p)) for p in sys.argv[1:3])\n"
                "for d in (a,b):\n  d.pop('salvo_em');d.pop('rev')\n"
                "ca,cb=a.pop('dados'),b.pop('dados')\n"
                "assert a==b,(a,b)\n"
                "for k in set(ca)|set(cb):\n"
                "  ra,rb=ca.get(k) or {},cb.get(k) or {}\n"
                "  assert set(ra)==set(rb),k\n"
                "  for i in ra: assert ra[i]==rb[i],(k,i)\n"
                "print('iguais')",
                a, b})
      .texto;
}

struct ClinicaNaNuvem : CopiaNaNuvem {
  std::string pastaA, versaoA;
  cnCache cacheA;
  std::shared_ptr<const cnSegredos> segA;
  ClinicaNaNuvem() { ligada = false; }

  void SetUp() override {
    CopiaNaNuvem::SetUp();
    if (HasFatalFailure()) return;
    logAbrir(local + "/tavik.log");
    pastaA = pasta;
    escrever(pastaA + "/dados.json", docA);
    escrever(pastaA + "/Assinatura/cert.pfx", aleatorio(2048, 1));
    escrever(pastaA + "/Encaminhar/carta.txt", "Prezado colega,\n");
    escrever(pastaA + "/Recebidos/exame.pdf", aleatorio(200 << 10, 2));
    escrever(pastaA + "/Tomografias/T1/corte001.dcm", aleatorio(1536 << 10, 3));
    escrever(pastaA + "/Tomografias/T1/corte002.dcm", aleatorio(700 << 10, 4));
    escrever(pastaA + "/whatsapp.json", R"({"token":"so-daqui"})");
    escrever(sopro + "/IMG/0001.dcm", aleatorio(300 << 10, 5));
    auto rec = cnLigar(senha, "", false);
    ASSERT_TRUE(rec) << rec.error().msg;
    auto r = cnCopiar();
    ASSERT_TRUE(r) << r.error().msg;
    versaoA = cnLer().versao;
    segA = *cnSegredosLocal(cnLer());
    std::lock_guard g(cnTrava);
    cacheA = cnLerCache();
  }
  void TearDown() override {
    logFechar();
    CopiaNaNuvem::TearDown();
  }
  std::string idBloco(const std::string& c) const { return cacheA.at("tavik/" + c).b.at(0).i; }
  // Registers version `id` at the service under A's keys, its manifest sealed from `manifesto`
  // and no blocks of its own: the end of a backup run without the run.
  void registrarVersaoDeA(const std::string& id, const std::string& manifesto) {
    auto selado = segA->cifrar(manifesto, rotulo::manifesto(id));
    ASSERT_TRUE(selado);
    cnCabecalhos cab = {{"X-Tavik-Prova", segA->prova}, {"Content-Type", "application/octet-stream"}};
    ASSERT_TRUE(cnPedirInsistindoCtx({}, "PUT", "/api/nuvem/versao/" + id + "/manifesto", *selado, cab, nullptr,
                                     std::chrono::seconds(30)));
    cab["Content-Type"] = "application/json";
    ASSERT_TRUE(cnPedirInsistindoCtx({}, "POST", "/api/nuvem/versao/" + id, R"({"arquivos":0,"blocos":[],"bytes":0})",
                                     cab, nullptr, std::chrono::seconds(30)));
  }
};

}  // namespace apoio
