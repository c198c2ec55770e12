#pragma once
// The registry and the drives an imaging test gives the readers. Linux has neither, and its
// readers take a registry fixture (JSON, "TAVIK_REGISTRO") and a drive map of folders
// ("TAVIK_UNIDADES"). Windows readers read the system's own: there the fixture is loaded into a
// key of the test that stands for the two roots in this process, and the drives but C: are
// mapped to the test's folders through Wine's mount manager; C: stays the system's drive, and
// what the test made in it goes away with the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "imaging/plataforma_linux.hpp"
#include "tests/apoio/ambiente.hpp"

#ifdef _WIN32
#include "base/arquivo.hpp"
#include "base/texto.hpp"
#include "tests/apoio/unidade_wine.hpp"
#else
#include <fstream>
#endif

namespace apoio {

class Unidades {
 public:
  using Lista = std::vector<std::pair<char, plataforma::TipoUnidade>>;
  // Each letter a folder below the root, named by the letter.
  Unidades(Variaveis& vars, const std::string& raiz, Lista us) : raiz_(raiz), us_(std::move(us)) {
#ifdef _WIN32
    (void)vars;
    for (const auto& [l, t] : us_) {
      if (l == 'C') {
        antesC_ = nomesEmC();
        continue;
      }
      auto p = pasta(l);
      std::filesystem::create_directories(p);
      if (!mapearUnidade(wchar_t(l), tipoWindows(t), caminhoUnix(textoDoCaminho(p))))
        ADD_FAILURE() << "drive " << l << ": not mapped by Wine's mount manager";
    }
#else
    std::string mapa;
    for (const auto& [l, t] : us_) mapa += std::string(1, l) + "=" + pasta(l).string() + "," + nome(t) + ";";
    vars.definir("TAVIK_UNIDADES", mapa);
#endif
  }
  Unidades(const Unidades&) = delete;
  Unidades& operator=(const Unidades&) = delete;
  ~Unidades() {
#ifdef _WIN32
    for (const auto& [l, t] : us_) {
      if (l != 'C') {
        mapearUnidade(wchar_t(l), DRIVE_NO_ROOT_DIR, "");
      } else {
        // a program the test started from there may still be ending, and its file cannot go until it has
        for (const auto& p : nomesEmC())
          if (!antesC_.contains(p))
            esperar([&] {
              std::error_code ec;
              std::filesystem::remove_all(p, ec);
              return !std::filesystem::exists(p, ec);
            });
      }
    }
#endif
  }

  // The fixed drives the readers see, in order: the test's, and on Windows the system's others.
  std::vector<char> fixas() const {
    std::vector<char> r;
    for (char l = 'C'; l <= 'Z'; ++l) {
      bool daTeste = false;
      for (const auto& [m, t] : us_)
        if (m == l) {
          daTeste = true;
          if (t == plataforma::TipoUnidade::fixa) r.push_back(l);
        }
#ifdef _WIN32
      const wchar_t raiz[] = {wchar_t(l), L':', L'\\', 0};
      if (!daTeste && (::GetLogicalDrives() & (1u << (l - 'A'))) && ::GetDriveTypeW(raiz) == DRIVE_FIXED) r.push_back(l);
#else
      (void)daTeste;
#endif
    }
    return r;
  }

  // Where the drive's files lie, as the test writes them.
  std::filesystem::path pasta(char letra) const {
#ifdef _WIN32
    if (letra == 'C') return "C:\\";
#endif
    return std::filesystem::path(raiz_) / std::string(1, letra);
  }

 private:
#ifdef _WIN32
  static UINT tipoWindows(plataforma::TipoUnidade t) {
    switch (t) {
      case plataforma::TipoUnidade::removivel: return DRIVE_REMOVABLE;
      case plataforma::TipoUnidade::rede: return DRIVE_REMOTE;
      case plataforma::TipoUnidade::cd: return DRIVE_CDROM;
      case plataforma::TipoUnidade::ram: return DRIVE_RAMDISK;
      default: return DRIVE_FIXED;
    }
  }
  // C:'s names, but of the system's folder only its own entries: the tests make nothing deeper there
  static std::set<std::filesystem::path> nomesEmC() {
    std::set<std::filesystem::path> r;
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it("C:\\", std::filesystem::directory_options::skip_permission_denied,
                                                     ec);
    bool sistema = false;
    for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      if (it.depth() == 0) sistema = iguaisSemCaixa(textoDoCaminho(it->path().filename()), "windows");
      if (sistema && it.depth() >= 1) it.disable_recursion_pending();
      r.insert(it->path());
    }
    return r;
  }
  std::set<std::filesystem::path> antesC_;
#else
  static const char* nome(plataforma::TipoUnidade t) {
    switch (t) {
      case plataforma::TipoUnidade::removivel: return "removivel";
      case plataforma::TipoUnidade::rede: return "rede";
      case plataforma::TipoUnidade::cd: return "cd";
      case plataforma::TipoUnidade::ram: return "ram";
      case plataforma::TipoUnidade::fixa: return "fixa";
      default: return "";
    }
  }
#endif
  std::string raiz_;
  Lista us_;
};

// The registry fixture of one test: {"HKEY_LOCAL_MACHINE": key, "HKEY_CURRENT_USER": key}, a key
// {"valores": {name: text}, "subchaves": [{"nome": name, <key>}, ...]}. Until the first
// gravar, the registry is empty.
class RegistroTeste {
 public:
  // The fixture's file on Linux.
  RegistroTeste(Variaveis& vars, std::string arquivo) : arquivo_(std::move(arquivo)) {
#ifdef _WIN32
    (void)vars;
    nome_ = L"Software\\tavik-teste-registro-" + std::to_wstring(::GetCurrentProcessId());
    ::RegCreateKeyExW(HKEY_CURRENT_USER, nome_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &base_, nullptr);
    ::RegCreateKeyExW(base_, L"HKEY_LOCAL_MACHINE", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &maquina_, nullptr);
    ::RegCreateKeyExW(base_, L"HKEY_CURRENT_USER", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &usuario_, nullptr);
    ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, maquina_);
    ::RegOverridePredefKey(HKEY_CURRENT_USER, usuario_);
#else
    gravar(json::object());
    vars.definir("TAVIK_REGISTRO", arquivo_);
#endif
  }
  RegistroTeste(const RegistroTeste&) = delete;
  RegistroTeste& operator=(const RegistroTeste&) = delete;
  ~RegistroTeste() {
#ifdef _WIN32
    ::RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    ::RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    for (HKEY k : {maquina_, usuario_, base_}) ::RegCloseKey(k);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, nome_.c_str());
#endif
  }

  void gravar(const json& r) {
#ifdef _WIN32
    for (auto [k, nome] : {std::pair{maquina_, "HKEY_LOCAL_MACHINE"}, std::pair{usuario_, "HKEY_CURRENT_USER"}}) {
      ::RegDeleteTreeW(k, nullptr);
      if (auto j = r.find(nome); j != r.end()) preencher(k, *j);
    }
#else
    std::filesystem::create_directories(std::filesystem::path(arquivo_).parent_path());
    std::ofstream(arquivo_, std::ios::binary) << r.dump();
#endif
  }

 private:
#ifdef _WIN32
  static void preencher(HKEY k, const json& j) {
    if (auto v = j.find("valores"); v != j.end())
      for (const auto& [n, x] : v->items()) {
        std::wstring t = largo(x.get<std::string>());
        ::RegSetValueExW(k, largo(n).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(t.c_str()),
                         DWORD((t.size() + 1) * sizeof(wchar_t)));
      }
    if (auto s = j.find("subchaves"); s != j.end())
      for (const auto& x : *s) {
        HKEY f;
        if (::RegCreateKeyExW(k, largo(x["nome"].get<std::string>()).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &f, nullptr) != ERROR_SUCCESS)
          continue;
        preencher(f, x);
        ::RegCloseKey(f);
      }
  }
  std::wstring nome_;
  HKEY base_ = nullptr, maquina_ = nullptr, usuario_ = nullptr;
#endif
  std::string arquivo_;
};

}  // namespace apoio
