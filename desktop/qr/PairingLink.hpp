#pragma once
/// The text of the pairing QR code: the link prefix with one query parameter
/// "c" holding every address followed by "_", then the port.
///
///   pairingLink("https://kestrova.example", {"192.168.1.20", "10.0.0.5"}, 51234)
///   // "https://kestrova.example?c=192.168.1.20_10.0.0.5_51234"
///
/// Thread-safety: pure function.

#include <span>
#include <string>
#include <string_view>

/// The prefix is a web address of scheme and host only; nothing is put
/// between it and the query.
std::string pairingLink(std::string_view prefix, std::span<const std::string> addresses, int port);
