/*
 * Finds the user's folders through the known-folder API and the wide environment, and returns them
 * as narrow strings. A failed lookup gives an empty string inside the helpers, which most public
 * functions replace with a path built from another source.
 */
#include "plataforma/sistema.hpp"

#include <windows.h>
#include <shlobj.h>

#include "base/config.hpp"
#include "base/mingw/utf16.hpp"

namespace {
// Read wide: the narrow environment is in the system's code page, and a user's name is not ASCII.
std::string variavel(const wchar_t* nome) {
  // The first call counts the terminator and the second does not: a value of 4 characters gives 5,
  // then 4, so the resize drops the terminator.
  DWORD n = ::GetEnvironmentVariableW(nome, nullptr, 0);
  if (n == 0) return "";
  std::wstring w(n, L'\0');
  n = ::GetEnvironmentVariableW(nome, w.data(), n);
  w.resize(n);
  return estreito(w);
}

std::string pastaConhecida(REFKNOWNFOLDERID id, DWORD flags) {
  wchar_t* p = nullptr;
  std::string r;
  if (::SHGetKnownFolderPath(id, flags, nullptr, &p) == S_OK && p) r = estreito(p);
  ::CoTaskMemFree(p);
  return r;
}
}  // namespace

std::string pastaBaseSistema() {
  std::string l = variavel(L"LOCALAPPDATA");
  if (!l.empty()) return l + "\\Tavik";
  return pastaPrograma() + "\\dados";
}

std::string pastaConfigUsuario() { return pastaConhecida(FOLDERID_RoamingAppData, KF_FLAG_DONT_VERIFY); }

std::string pastaTemporariaUsuario() {
  // the user's own temporary folder, inside the profile
  wchar_t w[MAX_PATH + 2];
  DWORD n = ::GetTempPathW(DWORD(std::size(w)), w);
  // A result larger than the buffer is the size needed, and the buffer then holds no path.
  if (n == 0 || n > std::size(w)) return pastaBaseSistema();
  while (n > 3 && w[n - 1] == L'\\') --n;
  // The trailing backslashes are cut by now, except that of a root such as "C:\", which has 3
  // characters.
  return estreito(std::wstring_view(w, n));
}

std::string pastaDocsTavik() {
  // Without the flag that skips verification the lookup fails when the folder is missing, and the
  // profile path steps in.
  std::string docs = pastaConhecida(FOLDERID_Documents, 0);
  if (docs.empty()) docs = variavel(L"USERPROFILE") + "\\Documents";
  return docs + "\\Tavik";
}

std::vector<std::string> pastasDownloadUsuario() {
  std::string d = pastaConhecida(FOLDERID_Downloads, KF_FLAG_DONT_VERIFY);
  if (d.empty()) d = variavel(L"USERPROFILE") + "\\Downloads";
  return {d};
}
