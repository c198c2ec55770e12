#pragma once
// The libcurl handles this program makes, each with one owner that frees it.
#include <curl/curl.h>

#include <memory>
#include <string>

struct CurlSoltarPedido {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct CurlSoltarEndereco {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct CurlSoltarLista {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

using CurlPedido = std::unique_ptr<CURL, CurlSoltarPedido>;
using CurlEndereco = std::unique_ptr<CURLU, CurlSoltarEndereco>;
using CurlLista = std::unique_ptr<curl_slist, CurlSoltarLista>;

// One part of a parsed address; empty when it has none.
inline std::string curlParte(const CurlEndereco& h, CURLUPart parte, unsigned int opcoes = 0) {
  char* t = nullptr;
  if (curl_url_get(h.get(), parte, &t, opcoes) != CURLUE_OK || !t) return "";
  std::string r = t;
  curl_free(t);
  return r;
}
