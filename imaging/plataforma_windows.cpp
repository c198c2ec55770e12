// The registry, the drives and the paths as Windows has them: keys are opened for reading as
// they are asked for, and a Windows path is the file's own path.
#include <windows.h>

#include "base/mingw/utf16.hpp"
#include "imaging/caminho_windows.hpp"
#include "imaging/plataforma_linux.hpp"

namespace plataforma {

// Owns one open handle. The ChaveRegistro objects share it through dono_, and it is closed when
// the last of them goes.
struct ChaveRegistro::No {
  HKEY k = nullptr;
  ~No() {
    if (k) ::RegCloseKey(k);
  }
};

namespace {

// Null stands for any failure, be it a missing key or one that may not be read, so callers cannot
// tell these apart.
std::shared_ptr<ChaveRegistro::No> abrirChave(HKEY pai, std::string_view caminho) {
  HKEY k;
  if (::RegOpenKeyExW(pai, largo(caminho).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return nullptr;
  auto no = std::make_shared<ChaveRegistro::No>();
  no->k = k;
  return no;
}

}  // namespace

std::vector<std::string> ChaveRegistro::subchaves() const {
  std::vector<std::string> r;
  for (DWORD i = 0;; ++i) {
    wchar_t nome[256];  // the longest key name the registry allows, with its end
    // Goes in as the buffer's size and comes back as the name's length without its end, so it must
    // be set again in each round.
    DWORD n = 256;
    LSTATUS s = ::RegEnumKeyExW(no_->k, i, nome, &n, nullptr, nullptr, nullptr, nullptr);
    if (s == ERROR_NO_MORE_ITEMS) break;
    if (s == ERROR_SUCCESS) r.push_back(estreito(std::wstring_view(nome, n)));
  }
  return r;
}

std::optional<ChaveRegistro> ChaveRegistro::abrir(std::string_view nome) const {
  auto no = abrirChave(no_->k, nome);
  if (!no) return std::nullopt;
  // Taken before the move below, which leaves no empty.
  const No* p = no.get();
  return ChaveRegistro(std::move(no), p);
}

std::optional<std::string> ChaveRegistro::valor(std::string_view nome) const {
  std::wstring n = largo(nome);
  DWORD tipo = 0, tam = 0;
  // The first call has no buffer and only asks for the type and the size in bytes.
  if (::RegQueryValueExW(no_->k, n.c_str(), nullptr, &tipo, nullptr, &tam) != ERROR_SUCCESS) return std::nullopt;
  // environment references stay as written
  if (tipo != REG_SZ && tipo != REG_EXPAND_SZ) return std::nullopt;
  // One character more than reported. "AB" stored with its end takes 6 bytes, so the buffer holds
  // 4 characters; the second call sets tam back to 6, which leaves 3, and the loop below drops the
  // end. A value stored without an end comes out the same.
  std::wstring v(tam / sizeof(wchar_t) + 1, L'\0');
  tam = DWORD(v.size() * sizeof(wchar_t));
  if (::RegQueryValueExW(no_->k, n.c_str(), nullptr, &tipo, reinterpret_cast<BYTE*>(v.data()), &tam) != ERROR_SUCCESS)
    return std::nullopt;
  v.resize(tam / sizeof(wchar_t));
  while (!v.empty() && v.back() == L'\0') v.pop_back();
  return estreito(v);
}

Registro Registro::ler() {
  Registro r;
  r.dados_ = std::make_shared<int>(0);  // keys are opened live
  return r;
}

std::optional<ChaveRegistro> Registro::abrir(RaizRegistro raiz, std::string_view caminho) const {
  auto no = abrirChave(raiz == RaizRegistro::maquina ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, caminho);
  if (!no) return std::nullopt;
  const ChaveRegistro::No* p = no.get();
  return ChaveRegistro(std::move(no), p);
}

std::optional<std::vector<Unidade>> unidades() {
  DWORD mascara = ::GetLogicalDrives();
  // Zero means that the call failed, which is not the same as an empty list.
  if (!mascara) return std::nullopt;
  std::vector<Unidade> r;
  for (char l = 'C'; l <= 'Z'; ++l) {
    // Bit 0 is drive A, so C is bit 2.
    if (!(mascara & (1u << (l - 'A')))) continue;
    wchar_t raiz[] = {wchar_t(l), L':', L'\\', 0};
    TipoUnidade t;
    switch (::GetDriveTypeW(raiz)) {
      case DRIVE_FIXED: t = TipoUnidade::fixa; break;
      case DRIVE_REMOVABLE: t = TipoUnidade::removivel; break;
      case DRIVE_REMOTE: t = TipoUnidade::rede; break;
      case DRIVE_CDROM: t = TipoUnidade::cd; break;
      case DRIVE_RAMDISK: t = TipoUnidade::ram; break;
      default: t = TipoUnidade::desconhecida;
    }
    r.push_back({l, t});
  }
  return r;
}

std::string arquivoLocal(std::string_view caminho) {
  // UNC, relative and POSIX paths all fail this test. Whether the drive or the file exists is not
  // checked.
  if (caminho.size() < 3 || caminho[1] != ':' || (caminho[2] != '\\' && caminho[2] != '/')) return "";
  return winLimpar(caminho);
}

}  // namespace plataforma
