#include "base/pasta_listar.hpp"

#include <windows.h>

#include "base/mingw/utf16.hpp"

std::optional<std::vector<std::pair<std::string, TipoEntrada>>> listarPasta(const std::string& pasta) {
  WIN32_FIND_DATAW f;
  HANDLE h = ::FindFirstFileExW(largo(pasta + "\\*").c_str(), FindExInfoBasic, &f, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::pair<std::string, TipoEntrada>> r;
  do {
    std::wstring_view n = f.cFileName;
    if (n == L"." || n == L"..") continue;
    TipoEntrada t = (f.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? TipoEntrada::ligacao
                    : (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)   ? TipoEntrada::pasta
                                                                        : TipoEntrada::arquivo;
    r.emplace_back(estreito(n), t);
  } while (::FindNextFileW(h, &f));
  ::FindClose(h);
  return r;
}
