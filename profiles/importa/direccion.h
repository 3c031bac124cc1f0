// Address values of the profile language: "addr", "addr:port", and for IPv6
// "[addr]:port" ("[addr]" alone too). An unbracketed value with more than
// one ':' is an address without a port. The dumps write the same forms.
#pragma once

#include <string>

struct DireccionTexto {
  std::string ip;
  std::string puerto;
};

// Splits `valor`. False when a bracket is not closed or something other
// than ":port" follows it.
bool LeeDireccion(const std::string& valor, DireccionTexto* out);
// The value line of an address and port: "ip:port", "[ip]:port" for an
// address holding ':', and the bare IPv6 address when the port is empty.
std::string EscribeDireccion(const std::string& ip, const std::string& puerto);
