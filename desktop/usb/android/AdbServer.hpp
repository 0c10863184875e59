#pragma once
/// The Android route: phones attached by USB, reached through the adb tool's
/// port forwarding.
///
///   AdbServer adb(dispatchers, manager.registry(), selector, emulator);  // finds adb/adb beside the executable
///   adb.start();                                                          // watches the device list
///   // shut-down:
///   co_await adb.close();
///
/// A watcher runs "adb track-devices" and reads its device list, whole at
/// every change. Each serial listed "device" gets one device task, until it
/// is listed "offline" or drops out of the list (unplugged), which cancels
/// that task. A device task asks adb to forward a free local
/// port to the phone app's port, connects to it, answers the phone's hello,
/// registers a `TcpPhoneConnection` and reads its frames; when the
/// connection ends it connects again at once. A refused connection leads,
/// after a second, to a new port query; a phone that hangs up before its
/// hello is tried again on the same port after a second. A port query that
/// prints nothing ends the device task; a device task that has ended is
/// started again when its serial, listed in another state or not at all
/// meanwhile, is listed "device" again.
///
/// An error that nothing here expects ends only the task that met it: its
/// socket is closed, its adb child killed, and a line on standard error says
/// why; the other tasks and routes go on. `close()` ends every task,
/// connection and adb child of the route.
///
/// Lifetime: `close()` has returned before `registry` or `selector` go.
/// Thread-safety: `start` once, `close` once; `scope()` from any thread.

#include <filesystem>
#include <memory>
#include <string>

#include "CommonLibraries/utils/AppCoroutineDispatchers.hpp"
#include "desktop/connection/ConnectionRegistry.hpp"
#include "desktop/emulator/XboxEmulator.hpp"
#include "runtime/ScopeHandle.hpp"
#include "runtime/SocketSelector.hpp"
#include "runtime/Task.hpp"
#include "runtime/TaskScope.hpp"

class AdbServer {
public:
    /// The adb tool beside the executable: "adb/adb" in its folder.
    AdbServer(const com::marvolde::common::utils::AppCoroutineDispatchers& dispatchers, ConnectionRegistry& registry,
              runtime::SocketSelector& selector, std::shared_ptr<XboxEmulator> xboxEmulator);
    /// The same with an adb tool of the caller's choosing.
    AdbServer(const com::marvolde::common::utils::AppCoroutineDispatchers& dispatchers, ConnectionRegistry& registry,
              runtime::SocketSelector& selector, std::shared_ptr<XboxEmulator> xboxEmulator,
              std::filesystem::path adbPath);
    AdbServer(const AdbServer&) = delete;
    AdbServer& operator=(const AdbServer&) = delete;

    /// "adb/adb" in the folder of `executable`.
    static std::filesystem::path adbPathBeside(const std::filesystem::path& executable);

    /// Launches the device-list watcher in `scope()`.
    void start();

    /// Supervising, no parent, on the I/O pool: the watcher, the device tasks and the port queries.
    const std::shared_ptr<runtime::TaskScope>& scope() const noexcept { return scope_.scope(); }
    /// Cancels every task of the route and waits for their end.
    runtime::Task<void> close();
    const std::string& adbPath() const noexcept;

    /// What the route's tasks share; each task holds it.
    struct Route;

private:
    runtime::ScopeHandle scope_;
    std::shared_ptr<const Route> route_;
};
