// Every test binary owns the program's background tasks, as principal does in the program: the
// tasks that tests start are stopped and joined before the binary's static state goes. It also
// owns one temporary folder for all its tests make, removed when it ends.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "base/tarefas.hpp"
#include "plataforma/recuperar.hpp"
#include "tests/apoio/processo.hpp"

namespace {
class Ambiente : public ::testing::Environment {
 public:
  void SetUp() override {
    tarefaGuardada = recuperarTarefa;
    tarefas_ = std::make_unique<Tarefas>();
  }
  void TearDown() override { tarefas_.reset(); }

 private:
  std::unique_ptr<Tarefas> tarefas_;
};

// before any test runs: what the tests, the programs and the tools they start put in the
// temporary folder lands in the run folder
[[maybe_unused]] const bool pastaPronta = [] {
  const auto& p = apoio::pastaDaExecucao().caminho();
  return !p.empty() && ::setenv("TMPDIR", p.c_str(), 1) == 0;
}();

[[maybe_unused]] auto* const ambiente = ::testing::AddGlobalTestEnvironment(new Ambiente);
}  // namespace
