#include "dictation/ia_nativa_linux.hpp"

#include <dlfcn.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <utility>

#include "dictation/ort_api.hpp"

namespace {
std::string lerArquivo(const std::string& caminho) {
  std::ifstream f(caminho);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The number after "Nome:" at a line's start, in the unit the file gives (kB); nothing when absent.
uint64_t campoKB(const std::string& texto, std::string_view nome) {
  size_t p = 0;
  while (p < texto.size()) {
    size_t fim = texto.find('\n', p);
    if (fim == std::string::npos) fim = texto.size();
    std::string_view linha(texto.data() + p, fim - p);
    if (linha.starts_with(nome) && linha.size() > nome.size() && linha[nome.size()] == ':') {
      auto resto = linha.substr(nome.size() + 1);
      size_t i = resto.find_first_not_of(" \t");
      if (i == std::string_view::npos) return 0;
      uint64_t v = 0;
      auto [q, ec] = std::from_chars(resto.data() + i, resto.data() + resto.size(), v);
      return ec == std::errc() ? v : 0;
    }
    p = fim + 1;
  }
  return 0;
}

std::optional<int> lerInteiro(const std::filesystem::path& p) {
  std::string t = lerArquivo(p.string());
  int v = 0;
  auto [q, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || q == t.data()) return std::nullopt;
  return v;
}
}  // namespace

MemoriaSistema memoriaDeMeminfo(const std::string& texto) {
  return {campoKB(texto, "MemTotal") << 10, campoKB(texto, "MemAvailable") << 10};
}

MemoriaSistema memoriaSistema() { return memoriaDeMeminfo(lerArquivo("/proc/meminfo")); }

MemoriaProcesso memoriaDeStatus(const std::string& texto) {
  return {campoKB(texto, "VmRSS") >> 10, campoKB(texto, "VmHWM") >> 10};
}

MemoriaProcesso memoriaProcesso() { return memoriaDeStatus(lerArquivo("/proc/self/status")); }

int nucleosFisicos() { return nucleosFisicos("/sys/devices/system/cpu"); }

int nucleosFisicos(const std::string& pastaCpus) {
  namespace fs = std::filesystem;
  std::set<std::pair<int, int>> pares;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(pastaCpus, ec)) {
    std::string nome = e.path().filename().string();
    if (!nome.starts_with("cpu") || nome.size() == 3 ||
        nome.find_first_not_of("0123456789", 3) != std::string::npos)
      continue;
    auto pacote = lerInteiro(e.path() / "topology/physical_package_id");
    auto nucleo = lerInteiro(e.path() / "topology/core_id");
    if (pacote && nucleo) pares.emplace(*pacote, *nucleo);
  }
  return int(pares.size());
}

std::function<void()> prioridadeBaixa() {
  // An unprivileged process here may lower its nice value but never raise it back: lowering it
  // for one run would leave the whole program slowed until it exits. So nothing changes.
  return [] {};
}

std::string ort::texto(std::string_view utf8) { return std::string(utf8); }

std::string_view ort::arquivoPadrao() { return "libonnxruntime.so.1"; }

Resultado<const OrtApiBase*> ortGetApiBase(const std::string& caminho) {
  // by full path only: a bare name would let the loader's search order pick someone else's file
  if (caminho.find('/') == std::string::npos) return falha("caminho do ONNX Runtime sem pasta: " + caminho);
  auto erroDoCarregador = [] {
    const char* e = ::dlerror();
    return std::string(e ? e : "dlerror sem texto");
  };
  ::dlerror();
  // the library stays loaded until the process ends: its objects outlive any one feature
  void* h = ::dlopen(caminho.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return falha(erroDoCarregador());
  auto* base = reinterpret_cast<OrtGetApiBaseFn>(::dlsym(h, "OrtGetApiBase"));
  if (!base) return falha(erroDoCarregador());
  return base();
}
