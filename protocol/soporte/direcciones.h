// Remote address lists of a session profile: six slots (DireccionRed) of
// host text and port text; a slot is set when its host text is not empty,
// and can be called when its port text is not empty too (a set slot without
// a port only admits a caller).
//
// Checks of an incoming caller: a caller is accepted by a slot when its
// numeric address equals the slot's text or one of the addresses the slot's
// text resolves to; a slot whose text ends in '.' or ':' is a network prefix
// and accepts every address that begins with it. A list with no slot set
// accepts no caller.
#pragma once

#include <string>

#include "platform/perfil/perfil_sesion.h"

inline constexpr int kSlotsDireccion = 6;

// 1 accepted, 0 refused (an empty address is refused). No lookup runs
// here: a host name is judged by what was resolved apart (nombres.h, IPv6
// when `ipv6` is set, else IPv4); a name not resolved (yet) is passed over
// and, with `sin_resolver`, named there with why ("<name>: <why>", joined
// by ", ").
int CheckIp(const DireccionRed* lista, const char* direccion, int ipv6, std::string* sin_resolver = nullptr);

// 1 when the caller's name equals a set slot's host text without regard to
// case, 0 otherwise; an empty name is refused.
int CheckHost(const DireccionRed* lista, const char* nombre);

// The next slot after `indice` that can be called, or 0 when there is none
// (the rotation wraps to slot 0 whatever it holds). Set slots without a port
// are passed over.
int RotarIP(int indice, const DireccionRed* lista);

// The hosts of the set slots without a port after `indice`, in order,
// separated by ", " (empty when there is none): those RotarIP passes over.
std::string SoloLlamantes(int indice, const DireccionRed* lista);

// Swaps slot 0 with slot `indice` (1..5); other indexes change nothing.
void UpdateIp(int indice, DireccionRed* lista);

// 1 when any slot is set.
int HayIpRemota(const DireccionRed* lista);

// Starts, apart (nombres.h), the lookups of the list's host names (neither
// numeric nor a prefix), IPv4 and IPv6, so that a call finds them resolved.
void AnticiparNombres(const DireccionRed* lista);
