// The NanoPix screen layer on Windows, under Wine and Xvfb, against a stand-in NanoPix window
// (nanopix_falso.cpp) that records every click and key it gets: the window search, pictures of
// the window and the labels found in them, the patient chosen by labels and by taught points, the
// curtain and the notice, bringing another program forward, and the sensor program found through
// the list of installed software.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/mingw/utf16.hpp"
#include "base/texto.hpp"
#include "imaging/aviso_tela.hpp"
#include "imaging/nanopix_cliques.hpp"
#include "imaging/nanopix_tela.hpp"
#include "imaging/nanopix_trava.hpp"
#include "imaging/plataforma_linux.hpp"
#include "imaging/ponte_sensor.hpp"
#include "tests/apoio/processo.hpp"

namespace fs = std::filesystem;

namespace {

// The stand-in's controls (client coordinates at 96 DPI, before any shift): the centres of the
// "Paciente" tab, the search box, "Pesquisar", the first row of the list and the "Capturar" tab.
const std::vector<NpPonto> kPontos = {{90, 30}, {150, 167}, {370, 170}, {460, 246}, {300, 30}};
constexpr int kLarg = 900, kAlt = 600;

// One stand-in NanoPix, ended with the object.
class Falso {
 public:
  Falso(const std::string& exe, std::vector<std::string> opcoes) {
    registro = fs::path(exe).parent_path().string() + "\\registro-" + std::to_string(++contador) + ".txt";
    std::wstring linha = L"\"" + largo(exe) + L"\" \"" + largo(registro) + L"\"";
    for (auto& o : opcoes) linha += L" \"" + largo(o) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    iniciou = ::CreateProcessW(nullptr, linha.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  }
  ~Falso() {
    if (!iniciou) return;
    ::TerminateProcess(pi.hProcess, 0);
    ::WaitForSingleObject(pi.hProcess, INFINITE);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
  }
  std::vector<std::string> linhas() const {
    std::ifstream f(registro);
    std::vector<std::string> r;
    for (std::string l; std::getline(f, l);) r.push_back(l);
    return r;
  }
  bool disse(const std::string& linha) const {
    for (auto& l : linhas())
      if (l == linha) return true;
    return false;
  }
  std::vector<NpPonto> cliques() const {
    std::vector<NpPonto> r;
    for (auto& l : linhas()) {
      std::istringstream s(l);
      std::string tipo;
      NpPonto p;
      if (s >> tipo >> p.x >> p.y && tipo == "clique") r.push_back(p);
    }
    return r;
  }
  std::string digitado() const {
    std::string r;
    for (auto& l : linhas())
      if (l.rfind("car ", 0) == 0) r += char(std::stoi(l.substr(4)));
    return r;
  }
  // The top-level window of this process.
  HWND janela() const {
    struct B {
      DWORD pid;
      HWND h = nullptr;
    } b{pi.dwProcessId};
    ::EnumWindows(
        [](HWND h, LPARAM l) -> BOOL {
          auto* b = reinterpret_cast<B*>(l);
          DWORD pid = 0;
          ::GetWindowThreadProcessId(h, &pid);
          if (pid != b->pid || !::IsWindowVisible(h)) return TRUE;
          b->h = h;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&b));
    return b.h;
  }

  PROCESS_INFORMATION pi{};
  bool iniciou = false;
  std::string registro;

 private:
  static inline int contador = 0;
};

class NanoPixNaTela : public ::testing::Test {
 protected:
  void SetUp() override {
    tela = npTelaAtual();
    ASSERT_TRUE(tela);
    pasta = apoio::pastaTemporaria("nanopix");
    exe = pasta + "\\NanoPix.exe";
    fs::copy_file(TAVIK_NANOPIX_FALSO_BIN, exe);
  }
  void TearDown() override {
    if (tela) tela->travar(false);
  }

  // A stand-in titled "NanoPix", once its window is NanoPix's for the layer and painted.
  std::unique_ptr<Falso> abrir(std::vector<std::string> opcoes = {}) {
    auto f = std::make_unique<Falso>(exe, std::move(opcoes));
    EXPECT_TRUE(f->iniciou);
    EXPECT_TRUE(apoio::esperar([&] {
      auto j = tela->janela();
      return j && j->h == reinterpret_cast<NpJanela>(f->janela()) && f->disse("tela inicio");
    }));
    return f;
  }

  // The labels cut from pictures of the stand-in as a teaching takes them: before the first, the
  // third and the fifth click.
  std::vector<NpRecorte> ensinar(const Falso& f) {
    auto j = tela->janela();
    EXPECT_TRUE(j);
    if (!j) return {};
    EXPECT_TRUE(tela->frente(j->h));
    std::vector<std::optional<ImagemCinza>> capturas(npNumPassos);
    for (int i = 0; i < npNumPassos; ++i) {
      if (i % 2 == 0)
        if (auto img = tela->captura(j->h)) capturas[i] = npCinza(*img);
      EXPECT_TRUE(tela->clicar(j->x + kPontos[i].x, j->y + kPontos[i].y));
      if (i == 1) EXPECT_TRUE(tela->limparEDigitar("Lima"));
      EXPECT_TRUE(apoio::esperar([&] { return int(f.cliques().size()) == i + 1; }));
    }
    return npRecortesDoEnsino(kPontos, 96, capturas);
  }

  // The overlay window and its screen rectangle, when it is shown.
  static std::optional<RECT> sobreposta() {
    HWND h = ::FindWindowW(L"TavikAvisoTela", L"TavikAvisoTela");
    RECT r;
    if (!h || !::IsWindowVisible(h) || !::GetWindowRect(h, &r)) return std::nullopt;
    return r;
  }

  std::shared_ptr<NpTela> tela;
  std::string pasta, exe;
};

TEST_F(NanoPixNaTela, SoContaAJanelaChamadaNanoPixDoNanoPixExe) {
  // the same window under another executable's name, and NanoPix.exe with another title
  std::string outro = pasta + "\\Outro.exe";
  fs::copy_file(exe, outro);
  Falso impostor(outro, {}), prefixo(exe, {"--titulo", "NanoPix 2"});
  ASSERT_TRUE(apoio::esperar([&] { return impostor.janela() && prefixo.janela(); }));
  EXPECT_FALSE(tela->janela());

  auto f = abrir();
  auto j = tela->janela();
  ASSERT_TRUE(j);
  EXPECT_EQ(j->h, reinterpret_cast<NpJanela>(f->janela()));
  EXPECT_EQ(j->larg, kLarg);
  EXPECT_EQ(j->alt, kAlt);
  POINT p{0, 0};
  ::ClientToScreen(f->janela(), &p);
  EXPECT_EQ(j->x, p.x);
  EXPECT_EQ(j->y, p.y);

  // minimised: found, without a size, and no picture of it
  ::ShowWindow(f->janela(), SW_MINIMIZE);
  ASSERT_TRUE(apoio::esperar([&] { return ::IsIconic(f->janela()); }));
  j = tela->janela();
  ASSERT_TRUE(j);
  EXPECT_EQ(j->larg, 0);
  EXPECT_FALSE(tela->captura(j->h));
  // brought back to the front restored
  EXPECT_TRUE(tela->frente(j->h));
  EXPECT_TRUE(tela->naFrente(j->h));
  j = tela->janela();
  ASSERT_TRUE(j);
  EXPECT_EQ(j->larg, kLarg);
}

// A window that renders into memory and one that paints only on screen give the same picture
// (Wine renders no other process's window into memory: there both come from the screen).
TEST_F(NanoPixNaTela, CapturaDaMemoriaOuDaTela) {
  std::optional<ImagemRGBA> imagens[2];
  for (int i = 0; i < 2; ++i) {
    auto f = abrir(i ? std::vector<std::string>{"--sem-impressao"} : std::vector<std::string>{});
    auto j = tela->janela();
    ASSERT_TRUE(j);
    ASSERT_TRUE(tela->frente(j->h));
    imagens[i] = tela->captura(j->h);
    ASSERT_TRUE(imagens[i]);
    EXPECT_EQ(imagens[i]->larg, kLarg);
    EXPECT_EQ(imagens[i]->alt, kAlt);
    EXPECT_TRUE(npDesenhada(*imagens[i]));
  }
  EXPECT_EQ(imagens[0]->px, imagens[1]->px);
  // the "Capturar" tab: its dark box, opaque
  const auto& px = imagens[0]->px;
  std::size_t k = (std::size_t(15) * kLarg + 240) * 4;
  EXPECT_EQ(px[k], 40);
  EXPECT_EQ(px[k + 3], 255);
}

// The user's click inside NanoPix counts in client coordinates; one elsewhere does not.
TEST_F(NanoPixNaTela, EsperaOCliqueDentroDoNanoPix) {
  auto f = abrir();
  auto j = tela->janela();
  ASSERT_TRUE(j);
  ASSERT_TRUE(tela->frente(j->h));
  // the wait asks whether to stop on each look at the button, after its first one
  std::atomic<bool> olhando = false;
  std::optional<NpCliqueVisto> visto;
  std::jthread espera([&] {
    visto = tela->esperarClique(relogio::agoraSistema() + apoio::limiteDeTravamento, [&] {
      olhando = true;
      return false;
    });
  });
  ASSERT_TRUE(apoio::esperar([&] { return olhando.load(); }));
  ASSERT_TRUE(tela->clicar(j->x + j->larg + 20, j->y + 10));  // outside the window
  ASSERT_TRUE(tela->clicar(j->x + 123, j->y + 45));
  espera.join();
  ASSERT_TRUE(visto);
  EXPECT_EQ(visto->x, 123);
  EXPECT_EQ(visto->y, 45);
  EXPECT_EQ(visto->larg, kLarg);
  EXPECT_EQ(visto->alt, kAlt);
}

// Taught on one NanoPix, the labels find the buttons of another whose controls moved, and the
// patient is chosen there; the lock stays on with the ready curtain until it is released.
TEST_F(NanoPixNaTela, EscolheOPacientePelosRotulos) {
  NpCliquesCfg cfg;
  {
    auto f = abrir();
    cfg.recortes = ensinar(*f);
    EXPECT_TRUE(f->disse("captura 0345 Joao Lima"));
  }
  ASSERT_EQ(cfg.recortes.size(), 4u);
  cfg.pontos = kPontos;
  cfg.larg = kLarg, cfg.alt = kAlt, cfg.dpi = 96;

  constexpr int kDesloc = 60;
  auto f = abrir({"--desloc", std::to_string(kDesloc)});
  auto r = npIrParaCapturar(tela.get(), "0346", false, cfg);
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_TRUE(*r);  // by the labels
  EXPECT_TRUE(f->disse("captura 0346 Joana Lima"));
  EXPECT_EQ(f->digitado().substr(f->digitado().size() - 4), "0346");
  auto cs = f->cliques();
  ASSERT_EQ(cs.size(), 6u);  // "Paciente", box, "Pesquisar", row, "Capturar" twice
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(cs[i].x, kPontos[i].x + kDesloc, 12) << i;
    EXPECT_NEAR(cs[i].y, kPontos[i].y, 12) << i;
  }
  // the ready curtain over the whole screen, until the lock goes
  auto r2 = sobreposta();
  ASSERT_TRUE(r2);
  EXPECT_EQ(r2->left, ::GetSystemMetrics(SM_XVIRTUALSCREEN));
  EXPECT_EQ(r2->right - r2->left, ::GetSystemMetrics(SM_CXVIRTUALSCREEN));
  tela->travar(false);
  EXPECT_TRUE(apoio::esperar([] { return !sobreposta(); }));
}

// Without labels the taught points are clicked as they are, with the record number typed over
// what the search box held.
TEST_F(NanoPixNaTela, EscolheOPacientePelosPontosEnsinados) {
  NpCliquesCfg cfg;
  cfg.pontos = kPontos;
  cfg.larg = kLarg, cfg.alt = kAlt, cfg.dpi = 96;
  auto f = abrir();
  auto r = npIrParaCapturar(tela.get(), "0012", false, cfg);
  ASSERT_TRUE(r) << r.error().msg;
  EXPECT_FALSE(*r);
  EXPECT_TRUE(f->disse("captura 0012 Maria Souza"));
  EXPECT_EQ(f->digitado(), std::string("\x01") + "0012");  // Ctrl+A, then the number
  EXPECT_TRUE(f->disse("tecla 46"));                      // Delete
  auto cs = f->cliques();
  ASSERT_EQ(cs.size(), 6u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(cs[i], kPontos[i]) << i;
  EXPECT_EQ(cs[5], kPontos[4]);
}

// The lock's curtain covers the screen; the automation's own input passes the lock; the release
// takes the curtain away, once.
TEST_F(NanoPixNaTela, TravaMostraACortinaEDeixaPassarOsCliquesDoTavik) {
  auto f = abrir();
  auto j = tela->janela();
  ASSERT_TRUE(j);
  ASSERT_TRUE(tela->frente(j->h));
  tela->travar(true);
  ASSERT_TRUE(apoio::esperar([] { return sobreposta().has_value(); }));
  tela->etapa(3, 6);
  ASSERT_TRUE(tela->clicar(j->x + kPontos[0].x, j->y + kPontos[0].y));
  EXPECT_TRUE(apoio::esperar([&] { return f->disse("tela busca"); }));
  ASSERT_TRUE(tela->limparEDigitar("7"));
  EXPECT_TRUE(apoio::esperar([&] { return f->disse("car 55"); }));
  auto r = sobreposta();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->right - r->left, ::GetSystemMetrics(SM_CXVIRTUALSCREEN));
  EXPECT_EQ(r->bottom - r->top, ::GetSystemMetrics(SM_CYVIRTUALSCREEN));
  // a picture under the curtain is NanoPix's, not the curtain's
  auto img = tela->captura(j->h);
  ASSERT_TRUE(img);
  std::size_t k = (std::size_t(15) * kLarg + 240) * 4;
  EXPECT_EQ(img->px[k], 40);
  EXPECT_TRUE(sobreposta());  // and the curtain is back
  EXPECT_FALSE(tela->parou());
  tela->travar(false);
  EXPECT_TRUE(apoio::esperar([] { return !sobreposta(); }));
  tela->travar(false);  // twice: nothing more
  EXPECT_FALSE(sobreposta());
}

TEST_F(NanoPixNaTela, AvisoNoCantoDoNanoPix) {
  auto f = abrir();
  auto j = tela->janela();
  ASSERT_TRUE(j);
  tela->aviso("Tavik · passo 1 de 5\nClique em Paciente");
  ASSERT_TRUE(apoio::esperar([] { return sobreposta().has_value(); }));
  auto caixa = avisoCaixa("x", j->x, j->y, j->larg, j->alt, 96);
  auto r = *sobreposta();
  EXPECT_EQ(r.left, caixa.x);
  EXPECT_EQ(r.top, caixa.y);
  EXPECT_EQ(r.right - r.left, caixa.l);
  EXPECT_EQ(r.bottom - r.top, caixa.a);
  tela->aviso("");
  EXPECT_TRUE(apoio::esperar([] { return !sobreposta(); }));
}

TEST_F(NanoPixNaTela, TrazOutroProgramaParaAFrente) {
  std::string outro = pasta + "\\Sensor.exe";
  fs::copy_file(exe, outro);
  Falso sensor(outro, {"--titulo", "Sensor"});
  auto f = abrir();
  ASSERT_TRUE(apoio::esperar([&] { return sensor.janela() != nullptr; }));
  ASSERT_TRUE(tela->frente(tela->janela()->h));
  EXPECT_TRUE(psProgramaFrente("C:\\Programas\\SENSOR.EXE"));
  EXPECT_EQ(::GetForegroundWindow(), sensor.janela());
  EXPECT_FALSE(psProgramaFrente("Nenhum.exe"));
}

// NanoPix installed where the list of installed software says, outside the program folders.
TEST(SensorNoWindows, AchaONanoPixPelaListaDeProgramasInstalados) {
  auto pasta = apoio::pastaTemporaria("instalado");
  fs::create_directories(pasta + "\\MK Life\\bin");
  fs::copy_file(TAVIK_NANOPIX_FALSO_BIN, pasta + "\\MK Life\\bin\\NanoPix.exe");
  const wchar_t* chave = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NanoPixTeste";
  HKEY k;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, chave, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  auto gravar = [&](const wchar_t* nome, const std::string& v) {
    std::wstring w = largo(v);
    ::RegSetValueExW(k, nome, 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()), DWORD((w.size() + 1) * 2));
  };
  gravar(L"DisplayName", "NanoPix 3.2");
  gravar(L"Publisher", "MK Life");
  gravar(L"InstallLocation", "\"" + pasta + "\"");
  ::RegCloseKey(k);

  auto progs = psDetectar(true);
  ::RegDeleteKeyW(HKEY_CURRENT_USER, chave);
  auto it = std::find_if(progs.begin(), progs.end(), [](const PsProg& p) { return p.id == "nanopix"; });
  ASSERT_NE(it, progs.end());
  EXPECT_TRUE(iguaisSemCaixa(it->exe, pasta + "\\MK Life\\bin\\NanoPix.exe")) << it->exe;

  // and C: is a fixed disk among the roots
  auto us = plataforma::unidades();
  ASSERT_TRUE(us);
  auto c = std::find_if(us->begin(), us->end(), [](const plataforma::Unidade& u) { return u.letra == 'C'; });
  ASSERT_NE(c, us->end());
  EXPECT_EQ(c->tipo, plataforma::TipoUnidade::fixa);
}

}  // namespace
