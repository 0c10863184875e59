#pragma once
/// The controller id: the text that names a phone in both registries.
///
///   controllerIdOf(bytes{0x0A, 0xFF, 0x00})  // "0aff00"
///
/// Each byte gives two lower-case hexadecimal digits, high digit first, in
/// the order received, without separators. Thread-safety: a pure function.

#include <cstdint>
#include <span>
#include <string>

std::string controllerIdOf(std::span<const std::uint8_t> idBytes);
