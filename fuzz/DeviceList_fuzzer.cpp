// Feeds arbitrary bytes to the device-list reader as the adb tool's output:
// it must read message after message until the data ends or a message is
// refused with one of its own errors, never read past the data, and never
// fail otherwise.
//
// Input: one byte giving the bytes served per read (0: all at once), then the stream.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/testing/ScriptedByteSource.hpp"
#include "desktop/usb/android/AdbOutput.hpp"
#include "runtime/Errors.hpp"
#include "runtime/RunBlocking.hpp"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

/// Each device comes from a line of its own: its serial and state hold no
/// line feed or tab, and with their tab they fit in the payload.
void requireWithin(const std::vector<DeviceReport>& devices, std::string_view payload) {
    require(devices.empty() == payload.empty());
    std::size_t used = 0;
    for (const auto& [serial, state] : devices) {
        require(serial.find_first_of("\t\n") == std::string::npos && state.find_first_of("\t\n") == std::string::npos);
        used += serial.size() + 1 + state.size();
    }
    require(used <= payload.size());
}

runtime::Task<void> readEveryMessage(runtime::ByteReadStream& input, std::size_t streamLength) {
    std::size_t consumed = 0;
    try {
        for (;;) {
            const auto payload = co_await readDeviceListMessage(input);
            consumed += 4 + payload.size();
            require(payload.size() <= 0x7fff && consumed <= streamLength);
            try {
                requireWithin(parseDeviceList(payload), payload);
            } catch (const runtime::IndexOutOfBoundsException&) {
                // A line without a tab.
            }
        }
    } catch (const runtime::EndOfDataException&) {
        // The data ended.
    } catch (const runtime::NumberFormatException&) {
        // A length field that is no length.
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = data[0] == 0 ? std::numeric_limits<std::size_t>::max() : data[0];
    std::vector<std::uint8_t> stream(data + 1, data + size);
    const std::size_t streamLength = stream.size();
    runtime::ByteReadStream input(
        std::make_shared<com::kestrova::common::core::testsupport::ScriptedByteSource>(std::move(stream), chunk));
    runtime::runBlocking(readEveryMessage(input, streamLength));
    return 0;
}
