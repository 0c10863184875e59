#pragma once
/// The program's icon as PNG bytes, drawn and embedded when the program is
/// built (see icon/DrawWindowIcon.cpp).
///
///   std::span<const std::uint8_t> png = windowIconPng();
///
/// Thread-safety: immutable.

#include <cstdint>
#include <span>

std::span<const std::uint8_t> windowIconPng() noexcept;
