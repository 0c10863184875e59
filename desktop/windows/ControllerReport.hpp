#pragma once
/// Packs one controller state into the bus's 12-byte input report.
///
///   vigem_target_x360_update(client, target, toXusbReport(state));
///
/// Every pressed button sets its bit (bit 11 is never set); sticks and
/// triggers go out unchanged, a trigger of -1 as the byte 255.
/// Thread-safety: a pure function.

#include "common/core/ControllerState.hpp"
#include "platform/vigem/Vigem.hpp"

XUSB_REPORT toXusbReport(const com::kestrova::common::core::ControllerState& state) noexcept;
