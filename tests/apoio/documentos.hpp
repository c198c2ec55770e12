#pragma once
// The user's documents (or downloads) folder moved for one test and put back when it ends. Linux
// takes it from the environment the test sets (HOME, XDG_CONFIG_HOME's user-dirs.dirs), so
// nothing is done there; Windows keeps it among the user's shell folders in the registry, which
// the programs a test starts read too, and gives it only while the folder exists, as a user's
// always does.
#include <string>

#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#include <optional>

#include "base/mingw/utf16.hpp"
#endif

namespace apoio {

#ifdef _WIN32
class PastaDoUsuario {
 public:
  // `nome`: the folder's value among the shell folders
  PastaDoUsuario(const wchar_t* nome, const std::string& pasta) : nome(nome) {
    wchar_t v[32768];
    DWORD tam = sizeof v, tipo = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, chave, nome, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                       &tipo, v, &tam) == ERROR_SUCCESS)
      antes_ = {tipo, v};
    std::filesystem::path p = std::filesystem::path(largo(pasta)).make_preferred();
    std::filesystem::create_directories(p);
    escrever(REG_SZ, p.wstring());
  }
  ~PastaDoUsuario() {
    if (antes_) {
      escrever(antes_->first, antes_->second);
    } else {
      ::RegDeleteKeyValueW(HKEY_CURRENT_USER, chave, nome);
    }
  }
  PastaDoUsuario(const PastaDoUsuario&) = delete;
  PastaDoUsuario& operator=(const PastaDoUsuario&) = delete;

 private:
  static constexpr const wchar_t* chave = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  const wchar_t* nome;

  void escrever(DWORD tipo, const std::wstring& valor) {
    ::RegSetKeyValueW(HKEY_CURRENT_USER, chave, nome, tipo, valor.c_str(), DWORD((valor.size() + 1) * sizeof(wchar_t)));
  }
  std::optional<std::pair<DWORD, std::wstring>> antes_;
};

struct Documentos : PastaDoUsuario {
  explicit Documentos(const std::string& pasta) : PastaDoUsuario(L"Personal", pasta) {}
};
struct Downloads : PastaDoUsuario {
  explicit Downloads(const std::string& pasta) : PastaDoUsuario(L"{374DE290-123F-4565-9164-39C4925E467B}", pasta) {}
};
#else
class Documentos {
 public:
  explicit Documentos(const std::string&) {}
  Documentos(const Documentos&) = delete;
  Documentos& operator=(const Documentos&) = delete;
};
#endif

}  // namespace apoio
