#include "data/json_exato.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/texto.hpp"

namespace jsonExato {
namespace {
// Whole documents hold records a few levels down: they get room for the records' own limit.
constexpr size_t profundidadeDocumento = profundidadeMaxima + 8;

bool branco(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool digito(char c) { return c >= '0' && c <= '9'; }

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// U+2028 and U+2029 end lines in JavaScript: always escaped.
const char* separadorDeLinha(std::string_view s, size_t i) {
  if (s[i] == '\xE2' && s[i + 1] == '\x80') {
    if (s[i + 2] == '\xA8') return "\\u2028";
    if (s[i + 2] == '\xA9') return "\\u2029";
  }
  return nullptr;
}

const char* escapeHTML(char c) {
  switch (c) {
    case '<': return "\\u003c";
    case '>': return "\\u003e";
    case '&': return "\\u0026";
    default: return nullptr;
  }
}


constexpr std::string_view substituto = "\xEF\xBF\xBD";  // U+FFFD

// ASCII bytes that a text holds as they are: not a control character, quote or backslash; with
// html, not "<", ">" or "&" either.
struct BytesComuns {
  bool b[256] = {};
  constexpr explicit BytesComuns(bool html) {
    for (int c = 0x20; c < 0x80; ++c) b[c] = c != '"' && c != '\\' && !(html && (c == '<' || c == '>' || c == '&'));
  }
  bool operator[](unsigned char c) const { return b[c]; }
};
constexpr BytesComuns comum(true), comumSemHTML(false);

// Eight bytes at once that all are BytesComuns(html): long texts are written a word at a time.
bool oitoComuns(const char* p, bool html) {
  constexpr uint64_t um = 0x0101010101010101ULL, alto = 0x8080808080808080ULL;
  uint64_t x;
  std::memcpy(&x, p, 8);
  auto temZero = [](uint64_t v) { return ((v - um) & ~v & alto) != 0; };
  if ((x & alto) || ((x - 0x20 * um) & ~x & alto)) return false;  // not ASCII, or a control byte
  if (temZero(x ^ ('"' * um)) || temZero(x ^ ('\\' * um))) return false;
  return !html || !(temZero(x ^ ('<' * um)) || temZero(x ^ ('>' * um)) || temZero(x ^ ('&' * um)));
}

// A scanner over one text; writes the compact form to saida when it is set.
struct Leitor {
  std::string_view s;
  size_t i = 0;
  std::string* saida = nullptr;

  bool fim() const { return i >= s.size(); }
  void brancos() {
    while (i < s.size() && branco(s[i])) ++i;
  }
  void emitir(char c) {
    if (saida) saida->push_back(c);
  }
  void emitir(std::string_view v) {
    if (saida) saida->append(v);
  }

  // Four hexadecimal digits after "\u" at i.
  int32_t unidade(size_t p) const {
    if (p + 6 > s.size() || s[p] != '\\' || s[p + 1] != 'u') return -1;
    int32_t v = 0;
    for (size_t k = p + 2; k < p + 6; ++k) {
      int h = hex(s[k]);
      if (h < 0) return -1;
      v = v * 16 + h;
    }
    return v;
  }

  // A string at i (which holds the opening quote); decodificado gets its value when set.
  bool texto(std::string* decodificado) {
    emitir('"');
    ++i;
    // runs of bytes that go out as they are: into saida and, apart, into decodificado
    size_t trecho = i, corrida = i;
    auto despejar = [&] {
      if (saida) saida->append(s.data() + trecho, i - trecho);
    };
    auto juntar = [&] {
      if (decodificado) decodificado->append(s.data() + corrida, i - corrida);
    };
    for (;;) {
      while (i < s.size() && comum[static_cast<unsigned char>(s[i])]) ++i;
      if (i >= s.size()) return false;
      auto c = static_cast<unsigned char>(s[i]);
      if (c == '"') {
        despejar();
        juntar();
        emitir('"');
        ++i;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (i + 1 >= s.size()) return false;
        juntar();
        char e = s[i + 1];
        if (e == 'u') {
          int32_t u = unidade(i);
          if (u < 0) return false;
          i += 6;
          if (decodificado) {
            uint32_t cp = uint32_t(u);
            if (u >= 0xD800 && u <= 0xDBFF) {
              int32_t baixa = unidade(i);
              if (baixa >= 0xDC00 && baixa <= 0xDFFF) {
                cp = 0x10000 + ((uint32_t(u) - 0xD800) << 10) + (uint32_t(baixa) - 0xDC00);
                i += 6;
              } else {
                cp = 0xFFFD;
              }
            } else if (u >= 0xDC00 && u <= 0xDFFF) {
              cp = 0xFFFD;
            }
            utf8Acrescentar(cp, *decodificado);
          }
          corrida = i;
          continue;
        }
        static constexpr std::string_view simples = "\"\\/bfnrt";
        static constexpr std::string_view valores = "\"\\/\b\f\n\r\t";
        auto k = simples.find(e);
        if (k == std::string_view::npos) return false;
        if (decodificado) decodificado->push_back(valores[k]);
        i += 2;
        corrida = i;
        continue;
      }
      if (const char* esc = escapeHTML(char(c))) {
        despejar();
        emitir(esc);
        trecho = ++i;
        continue;
      }
      size_t n = sequenciaUTF8(s, i);
      if (n == 0) {
        despejar();
        emitir("\\ufffd");
        juntar();
        if (decodificado) decodificado->append(substituto);
        trecho = corrida = ++i;
        continue;
      }
      if (const char* esc = n == 3 ? separadorDeLinha(s, i) : nullptr) {
        despejar();
        emitir(esc);
        trecho = i + n;
      }
      i += n;
    }
  }

  bool numero() {
    size_t ini = i;
    if (s[i] == '-') ++i;
    if (fim()) return false;
    if (s[i] == '0') {
      ++i;
    } else if (s[i] >= '1' && s[i] <= '9') {
      while (!fim() && digito(s[i])) ++i;
    } else {
      return false;
    }
    auto digitos = [&] {
      size_t a = i;
      while (!fim() && digito(s[i])) ++i;
      return i > a;
    };
    if (!fim() && s[i] == '.') {
      ++i;
      if (!digitos()) return false;
    }
    if (!fim() && (s[i] == 'e' || s[i] == 'E')) {
      ++i;
      if (!fim() && (s[i] == '+' || s[i] == '-')) ++i;
      if (!digitos()) return false;
    }
    emitir(s.substr(ini, i - ini));
    return true;
  }

  bool literal(std::string_view l) {
    if (s.substr(i, l.size()) != l) return false;
    emitir(l);
    i += l.size();
    return true;
  }

  // A member name and its colon, blanks allowed around.
  bool chave(std::string* nome) {
    brancos();
    if (fim() || s[i] != '"' || !texto(nome)) return false;
    brancos();
    if (fim() || s[i] != ':') return false;
    emitir(':');
    ++i;
    return true;
  }

  // One value; containers are tracked on a stack of their own, never by recursion.
  bool valor(size_t limite) {
    std::string pilha;
    for (;;) {
      brancos();
      if (fim()) return false;
      char c = s[i];
      if (c == '{' || c == '[') {
        if (pilha.size() >= limite) return false;
        char fecha = c == '{' ? '}' : ']';
        emitir(c);
        ++i;
        brancos();
        if (!fim() && s[i] == fecha) {
          emitir(fecha);
          ++i;
        } else {
          pilha.push_back(c);
          if (c == '{' && !chave(nullptr)) return false;
          continue;
        }
      } else if (c == '"') {
        if (!texto(nullptr)) return false;
      } else if (c == '-' || digito(c)) {
        if (!numero()) return false;
      } else if (!literal("true") && !literal("false") && !literal("null")) {
        return false;
      }
      // after a value: close what ends here, or go on to the next element
      for (;;) {
        if (pilha.empty()) return true;
        brancos();
        if (fim()) return false;
        char dentro = pilha.back();
        if (s[i] == ',') {
          emitir(',');
          ++i;
          if (dentro == '{' && !chave(nullptr)) return false;
          break;
        }
        if (s[i] != (dentro == '{' ? '}' : ']')) return false;
        emitir(s[i]);
        ++i;
        pilha.pop_back();
      }
    }
  }

  // One value as a tree; containers are tracked on a stack of their own, never by recursion. The
  // values (and names) of the open containers wait on one list, and move into their container
  // when it closes: one allocation for each container.
  bool arvore(Valor& raiz, size_t limite) {
    using T = Valor::Tipo;
    struct Aberto {
      size_t valor, filhos, nomes;  // where the container, its values and its names wait
    };
    // the open containers and what waits for them: locals, not kept per thread, since the Windows
    // build frees a thread's thread_local storage before their destructors run at its end
    std::vector<Aberto> pilha;
    std::vector<Valor> pendentes;
    std::vector<std::string> nomes;
    std::vector<size_t> ordem;
    pendentes.emplace_back();  // the root
    size_t destino = 0;
    auto novo = [&] {
      pendentes.emplace_back();
      destino = pendentes.size() - 1;
    };
    // the next member of an object: its name, then a place for its value
    auto proximoMembro = [&] {
      if (!chave(&nomes.emplace_back())) return false;
      novo();
      return true;
    };
    for (;;) {
      brancos();
      if (fim()) return false;
      char c = s[i];
      if (c == '{' || c == '[') {
        if (pilha.size() >= limite) return false;
        char fecha = c == '{' ? '}' : ']';
        pendentes[destino].tipo = c == '{' ? T::objeto : T::lista;
        ++i;
        brancos();
        if (!fim() && s[i] == fecha) {
          ++i;
        } else {
          pilha.push_back({destino, pendentes.size(), nomes.size()});
          if (c == '[') novo();
          else if (!proximoMembro()) return false;
          continue;
        }
      } else if (c == '"') {
        pendentes[destino].tipo = T::texto;
        if (!texto(&pendentes[destino].texto)) return false;
      } else if (c == '-' || digito(c)) {
        size_t ini = i;
        if (!numero()) return false;
        pendentes[destino].tipo = T::numero;
        pendentes[destino].texto.assign(s.substr(ini, i - ini));
      } else if (literal("true")) {
        pendentes[destino].tipo = T::verdadeiro;
      } else if (literal("false")) {
        pendentes[destino].tipo = T::falso;
      } else if (!literal("null")) {
        return false;
      }
      // after a value: close what ends here, or go on to the next element
      for (;;) {
        if (pilha.empty()) {
          raiz = std::move(pendentes[0]);
          return true;
        }
        brancos();
        if (fim()) return false;
        Aberto a = pilha.back();
        bool objeto = pendentes[a.valor].tipo == T::objeto;
        if (s[i] == ',') {
          ++i;
          if (!objeto) novo();
          else if (!proximoMembro()) return false;
          break;
        }
        if (s[i] != (objeto ? '}' : ']')) return false;
        ++i;
        Valor& dentro = pendentes[a.valor];
        auto filhos = pendentes.begin() + std::ptrdiff_t(a.filhos);
        if (objeto) {
          // members sorted by name; of a repeated name the last one stays
          const std::string* ns = nomes.data() + a.nomes;
          size_t n = nomes.size() - a.nomes;
          ordem.resize(n);
          for (size_t k = 0; k < n; ++k) ordem[k] = k;
          bool ordenado = true;
          for (size_t k = 1; k < n && ordenado; ++k) ordenado = ns[k - 1] < ns[k];
          // a repeated name keeps its places in order; std::sort, unlike stable_sort, takes no room
          if (!ordenado)
            std::sort(ordem.begin(), ordem.end(), [&](size_t x, size_t y) {
              int c = ns[x].compare(ns[y]);
              return c < 0 || (c == 0 && x < y);
            });
          dentro.chaves.reserve(n);
          dentro.itens.reserve(n);
          for (size_t k : ordem) {
            if (!dentro.chaves.empty() && dentro.chaves.back() == ns[k]) {
              dentro.itens.back() = std::move(filhos[std::ptrdiff_t(k)]);
            } else {
              dentro.chaves.push_back(std::move(nomes[a.nomes + k]));
              dentro.itens.push_back(std::move(filhos[std::ptrdiff_t(k)]));
            }
          }
          nomes.resize(a.nomes);
        } else {
          dentro.itens.assign(std::make_move_iterator(filhos), std::make_move_iterator(pendentes.end()));
        }
        pendentes.erase(filhos, pendentes.end());
        pilha.pop_back();
      }
    }
  }

  // The container at i, element by element: cada gets the leitor positioned on each element.
  template <class F>
  bool percorrer(char abre, F&& cada) {
    brancos();
    if (fim() || s[i] != abre) return false;
    char fecha = abre == '{' ? '}' : ']';
    ++i;
    brancos();
    if (!fim() && s[i] == fecha) {
      ++i;
    } else {
      for (;;) {
        if (!cada()) return false;
        brancos();
        if (fim()) return false;
        if (s[i] == fecha) {
          ++i;
          break;
        }
        if (s[i] != ',') return false;
        ++i;
      }
    }
    brancos();
    return fim();
  }
};

// Only JSON's own blanks: anything else around a value makes it invalid.
std::string_view semBrancosJSON(std::string_view v) {
  while (!v.empty() && branco(v.front())) v.remove_prefix(1);
  while (!v.empty() && branco(v.back())) v.remove_suffix(1);
  return v;
}
}  // namespace

std::optional<std::string> compactar(std::string_view texto) {
  std::string r;
  r.reserve(texto.size());
  Leitor l{texto, 0, &r};
  if (!l.valor(profundidadeMaxima)) return std::nullopt;
  l.brancos();
  if (!l.fim()) return std::nullopt;
  return r;
}

bool valido(std::string_view texto) {
  Leitor l{texto};
  if (!l.valor(profundidadeMaxima)) return false;
  l.brancos();
  return l.fim();
}

std::optional<std::vector<Membro>> membros(std::string_view objeto, bool crus, bool justos) {
  std::vector<Membro> r;
  Leitor l{objeto};
  bool ok = l.percorrer('{', [&] {
    Membro m;
    if (!l.chave(&m.nome)) return false;
    l.brancos();
    size_t ini = l.i;
    if (!crus) l.saida = &m.valor;
    bool v = l.valor(profundidadeDocumento);
    l.saida = nullptr;
    if (crus) m.valor = objeto.substr(ini, l.i - ini);
    // the text grew as it was written: its spare room goes before the next member grows into it
    else if (justos) m.valor.shrink_to_fit();
    r.push_back(std::move(m));
    return v;
  });
  if (!ok) return std::nullopt;
  return r;
}

std::map<std::string, std::string> porNome(std::vector<Membro> ms) {
  std::map<std::string, std::string> r;
  for (auto& m : ms) r.insert_or_assign(std::move(m.nome), std::move(m.valor));
  return r;
}

std::optional<std::vector<std::string>> elementos(std::string_view lista, bool crus) {
  std::vector<std::string> r;
  Leitor l{lista};
  bool ok = l.percorrer('[', [&] {
    std::string v;
    l.brancos();
    size_t ini = l.i;
    if (!crus) l.saida = &v;
    bool bom = l.valor(profundidadeDocumento);
    l.saida = nullptr;
    if (crus) v = lista.substr(ini, l.i - ini);
    r.push_back(std::move(v));
    return bom;
  });
  if (!ok) return std::nullopt;
  return r;
}

std::optional<std::string> texto(std::string_view valor) {
  valor = semBrancosJSON(valor);
  if (valor.empty() || valor.front() != '"') return std::nullopt;
  std::string r;
  Leitor l{valor};
  if (!l.texto(&r) || !l.fim()) return std::nullopt;
  return r;
}

namespace {
// Bytes appended to a string through a cursor, its room grown ahead: the string's own push_back
// is a call for every byte. The string gets its length when the writing ends.
class Escrita {
 public:
  explicit Escrita(std::string& s) : s_(s), n_(s.size()) {}
  ~Escrita() { s_.resize(n_); }
  Escrita(const Escrita&) = delete;
  Escrita& operator=(const Escrita&) = delete;
  size_t size() const { return n_; }
  void operator+=(char c) {
    garantir(1);
    s_[n_++] = c;
  }
  void operator+=(std::string_view v) {
    garantir(v.size());
    std::memcpy(s_.data() + n_, v.data(), v.size());
    n_ += v.size();
  }

 private:
  void garantir(size_t k) {
    if (s_.size() - n_ < k) s_.resize(std::max(2 * s_.size(), n_ + k + 64));
  }
  std::string& s_;
  size_t n_;
};

void citarEm(Escrita& r, std::string_view t, bool html) {
  r += '"';
  size_t trecho = 0;  // bytes from here on are copied as they are
  auto despejar = [&](size_t ate) { r += t.substr(trecho, ate - trecho); };
  const BytesComuns& comuns = html ? comum : comumSemHTML;
  for (size_t i = 0;;) {
    while (i + 8 <= t.size() && oitoComuns(t.data() + i, html)) i += 8;
    while (i < t.size() && comuns[static_cast<unsigned char>(t[i])]) ++i;
    if (i >= t.size()) break;
    auto c = static_cast<unsigned char>(t[i]);
    size_t n = c >= 0x80 ? sequenciaUTF8(t, i) : 1;
    if (n > 1 && !(n == 3 && separadorDeLinha(t, i))) {
      i += n;  // UTF-8 goes out as it is
      continue;
    }
    despejar(i);
    if (c == '"' || c == '\\') {
      r += '\\';
      r += char(c);
    } else if (c < 0x20) {
      static constexpr std::string_view curtos = "\b\f\n\r\t";
      static constexpr std::string_view letras = "bfnrt";
      auto k = curtos.find(char(c));
      if (k != std::string_view::npos) {
        r += '\\';
        r += letras[k];
      } else {
        static const char* h = "0123456789abcdef";
        r += "\\u00";
        r += h[c >> 4];
        r += h[c & 15];
      }
    } else if (c < 0x80) {
      r += escapeHTML(char(c));
    } else if (n == 0) {
      r += "\\ufffd";
    } else {
      r += separadorDeLinha(t, i);
      i += n;
      trecho = i;
      continue;
    }
    trecho = ++i;
  }
  despejar(t.size());
  r += '"';
}
}  // namespace

void citarEm(std::string& r, std::string_view t, bool html) {
  Escrita e(r);
  citarEm(e, t, html);
}

std::string citar(std::string_view t, bool html) {
  std::string r;
  r.reserve(t.size() + 2);
  {
    Escrita e(r);
    citarEm(e, t, html);
  }
  return r;
}

std::string objeto(const std::vector<Membro>& ms) {
  size_t tam = 2;
  for (const auto& m : ms) tam += m.nome.size() + m.valor.size() + 4;
  std::string r;
  r.reserve(tam);
  r += '{';
  for (const auto& m : ms) {
    if (r.size() > 1) r += ',';
    r += citar(m.nome);
    r += ':';
    r += m.valor;
  }
  r += '}';
  return r;
}

bool vazioOuNulo(std::string_view valor) {
  valor = semBrancosJSON(valor);
  return valor.empty() || valor == "null";
}

Valor::~Valor() {
  // the first levels go by plain recursion, cheaply; below them the rest is flattened
  thread_local int nivel = 0;
  if (itens.empty()) return;
  if (nivel < 64) {
    ++nivel;
    itens.clear();
    --nivel;
    return;
  }
  std::vector<Valor> pendentes = std::move(itens);
  while (!pendentes.empty()) {
    Valor v = std::move(pendentes.back());
    pendentes.pop_back();
    for (auto& f : v.itens)
      if (!f.itens.empty()) pendentes.push_back(std::move(f));
    v.itens.clear();  // what is left of its children holds nothing
  }
}

const Valor* Valor::membro(std::string_view nome) const {
  auto p = std::lower_bound(chaves.begin(), chaves.end(), nome);
  if (p == chaves.end() || *p != nome) return nullptr;
  return &itens[size_t(p - chaves.begin())];
}

void Valor::definir(std::string nome, Valor v) {
  auto p = std::lower_bound(chaves.begin(), chaves.end(), nome);
  size_t k = size_t(p - chaves.begin());
  if (p != chaves.end() && *p == nome) {
    itens[k] = std::move(v);
    return;
  }
  chaves.insert(p, std::move(nome));
  itens.insert(itens.begin() + std::ptrdiff_t(k), std::move(v));
}

void Valor::remover(std::string_view nome) {
  auto p = std::lower_bound(chaves.begin(), chaves.end(), nome);
  if (p == chaves.end() || *p != nome) return;
  itens.erase(itens.begin() + (p - chaves.begin()));
  chaves.erase(p);
}

std::optional<Valor> decodificar(std::string_view texto, bool inteiro) {
  Valor v;
  Leitor l{texto};
  if (!l.arvore(v, profundidadeMaxima)) return std::nullopt;
  if (inteiro) {
    l.brancos();
    if (!l.fim()) return std::nullopt;
  }
  return v;
}

namespace {
// The compact text of raiz appended to r; with trechos, the place of every value at most ate
// levels down. False when it cannot be written.
bool escreverEm(std::string& texto, const Valor& raiz, bool html, std::vector<Trecho>* trechos, size_t ate) {
  Escrita r(texto);
  using T = Valor::Tipo;
  constexpr size_t nenhum = size_t(-1);
  struct Quadro {
    const Valor* v;
    size_t k;
    size_t trecho;  // its place in trechos, or nenhum
  };
  std::vector<Quadro> pilha;
  pilha.reserve(16);
  const Valor* atual = &raiz;
  auto nome = [&](const Valor& o, size_t k) {
    if (k > 0 && !(o.chaves[k - 1] < o.chaves[k])) return false;
    citarEm(r, o.chaves[k], html);
    r += ':';
    return true;
  };
  for (;;) {
    size_t trecho = nenhum;
    if (trechos && pilha.size() <= ate) {
      trecho = trechos->size();
      trechos->push_back({atual, r.size(), r.size()});
    }
    switch (atual->tipo) {
      case T::nulo: r += "null"; break;
      case T::falso: r += "false"; break;
      case T::verdadeiro: r += "true"; break;
      case T::texto: citarEm(r, atual->texto, html); break;
      case T::numero: {
        Leitor l{atual->texto};
        if (l.fim() || !l.numero() || !l.fim()) return false;
        r += atual->texto;
        break;
      }
      case T::lista:
      case T::objeto: {
        bool objeto = atual->tipo == T::objeto;
        if (objeto && atual->chaves.size() != atual->itens.size()) return false;
        r += objeto ? '{' : '[';
        if (atual->itens.empty()) {
          r += objeto ? '}' : ']';
          break;
        }
        if (pilha.size() >= profundidadeMaxima) return false;
        if (objeto && !nome(*atual, 0)) return false;
        pilha.push_back({atual, 0, trecho});
        atual = &atual->itens[0];
        continue;
      }
    }
    if (trecho != nenhum) (*trechos)[trecho].fim = r.size();
    // after a value: the next element of the innermost open container, or close it
    for (;;) {
      if (pilha.empty()) return true;
      auto& q = pilha.back();
      bool objeto = q.v->tipo == T::objeto;
      if (++q.k < q.v->itens.size()) {
        r += ',';
        if (objeto && !nome(*q.v, q.k)) return false;
        atual = &q.v->itens[q.k];
        break;
      }
      r += objeto ? '}' : ']';
      if (q.trecho != nenhum) (*trechos)[q.trecho].fim = r.size();
      pilha.pop_back();
    }
  }
}

std::optional<std::string> escreverCom(const Valor& v, bool html, std::vector<Trecho>* trechos, size_t ate) {
  // not written into room kept per thread: a thread_local with a destructor crashes the Windows
  // build when the thread ends
  std::string r;
  if (!escreverEm(r, v, html, trechos, ate)) return std::nullopt;
  return r;
}
}  // namespace

std::optional<std::string> escrever(const Valor& v, bool html) { return escreverCom(v, html, nullptr, 0); }

std::optional<std::string> escrever(const Valor& v, bool html, std::vector<Trecho>& trechos, size_t ate) {
  return escreverCom(v, html, &trechos, ate);
}

std::optional<std::string> canonico(std::string_view valor) {
  auto v = decodificar(valor);
  if (!v) return std::nullopt;
  return escrever(*v);
}

bool mesmoJSON(std::string_view a, std::string_view b) {
  auto ca = canonico(a);
  auto cb = canonico(b);
  return ca && cb && *ca == *cb;
}

}  // namespace jsonExato
