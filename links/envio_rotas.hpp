#pragma once
// The page's routes of the exam delivery: "/envio/estado", "/envio/config", "/envio/pedido",
// "/envio/verificar", "/envio/recebido", "/envio/concluir" and "/envio/cancelar".
#include <string>
#include <string_view>

class Roteador;

void envioRotas(Roteador& r);

// The lowercase hex SHA-256 of the unpadded base64url of SHA-256(proof label, id, "|", key bytes):
// all the service keeps of an order's key. Empty when the key text is not 32 bytes of base64url.
std::string envioProvaResumo(std::string_view id, std::string_view chave);

// The base address of a delivery service as it is stored, without trailing "/"; nothing when it is
// not https, nor http to this computer by name ("localhost") or loopback address.
std::string envioEnderecoAceito(std::string_view servidor);
