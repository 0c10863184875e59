#pragma once
/// The type-2 frame that carries one rumble and LED notification to the phone.
///
///   auto frame = feedbackFrame(0xFF, 0x40, 1);   // 08 00 01 03 02 40 FF 01
///
/// The payload lists the small motor first, unlike the bus's callback; feedback
/// frames carry no sequence number on any route. Thread-safety: a pure function.

#include "runtime/ByteBuffer.hpp"

#include <cstdint>

runtime::ByteBuffer feedbackFrame(std::uint8_t largeMotor, std::uint8_t smallMotor, std::uint8_t ledNumber);
