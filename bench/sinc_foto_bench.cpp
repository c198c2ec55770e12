// A sync snapshot of 50,000 patients (a full chart each, about 70 MB) against the real tavik-nuvem on loopback, as
// ratios against a reference measured in the same run:
// - making it (content built, sealed in 6 MiB parts, uploaded, registered) against `cifrar` of the
//   same bytes in the same parts (goal: at most 2 times);
// - applying it on an empty computer (parts fetched, opened, merged, one data write) against
//   opening the same parts plus one `gravarDados` of the result (goal: at most 4 times).
// TAVIK_BENCH_FOTO_PACIENTES changes the number of patients.
// Build and run: ninja -C <build> bench_sinc_foto && <build>/bench_sinc_foto
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>

#include <fmt/format.h>

#include "base/arquivo.hpp"
#include "base/tarefas.hpp"
#include "bench/medir.hpp"
#include "bench/paciente_bench.hpp"
#include "cloud/copia_nuvem_chaves.hpp"
#include "cloud/copia_nuvem_cliente.hpp"
#include "cloud/copia_nuvem_estado.hpp"
#include "cloud/nuvem.hpp"
#include "cloud/rotulos.hpp"
#include "data/dados.hpp"
#include "data/pasta_conta.hpp"
#include "sync/entrar.hpp"
#include "sync/enviar.hpp"
#include "sync/foto.hpp"
#include "sync/local.hpp"
#include "sync/puxar.hpp"
#include "sync/sinc_estado.hpp"
#include "tests/apoio/nuvem.hpp"
#include "tests/cloud/apoio_comum.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {
const std::string usuario = "foto@exemplo.com", senhaConta = "senha-da-foto";

// Opens the computer's folder as a start of the program would, with sync on under the key.
bool abrir(const std::string& base, const std::string& conta, const std::string& token, const std::string& chave) {
  bancoTrocarPasta([] { pcPublicar(PcEstado{}); });
  scEsquecer();
  bancoTrocarPasta([&] { apoio::abrirPastaDaConta(base, conta); });
  if (!apoio::gravarEntrada(nuvemServidor(), token, conta)) return false;
  fs::create_directories(pastaDados() + "/Nuvem");
  auto protegida = cnGuardarChave(chave);
  if (!protegida) return false;
  cnMudar([&](cnEstado& e) { e.conta = conta; });
  std::lock_guard g(sincTrava);
  scCarregar();
  scEstado.ligada = true;
  scEstado.chave = *protegida;
  return bool(scGravarEstado());
}
}  // namespace

int main() {
  const char* v = std::getenv("TAVIK_BENCH_FOTO_PACIENTES");
  const int pacientes = v && std::atoi(v) > 0 ? std::atoi(v) : 50000;
  const std::string local = pastaDoBench("bench-sinc-foto");
  ::setenv("XDG_CONFIG_HOME", (local + "/config").c_str(), 1);
  ::setenv("TAVIK_NUVEM_BANDA", "0", 1);
  Tarefas tarefas;
  apoio::Nuvem n;
  const std::string conta = n.criarConta(usuario, "Foto", senhaConta);
  if (conta.empty() || !n.iniciar()) return std::cerr << "tavik-nuvem não ficou pronto\n", 1;
  ::setenv("TAVIK_NUVEM", n.url().c_str(), 1);
  const std::string chave(32, '\x2a');
  auto seg = *cnDerivarSegredos(chave);

  // computer A holds the clinic's data
  apoio::abrirPastaDaConta(local + "/A", conta);
  auto token = apoio::entrarNoServico(usuario, senhaConta, "bench-foto-a", "A");
  if (!token) return std::cerr << "sem conta: " << token.error().msg << "\n", 1;
  fs::create_directories(pastaDados());
  std::ofstream(pastaDados() + "/dados.json") << documentoBench(pacientes, [](int) { return 0; }, "", 1);
  if (!abrir(local + "/A", conta, *token, chave)) return std::cerr << "A não abriu\n", 1;
  // the service takes sync writes only once the account's key file names the key's proof
  auto arquivo = cnNovasChaves(chave, "senha-da-clinica", *cnNovaRecuperacao());
  if (!arquivo || !cnPedirInsistindoCtx({}, "PUT", "/api/nuvem/chaves", cnChavesJSON(*arquivo).dump(),
                                        {{"Content-Type", "application/json"}, {"X-Tavik-Prova", seg->prova}},
                                        nullptr, 30s))
    return std::cerr << "sem arquivo de chaves\n", 1;

  // A starts the journal (every record marked, a first snapshot), then one edit goes out so that
  // the measured snapshot stands for a newer position
  if (auto r = scEntrar(seg); !r) return std::cerr << "entrar: " << r.error().msg << "\n", 1;
  {
    std::lock_guard g(sincTrava);
    if (auto r = aplicarMudancasLocaisTravadoDe(*bancoAberto(), {{"patients", "p00000", R"({"nome":"editado"})"}},
                                                1700000000000, "tavik");
        !r)
      return std::cerr << "editar: " << r.error().msg << "\n", 1;
  }
  if (auto e = scEnviar(seg); e.erro) return std::cerr << "enviar: " << e.erro->msg << "\n", 1;
  if (auto p = scPuxar(seg); p.erro) return std::cerr << "puxar: " << p.erro->msg << "\n", 1;

  auto t0 = std::chrono::steady_clock::now();
  if (auto r = scFazerFoto(seg); !r) return std::cerr << "foto: " << r.error().msg << "\n", 1;
  const double fazer = segundosDesde(t0);

  json estado;
  if (auto r = cnPedirCtx({}, "GET", "/api/sinc/estado", std::nullopt, {}, &estado, 20s);
      !r || !estado.contains("foto") || estado["foto"]["seq"] != 1)
    return std::cerr << "a foto não ficou registrada\n", 1;
  const std::string id = estado["foto"]["id"];
  const long long partes = estado["foto"]["partes"], seq = estado["foto"]["seq"];
  std::vector<std::string> selados;
  std::string conteudo;
  for (long long p = 0; p < partes; ++p) {
    auto s = cnPedirCtx({}, "GET", "/api/sinc/foto/" + id + "/" + std::to_string(p), std::nullopt, {}, nullptr, 300s);
    if (!s) return std::cerr << "parte " << p << ": " << s.error().msg << "\n", 1;
    conteudo += *seg->decifrar(*s, rotulo::fotoParte(id, p));
    selados.push_back(std::move(*s));
  }
  t0 = std::chrono::steady_clock::now();
  for (long long p = 0; p < partes; ++p)
    if (!seg->cifrar(std::string_view(conteudo).substr(size_t(p) * scTamanhoParteFoto, scTamanhoParteFoto),
                     rotulo::fotoParte(id, p)))
      return std::cerr << "cifrar falhou\n", 1;
  const double cifrar = segundosDesde(t0);

  // computer B is empty and applies it
  auto tokenB = apoio::entrarNoServico(usuario, senhaConta, "bench-foto-b", "B");
  if (!tokenB || !abrir(local + "/B", conta, *tokenB, chave)) return std::cerr << "B não abriu\n", 1;
  t0 = std::chrono::steady_clock::now();
  auto aplicado = scAplicarFoto(seg, id, partes, seq, true);
  const double aplicar = segundosDesde(t0);
  if (!aplicado || *aplicado < pacientes)
    return std::cerr << "aplicar: " << (aplicado ? std::to_string(*aplicado) + " registros" : aplicado.error().msg) << "\n", 1;
  auto resultado = lerArquivo(pastaDados() + "/dados.json");
  if (!resultado) return std::cerr << "sem dados em B\n", 1;
  t0 = std::chrono::steady_clock::now();
  for (long long p = 0; p < partes; ++p)
    if (!seg->decifrar(selados[size_t(p)], rotulo::fotoParte(id, p))) return std::cerr << "decifrar falhou\n", 1;
  (void)gravarDados(*bancoAberto(), *resultado);
  const double abrirGravar = segundosDesde(t0);

  fmt::print("foto de {} pacientes ({:.0f} MB, {} partes): fazer {:.2f} s, cifrar {:.2f} s, razão {:.2f} (meta: até 2)\n",
             pacientes, conteudo.size() / 1e6, partes, fazer, cifrar, fazer / cifrar);
  fmt::print("aplicar num computador vazio {:.2f} s, abrir as partes e uma gravação {:.2f} s, razão {:.2f} (meta: até 4)\n",
             aplicar, abrirGravar, aplicar / abrirGravar);
  naTabela("fazer a foto", "cifrar as partes", Meta::ate, 2, fazer / cifrar);
  naTabela("aplicar a foto num computador vazio", "abrir as partes e uma gravação", Meta::ate, 4,
           aplicar / abrirGravar);
  bancoTrocarPasta([] { pcPublicar(PcEstado{}); });
  scEsquecer();
  tarefas.parar();
  n.parar();
  fs::remove_all(local);
  return 0;
}
