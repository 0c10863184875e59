#pragma once
/// What every task of a USB route shares: the contexts it runs on, the
/// registry its connections go into, the selector they are made through, the
/// virtual controllers they feed and the route's own scope.
///
///   auto context = std::make_shared<const UsbRouteContext>(
///       UsbRouteContext{dispatchers, registry, selector, emulator, scope.scope()});
///   context->scope->launch(deviceTask(context));  // each task holds the record
///
/// Lifetime: `registry` and `selector` outlive every task that holds the
/// record. Thread-safety: immutable once made; read from any thread.

#include <memory>

#include "CommonLibraries/utils/AppCoroutineDispatchers.hpp"
#include "desktop/connection/ConnectionRegistry.hpp"
#include "desktop/emulator/XboxEmulator.hpp"
#include "runtime/SocketSelector.hpp"
#include "runtime/TaskScope.hpp"

struct UsbRouteContext {
    com::marvolde::common::utils::AppCoroutineDispatchers dispatchers;
    ConnectionRegistry& registry;
    runtime::SocketSelector& selector;
    std::shared_ptr<XboxEmulator> xboxEmulator;
    std::shared_ptr<runtime::TaskScope> scope;
};
