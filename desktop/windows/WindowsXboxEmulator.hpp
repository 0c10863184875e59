#pragma once
/// The virtual-controller registry's back end on the virtual-pad bus: one
/// virtual Xbox 360 pad per phone, fed every state unchanged, whose rumble and
/// LED notifications go back to the phone as feedback frames.
///
///   auto emulator = std::make_shared<WindowsXboxEmulator>(dispatchers);  // may raise "vigem_connect error: ..."
///   if (!emulator->isAvailable()) { /* the window offers the set-up step */ }
///   emulator->setConnections(registry.connections());
///   ...
///   emulator->scope()->cancel(); co_await emulator->scope()->join();    // unplugs every pad
///
/// A notification finds the phone by controller id at every call, so a phone
/// that reconnects under the same id gets its feedback on the new connection.
/// Thread-safety: as XboxEmulator; notifications arrive on the bus's threads.

#include "desktop/emulator/XboxEmulator.hpp"
#include "desktop/windows/ControllerData.hpp"
#include "desktop/windows/VigemDriver.hpp"

#include <cstdint>
#include <memory>
#include <string>

/// Connects to the bus before the registry's base starts its clean-up task,
/// so that a failed connection leaves no task behind.
struct VigemDriverHolder {
    VigemDriver driver;
};

class WindowsXboxEmulator final : private VigemDriverHolder, public BasicXboxEmulator<ControllerData> {
public:
    /// Raises an illegal-state error "vigem_alloc" or "vigem_connect error: "
    /// with the code; a missing bus only makes `isAvailable` false.
    explicit WindowsXboxEmulator(const com::marvolde::common::utils::AppCoroutineDispatchers& dispatchers);

    bool isAvailable() const override { return driver.isAvailable(); }

protected:
    void closeDriverConnection() override;
    /// Raises "vigem_target_add error: " or "vigem_target_x360_register_notification error: " with the code.
    ControllerData createController(const std::string& controllerId,
                                    const std::shared_ptr<runtime::TaskScope>& scope) override;
    void updateController(const ControllerData& data, const com::kestrova::common::core::ControllerState& state) override;
    void removeController(ControllerData& data) override;

private:
    /// On the bus's thread: sends the notification to the phone now registered
    /// under `controllerId`, if any, without waiting for the network.
    void notificationCallback(const std::string& controllerId, std::uint8_t largeMotor, std::uint8_t smallMotor,
                              std::uint8_t ledNumber) const;
};
