// The image-model session against the real ONNX Runtime, through a table whose creating and
// releasing entries count what they made and freed (and can fail on request): every object is
// released on every path.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "dictation/ia_nativa.hpp"
#include "dictation/ia_sessao.hpp"
#include "tests/dictation/apoio_ia.hpp"

namespace {
namespace conta {
// Replaces chosen entries of the library's function table with wrappers that note the call, count
// what is made and released by kind, and pass the call on or answer with an injected error. SetUp
// puts the wrappers into a copy of the real table and clears the counts, and the session under
// test is built on that copy. The notes are global because a table slot is a plain function
// pointer and can carry no state. The tests compare the order of calls with a list, then check
// that made and released agree after a normal close, a refusal or a failure at a given step.
const OrtAPI* real = nullptr;
// A call is noted before it is made to fail, so failed calls are in the list too, and so are
// releases.
std::vector<int> chamadas;    // every counted entry called, in order
std::map<int, int> feitos;    // by the release entry of their kind
std::map<int, int> soltos;
// -1 matches no entry. A value set here stays until it is changed, so each call of that entry
// fails, not just the first.
int falharEm = -1;            // this entry answers with a status of ours
}  // namespace conta

// The release entry of what entry I makes (0: it makes nothing to release).
constexpr int solturaDe(size_t i) {
  // 49 and 9 share a release entry because the input tensor and the outputs of a run are the same
  // kind of object. Entries that only set an option fall through to 0 and are not counted as
  // making anything.
  switch (i) {
    case 3: return 92;
    case 10: return 100;
    case 8: return 95;
    case 69: return 94;
    case 49:
    case 9: return 96;
    case 65: return 99;
    default: return 0;
  }
}

template <size_t I, class F = typename ort::Entrada<I>::F>
struct Contar;
// The result and argument types are taken from the entry's own type, so that the wrapper has
// exactly the signature the caller will use through the untyped slot.
template <size_t I, class R, class... A>
struct Contar<I, R (*)(A...)> {
  static R f(A... a) {
    conta::chamadas.push_back(int(I));
    if constexpr (std::is_void_v<R>) {
      // Counted without looking at the pointer, so releasing the same object twice shows up as one
      // release too many.
      ++conta::soltos[int(I)];
      conta::real->entrada<I>()(a...);
    } else {
      // The status is made by the real entry 0, so the session can read and release it like any
      // other. The wrapped entry is not called, so nothing is made or counted.
      if (int(I) == conta::falharEm) return conta::real->entrada<0>()(1, "falha injetada");
      R r = conta::real->entrada<I>()(a...);
      // A null status means success; a failed call made nothing to release.
      if (!r && solturaDe(I)) conta::feitos[solturaDe(I)] += I == 9 ? 2 : 1;  // Run makes "p" and "l"
      return r;
    }
  }
};

// Writes one slot for each index; entries outside the list keep pointing straight at the library.
template <size_t... I>
void envolver(OrtAPI& api, std::index_sequence<I...>) {
  ((api.fn[I] = reinterpret_cast<void*>(&Contar<I>::f)), ...);
}
// the creating, setting and releasing entries the runner uses
template <size_t... I>
using Indices = std::index_sequence<I...>;
using Contadas = Indices<3, 8, 9, 10, 13, 17, 19, 23, 24, 25, 49, 51, 61, 62, 65, 69, 279, 92, 94, 95, 96, 99, 100>;

struct SessaoIA : testing::Test {
  OrtAPI api;
  std::string grafo, pesos, um;
  std::vector<float> x;

  void SetUp() override {
    ASSERT_FALSE(apoio_ia::fixturas().empty()) << "python3-onnx e python3-numpy fazem os modelos";
    const auto& real = iaAPI();
    ASSERT_TRUE(real) << real.error().msg;
    conta::real = &*real;
    api = *real;
    // Only the copy is changed. If the wrappers were put into the table behind conta::real, they
    // would call themselves without end.
    envolver(api, Contadas{});
    conta::chamadas.clear();
    conta::feitos.clear();
    conta::soltos.clear();
    conta::falharEm = -1;
    grafo = apoio_ia::ler("ia/modelo-teste.onnx");
    // The parts are joined in number order, since the weights are one run of bytes cut in three.
    for (int i = 1; i <= 3; ++i) pesos += apoio_ia::ler("ia/modelo-teste-pesos-" + std::to_string(i) + ".wasm");
    um = apoio_ia::ler("ia/modelo-um-1.wasm") + apoio_ia::ler("ia/modelo-um-2.wasm");
    std::string bx = apoio_ia::ler("x.bin");
    ASSERT_EQ(bx.size(), iaBlocoBytes);
    x.resize(iaBlocoValores);
    std::memcpy(x.data(), bx.data(), bx.size());
  }

  // every kind of object made was released as often
  void tudoSolto() {
    // The first loop finds objects never released, the second releases with nothing made to match.
    // Indexing with [] may add a zero entry, but only to the map that is not being walked.
    for (auto [k, n] : conta::feitos) EXPECT_EQ(conta::soltos[k], n) << "entrada de soltura " << k;
    for (auto [k, n] : conta::soltos) EXPECT_EQ(conta::feitos[k], n) << "entrada de soltura " << k;
  }

  std::string rodarEJuntar(IaSessao& s, Resultado<void>* r = nullptr) {
    // One buffer with "p" first and one byte per value of "l" after it, the layout of the expected
    // files, so that a single comparison covers both outputs.
    std::string b(iaBlocoBytes + iaBlocoValores, '\0');
    auto res = s.rodar(x, std::span(b).first(iaBlocoBytes), std::span(b).subspan(iaBlocoBytes));
    if (r) *r = res;
    return b;
  }
};
}  // namespace

TEST_F(SessaoIA, PassosNaOrdemEOpcoesSoltas) {
  struct Caso {
    bool comPesos, semArena, semPadrao;
    // 19 is there only with semArena, and 17 and 279 only in the cases with weights and semPadrao.
    // The options are released (100) last, once the session (8) and the object from 69 exist.
    std::vector<int> passos;
  } casos[] = {
      {true, true, true, {3, 10, 23, 13, 24, 25, 19, 17, 279, 8, 69, 100}},
      {true, false, true, {3, 10, 23, 13, 24, 25, 17, 279, 8, 69, 100}},
      {false, true, false, {3, 10, 23, 13, 24, 25, 19, 8, 69, 100}},
      {false, false, false, {3, 10, 23, 13, 24, 25, 8, 69, 100}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(testing::Message() << c.comPesos << c.semArena << c.semPadrao);
    conta::chamadas.clear();
    conta::feitos.clear();
    conta::soltos.clear();
    auto s = c.comPesos ? iaNovaSessao(api, grafo, pesos, 2, c.semArena, c.semPadrao)
                        : iaNovaSessao(api, um, std::nullopt, 0, c.semArena, c.semPadrao);
    ASSERT_TRUE(s) << s.error().msg;
    EXPECT_EQ(conta::chamadas, c.passos);
    // Checked before any block runs: the session works without its options.
    EXPECT_EQ(conta::soltos[100], conta::feitos[100]);

    // a block gives what numpy computed; its tensors are released
    Resultado<void> r;
    std::string saida = rodarEJuntar(**s, &r);
    ASSERT_TRUE(r) << r.error().msg;
    EXPECT_TRUE(saida == apoio_ia::ler(c.comPesos ? "esperado.bin" : "esperado-um.bin"));
    EXPECT_EQ((*s)->blocos, 1);
    // The input tensor and the two outputs of the run.
    EXPECT_EQ(conta::soltos[96], 3);

    conta::chamadas.clear();
    (*s)->fechar();
    // The reverse of the order of making: 69, 8 and 3 are undone by 94, 95 and 92.
    EXPECT_EQ(conta::chamadas, (std::vector<int>{94, 95, 92}));
    (*s)->fechar();
    s->reset();
    EXPECT_EQ(conta::chamadas.size(), 3u) << "a second close releases nothing";
    tudoSolto();
  }
}

TEST_F(SessaoIA, FalhaEmCadaPassoSoltaOQueFoiFeito) {
  for (int passo : {3, 10, 23, 13, 24, 25, 19, 17, 279, 8, 69}) {
    SCOPED_TRACE(passo);
    // A failure at 8, for example, comes when the environment and the options exist, so 92 and 100
    // must each be called once more. The counts are not cleared between steps, so a leak in one
    // step also shows in the later ones.
    conta::falharEm = passo;
    auto s = iaNovaSessao(api, grafo, pesos, 1, true, true);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().msg, "falha injetada");
    tudoSolto();
  }
}

TEST_F(SessaoIA, ModelosQueABibliotecaRecusa) {
  struct Caso {
    const char* nome;
    std::string modelo;
    std::optional<std::string> pesos;
  } casos[] = {
      {"bytes que não são um modelo", apoio_ia::ler("ia/modelo-quebrado.onnx"), std::nullopt},
      {"dados externos com outro nome", apoio_ia::ler("ia/modelo-outro.onnx"), pesos},
      {"grafo sem os seus pesos", grafo, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // The view points into casos, which outlives the call.
    auto s = iaNovaSessao(api, c.modelo, c.pesos ? std::optional<std::string_view>(*c.pesos) : std::nullopt, 1,
                          true, true);
    ASSERT_FALSE(s);
    EXPECT_FALSE(s.error().msg.empty());
    EXPECT_EQ(conta::feitos[95], 0) << "no session was made";
    tudoSolto();
  }
}

TEST_F(SessaoIA, SaidaQueNaoEhUmBlocoNaoECopiada) {
  // its "p" holds half a block: copying a whole block out of it would read past its end
  auto s = iaNovaSessao(api, apoio_ia::ler("ia/modelo-menor.onnx"), std::nullopt, 1, true, true);
  ASSERT_TRUE(s) << s.error().msg;
  Resultado<void> r;
  rodarEJuntar(**s, &r);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().msg, "saída do modelo com tamanho errado");
  // The library did run the model, so its outputs exist and must be released, but a refused result
  // does not count as a block.
  EXPECT_EQ((*s)->blocos, 0);
  s->reset();
  tudoSolto();
}

TEST_F(SessaoIA, FalhaAoRodarSoltaOsTensores) {
  auto s = iaNovaSessao(api, grafo, pesos, 1, true, true);
  ASSERT_TRUE(s) << s.error().msg;
  // One session goes through all six failures, from making the input tensor to reading the
  // outputs.
  for (int passo : {49, 9, 65, 61, 62, 51}) {
    SCOPED_TRACE(passo);
    conta::falharEm = passo;
    Resultado<void> r;
    rodarEJuntar(**s, &r);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().msg, "falha injetada");
    // Only what belongs to a run is compared here. tudoSolto would fail at this point, because the
    // open session still holds its own objects.
    EXPECT_EQ(conta::soltos[96], conta::feitos[96]);
    EXPECT_EQ(conta::soltos[99], conta::feitos[99]);
  }
  EXPECT_EQ((*s)->blocos, 0);
  conta::falharEm = -1;
  Resultado<void> r;
  // After the six failures the same session still gives the right block, and only this one is
  // counted.
  EXPECT_TRUE(rodarEJuntar(**s, &r) == apoio_ia::ler("esperado.bin"));
  EXPECT_EQ((*s)->blocos, 1);

  // a block of the wrong size reaches no entry
  conta::chamadas.clear();
  std::vector<float> curto(iaBlocoValores - 1);
  std::string b(iaBlocoBytes + iaBlocoValores, '\0');
  auto p = std::span(b).first(iaBlocoBytes), l = std::span(b).subspan(iaBlocoBytes);
  // Each call has one buffer that is a single element short: the input, then "p", then "l". All
  // three run before the loop looks at the first result.
  for (auto errado : {(*s)->rodar(curto, p, l), (*s)->rodar(x, p.first(iaBlocoBytes - 1), l),
                      (*s)->rodar(x, p, l.first(iaBlocoValores - 1))}) {
    ASSERT_FALSE(errado);
    EXPECT_EQ(errado.error().msg, "bloco com tamanho errado");
  }
  EXPECT_TRUE(conta::chamadas.empty());
  s->reset();
  tudoSolto();
}
