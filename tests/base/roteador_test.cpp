/*
 * Registers handlers that answer with their own name and sends requests straight to the router,
 * with no server, so the body tells which pattern won. It covers the choice between patterns, the
 * 301, 404 and 405 answers, and the abort on a duplicate.
 */
#include <gtest/gtest.h>

#include "base/http.hpp"

namespace {
// A body alone means status 200; any other status is appended, as in "#301" for an empty body.
std::string servir(const Roteador& r, const std::string& metodo, const std::string& caminho,
                   int* status = nullptr) {
  httplib::Request q;
  q.method = metodo;
  q.path = caminho;
  Pedido p(q, nullptr);
  Resposta res;
  r.servir(p, res);
  if (status) *status = res.status;
  return res.status == 200 ? res.body : res.body + "#" + std::to_string(res.status);
}

// n is copied into the handler, which outlives this call.
Manipulador nome(std::string n) {
  return [n](Pedido&, Resposta& r) {
    r.status = 200;
    r.body = n;
  };
}
}  // namespace

TEST(Roteador, OMaisEspecificoGanha) {
  Roteador r;
  // registered from general to specific and back, to show that order does not count
  r.registrar("/", nome("raiz"));
  r.registrar("/a/b/", nome("sub-ab"));
  r.registrar("/a/", nome("sub-a"));
  r.registrar("/a/b", nome("exato-ab"));
  r.registrar("POST /w/c", nome("post-wc"));
  r.registrar("/w/c", nome("qualquer-wc"));
  r.registrar("GET /m", nome("get-m"));
  r.registrar("DELETE /m", nome("delete-m"));
  // "/a" falls to "/" because "/a/" covers only what lies below it. POST on "/m" gets 405 although
  // "/" would take it: a path known under other methods does not fall back.
  struct {
    const char* metodo;
    const char* caminho;
    const char* esperado;
  } casos[] = {
      {"GET", "/", "raiz"},
      {"GET", "/qualquer", "raiz"},
      {"GET", "/a/b", "exato-ab"},
      {"GET", "/a/b/", "sub-ab"},
      {"GET", "/a/b/c", "sub-ab"},
      {"GET", "/a/x", "sub-a"},
      {"GET", "/a", "raiz"},
      {"POST", "/w/c", "post-wc"},
      {"GET", "/w/c", "qualquer-wc"},
      {"GET", "/m", "get-m"},
      {"HEAD", "/m", "get-m"},
      {"DELETE", "/m", "delete-m"},
      {"POST", "/m", "método\n#405"},
      {"GET", "/a/../a/b", "#301"},
      {"GET", "//a/b", "#301"},
  };
  for (auto& c : casos) EXPECT_EQ(servir(r, c.metodo, c.caminho), c.esperado) << c.metodo << " " << c.caminho;
}

TEST(Roteador, SemRaizNadaAchadoDa404) {
  Roteador r;
  r.registrar("/x", nome("x"));
  EXPECT_EQ(servir(r, "GET", "/y"), "404 page not found\n#404");
}

TEST(RoteadorDeathTest, PadraoDuplicadoParaOInicio) {
  Roteador r;
  r.registrar("/x", nome("x"));
  // The statement runs in a child process, and the empty pattern accepts whatever it prints.
  EXPECT_DEATH(r.registrar("/x", nome("y")), "");
}
