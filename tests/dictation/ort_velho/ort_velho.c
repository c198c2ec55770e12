/* A stand-in for an ONNX Runtime older than API version 22: it has no table for that version. */
#include <stddef.h>
#include <stdint.h>

struct Base {
  const void* (*GetApi)(uint32_t versao);
  const char* (*GetVersionString)(void);
};

static const void* semTabela(uint32_t versao) {
  (void)versao;
  return NULL;
}

static const char* versao(void) { return "1.17.1"; }

static const struct Base base = {semTabela, versao};

__attribute__((visibility("default"))) const struct Base* OrtGetApiBase(void) { return &base; }
