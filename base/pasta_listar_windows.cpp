/*
 * Fills the caller's buffers from a wildcard search, with each kind taken from the attributes the
 * search returns.
 */
#include "base/pasta_listar.hpp"

#include <windows.h>

#include "base/mingw/utf16.hpp"

bool listarPasta(const std::string& pasta, EntradasDaPasta& e) {
  e.nomes.clear();
  e.itens.clear();
  WIN32_FIND_DATAW f;
  HANDLE h = ::FindFirstFileExW(largo(pasta + "\\*").c_str(), FindExInfoBasic, &f, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return false;
  do {
    std::wstring_view n = f.cFileName;
    if (n == L"." || n == L"..") continue;
    // The reparse bit is tested first because a junction also carries the directory bit and would
    // otherwise read as a plain folder.
    TipoEntrada t = (f.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? TipoEntrada::ligacao
                    : (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? TipoEntrada::pasta
                                                                        : TipoEntrada::arquivo;
    std::string nome = estreito(n);
    // The length is that of the UTF-8 name, as nomes holds UTF-8.
    e.itens.push_back({std::uint32_t(e.nomes.size()), std::uint32_t(nome.size()), t});
    e.nomes += nome;
  } while (::FindNextFileW(h, &f));
  ::FindClose(h);
  return true;
}
