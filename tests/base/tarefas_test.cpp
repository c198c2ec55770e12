// The owner of background tasks: stopping wakes every waiting task and joins it; nothing starts
// after; a task's escaped exception does not end the process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <vector>

#include "base/tarefas.hpp"

using namespace std::chrono_literals;

TEST(Tarefas, PararAcordaEJuntaTodas) {
  std::vector<int> dormiram(6, -1);
  {
    Tarefas t;
    for (size_t i = 0; i < dormiram.size(); ++i)
      // an hour each: only the stop can end them, and parar must wait for every one
      ASSERT_TRUE(t.iniciar("teste", [&, i](std::stop_token st) { dormiram[i] = dormir(st, 1h) ? 1 : 0; }));
    t.parar();
    EXPECT_EQ(dormiram, std::vector<int>(dormiram.size(), 0));
    std::atomic<bool> rodou{false};
    EXPECT_FALSE(t.iniciar("teste", [&](std::stop_token) { rodou = true; }));
    t.parar();
    EXPECT_FALSE(rodou);
  }
}

TEST(Tarefas, ExcecaoDaTarefaNaoDerrubaOPrograma) {
  Tarefas t;
  std::atomic<bool> depois{false};
  ASSERT_TRUE(t.iniciar("teste", [](std::stop_token) { throw std::runtime_error("falha de teste"); }));
  ASSERT_TRUE(t.iniciar("teste", [&](std::stop_token) { depois = true; }));
  t.parar();
  EXPECT_TRUE(depois);
}

TEST(Tarefas, DormirSemParadaEsperaOTempoTodo) {
  std::stop_source fonte;
  EXPECT_TRUE(dormir(fonte.get_token(), 1ms));
  fonte.request_stop();
  EXPECT_FALSE(dormir(fonte.get_token(), 1h));
}

// The binary's environment owns the program's tasks, as principal does in the program.
TEST(Tarefas, EmSegundoPlanoUsaODonoDoPrograma) {
  std::atomic<bool> rodou{false};
  std::stop_source pronto;
  ASSERT_TRUE(emSegundoPlano("teste", [&](std::stop_token) {
    rodou = true;
    pronto.request_stop();
  }));
  dormir(pronto.get_token(), 1h);
  EXPECT_TRUE(rodou);
  EXPECT_FALSE(paradaDoPrograma().stop_requested());
}
