// Every test binary owns the program's background tasks, as principal does in the program: the
// tasks that tests start are stopped and joined before the binary's static state goes.
#include <gtest/gtest.h>

#include <memory>

#include "base/tarefas.hpp"
#include "shell/recuperar.hpp"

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

[[maybe_unused]] auto* const ambiente = ::testing::AddGlobalTestEnvironment(new Ambiente);
}  // namespace
