// Starting other programs: arguments arrive as given, output and exit status come back.
#include "plataforma/processo.hpp"

#include <gtest/gtest.h>

#include <stop_token>

namespace {
#ifdef _WIN32
// cmd's echo prints its line as written: the arguments' quoting shows
const std::vector<std::string> eco = {"cmd.exe", "/c", "echo"};
#else
const std::vector<std::string> eco = {"printf", "%s|"};
#endif
std::vector<std::string> com(std::vector<std::string> v, const std::vector<std::string>& mais) {
  v.insert(v.end(), mais.begin(), mais.end());
  return v;
}
}  // namespace

TEST(Processo, SaidaEStatus) {
  auto r = executar(com(eco, {"oi"}));
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_TRUE(r->starts_with("oi")) << *r;
#ifdef _WIN32
  auto f = executar({"cmd.exe", "/c", "echo falhou & exit 3"});
#else
  auto f = executar({"sh", "-c", "echo falhou; exit 3"});
#endif
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().msg, "exit status 3: falhou");
}

TEST(Processo, ProgramaQueNaoExiste) {
  auto r = executar({"programa-que-nao-existe-tavik"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "exec: \"programa-que-nao-existe-tavik\": programa não encontrado");
  EXPECT_EQ(acharNoPath(""), "");
}

TEST(Processo, EntradaChegaAoFilhoEOFilhoEsperado) {
#ifdef _WIN32
  // Wine's findstr ends 0 whether a line matches or not: here only the run and its wait show
  EXPECT_TRUE(executarComEntrada({"findstr.exe", "tavik"}, "linha com tavik\r\n"));
#else
  EXPECT_TRUE(executarComEntrada({"grep", "-q", "tavik"}, "linha com tavik\n"));
  EXPECT_FALSE(executarComEntrada({"grep", "-q", "tavik"}, "nada aqui\n"));
#endif
  auto pid = iniciarProcesso(com(eco, {"x"}));
  ASSERT_TRUE(pid) << pid.error().msg;
  std::stop_source nunca;
  EXPECT_TRUE(esperarFilho(*pid, nunca.get_token(), true));
  // a reaped child is not ours any more
  EXPECT_TRUE(esperarFilho(*pid, nunca.get_token(), true));
}
