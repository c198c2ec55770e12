/*
 * Compares bytes first, then parts and conflict lists; unequal texts that do not split count as
 * different.
 */
#include "sync/registro_igual.hpp"

#include "sync/conflitos.hpp"
#include "sync/partes.hpp"

bool scMesmoRegistro(std::string_view a, std::string_view b) {
  if (a == b) return true;
  auto pa = scPartes(a), pb = scPartes(b);
  if (!pa || !pb || *pa != *pb) return false;
  return scConflitosIguais(scConflitosDe(a), scConflitosDe(b));
}
