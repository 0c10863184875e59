/*
 * Connects the base registry's controller life cycle to the driver: plugging in a pad with a
 * notification callback, pushing each state as an XUSB report, unplugging it and closing the
 * driver. Rumble and LED notifications go back as feedback frames to whatever connection the
 * registry holds for that controller id at the moment each one arrives.
 */
#include "desktop/windows/WindowsXboxEmulator.hpp"

#include "desktop/windows/ControllerReport.hpp"
#include "desktop/windows/FeedbackFrame.hpp"

WindowsXboxEmulator::WindowsXboxEmulator(const com::marvolde::common::utils::AppCoroutineDispatchers& dispatchers)
    : BasicXboxEmulator(dispatchers) {}

void WindowsXboxEmulator::closeDriverConnection() { driver.close(); }

ControllerData WindowsXboxEmulator::createController(const std::string& controllerId,
                                                     const std::shared_ptr<runtime::TaskScope>&) {
    // controllerId is captured by value, so the callback keeps its own copy. The lookup happens
    // only when a notification arrives, so a phone that reconnects under the same id gets the
    // feedback.
    return driver.plugIn([this, controllerId](std::uint8_t largeMotor, std::uint8_t smallMotor, std::uint8_t ledNumber) {
        notificationCallback(controllerId, largeMotor, smallMotor, ledNumber);
    });
}

void WindowsXboxEmulator::updateController(const ControllerData& data,
                                           const com::kestrova::common::core::ControllerState& state) {
    driver.update(data, toXusbReport(state));
}

void WindowsXboxEmulator::removeController(ControllerData& data) { driver.unplug(data); }

void WindowsXboxEmulator::notificationCallback(const std::string& controllerId, std::uint8_t largeMotor,
                                               std::uint8_t smallMotor, std::uint8_t ledNumber) const {
    const std::shared_ptr<PhoneConnection> connection = connectionsFlow().value()->find(controllerId);
    // A notification for an id the registry no longer holds is dropped.
    if (!connection) return;
    sendFeedback(connection, feedbackFrame(largeMotor, smallMotor, ledNumber));
}
