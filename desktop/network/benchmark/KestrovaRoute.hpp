#pragma once
/// The program's network route as it runs, for the load benchmark: the
/// selector with its receive threads, the pools, the connection manager, and
/// a back end whose `updateController` notes each state's arrival. The phones
/// connect and shake hands with plain blocking TCP sockets, which stay open.
///
///   KestrovaRoute route(100, {.receiveThreads = 1, .ioThreads = 8});
///   route.recordInto(&recorder);
///   senders.run(route.udpPorts(), recorder, load, 4);
///   route.recordInto(nullptr);
///
/// The destructor hangs up every phone, waits until its connection has
/// ended, then stops the route. Thread-safety: one owner; `recordInto`
/// between runs.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "CommonLibraries/settings/MySettings.hpp"
#include "CommonLibraries/utils/AppCoroutineDispatchers.hpp"
#include "desktop/network/ConnectionManager.hpp"
#include "desktop/network/benchmark/LatencyRecorder.hpp"
#include "desktop/testing/TemporaryFolder.hpp"
#include "runtime/SocketSelector.hpp"
#include "runtime/ThreadPool.hpp"
#include "platform/posix/UniqueFd.hpp"

class KestrovaRoute {
public:
    struct Threads {
        std::size_t receiveThreads = 1;
        std::size_t ioThreads = runtime::ThreadPool::processorCount();
    };

    KestrovaRoute(int phones, Threads threads);
    ~KestrovaRoute();
    KestrovaRoute(const KestrovaRoute&) = delete;
    KestrovaRoute& operator=(const KestrovaRoute&) = delete;

    /// Each phone's UDP port, as its hello reply announced it.
    const std::vector<std::uint16_t>& udpPorts() const noexcept { return udpPorts_; }
    /// The live connection of phone `phone` (0 for the first).
    std::shared_ptr<PhoneConnection> connection(int phone) const;
    /// The phone's side of its TCP connection, a blocking socket.
    int phoneSocket(int phone) const { return phones_.at(static_cast<std::size_t>(phone)).get(); }
    /// Where arriving states are noted from now on; null: nowhere.
    void recordInto(LatencyRecorder* recorder) noexcept { recorder_.store(recorder); }

private:
    class Emulator;

    std::atomic<LatencyRecorder*> recorder_{nullptr};
    // The selector outlives the pools: a connection still ending closes its sockets when they stop.
    runtime::SocketSelector selector_;
    runtime::ThreadPool io_;
    runtime::ThreadPool workers_{"default", 2};
    com::marvolde::common::utils::AppCoroutineDispatchers dispatchers_{io_, workers_, workers_, workers_};
    TemporaryFolder folder_;
    com::marvolde::common::settings::MySettings settings_{folder_.path() / "default.json"};
    std::shared_ptr<Emulator> emulator_;
    std::unique_ptr<ConnectionManager> manager_;
    std::shared_ptr<runtime::TaskScope> app_;
    std::vector<kestrova::platform::UniqueFd> phones_;  // their TCP connections
    std::vector<std::uint16_t> udpPorts_;
};
