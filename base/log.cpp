/*
 * Appends timestamped lines to one descriptor shared by all threads, or to stderr while none is
 * open; the lock covers each whole write, so lines do not mix and the descriptor cannot be swapped
 * midway.
 */
#include "base/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <mutex>

#include "base/relogio.hpp"
#include "base/arquivo_sistema.hpp"
#include "base/descritor.hpp"

namespace {
std::mutex trava;
Descritor fd;
}  // namespace

bool logAbrir(const std::string& caminho) {
  Descritor novo(abrirArquivo(caminho, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC));
  // A failed open leaves the current destination in use.
  if (!novo) return false;
  std::lock_guard g(trava);
  fd = std::move(novo);
  return true;
}

void logFechar() {
  std::lock_guard g(trava);
  fd = Descritor();
}

void logLinha(std::string_view texto) {
  std::time_t t = std::chrono::system_clock::to_time_t(relogio::agoraSistema());
  std::tm tm{};
  localtime_r(&t, &tm);
  char pre[32];
  std::strftime(pre, sizeof pre, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string linha = pre;
  linha.append(texto);
  if (linha.back() != '\n') linha.push_back('\n');
  std::lock_guard g(trava);
  int destino = fd ? fd.get() : 2;
  const char* p = linha.data();
  size_t resta = linha.size();
  while (resta > 0) {
    // write may take only part of the line, so the loop resumes after those n bytes; an error
    // drops the rest.
    ssize_t n = ::write(destino, p, resta);
    if (n <= 0) break;
    p += n;
    resta -= size_t(n);
  }
}
