#pragma once
/// Controller states that carry which phone sent them and their number, so
/// the receiving end can match each arrival with its send.
///
///   auto payload = PhoneSimulator::encodeState(numberedState(phone, index));
///   // where it arrives:
///   recordArrival(recorder, state);
///
/// The phone travels in the right stick's X axis, the number in the left
/// stick. Thread-safety: pure functions (the recorder is thread-safe).

#include <cstdint>

#include "common/core/ControllerState.hpp"
#include "desktop/network/benchmark/LatencyRecorder.hpp"

inline com::kestrova::common::core::ControllerState numberedState(int phone, int index) {
    com::kestrova::common::core::ControllerState state;
    state.rightThumbX = static_cast<std::int16_t>(phone);
    state.leftThumbX = static_cast<std::int16_t>(index & 0xFFFF);
    state.leftThumbY = static_cast<std::int16_t>(index >> 16);
    return state;
}

inline void recordArrival(LatencyRecorder& recorder, const com::kestrova::common::core::ControllerState& state) {
    const int index = static_cast<std::uint16_t>(state.leftThumbX) | static_cast<std::uint16_t>(state.leftThumbY) << 16;
    recorder.arrived(state.rightThumbX, index);
}
