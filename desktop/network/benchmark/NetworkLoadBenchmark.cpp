// Load benchmark of the network route: N simulated phones send controller
// states at a fixed rate over loopback to the real connection manager with a
// recording back end; the same traffic then goes to a plain receive loop on
// one UDP socket, the floor that the report compares against.
//
//   kestrova_network_benchmark [--phones=1,10,100] [--rate=200] [--seconds=2] [--io-threads=N]
//
// Latency runs from the phone's send to `updateController` (for the plain
// loop, to the decoded state). Allocations are counted on the program's
// threads only (I/O pool and socket selector; the phones have their own
// selector) while the states flow.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/post.hpp>

#include "CommonLibraries/settings/MySettings.hpp"
#include "CommonLibraries/utils/AppCoroutineDispatchers.hpp"
#include "common/core/ControllerState.hpp"
#include "common/core/connection/FrameFormat.hpp"
#include "desktop/connection/ControllerId.hpp"
#include "desktop/network/ConnectionManager.hpp"
#include "desktop/network/benchmark/AllocationCounter.hpp"
#include "desktop/network/benchmark/LatencyRecorder.hpp"
#include "desktop/network/benchmark/NumberedState.hpp"
#include "desktop/network/benchmark/PlainUdpLoop.hpp"
#include "desktop/testing/PhoneSimulator.hpp"
#include "desktop/testing/PortReservation.hpp"
#include "desktop/testing/TemporaryFolder.hpp"
#include "runtime/Cancellation.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/ThreadPool.hpp"

using boost::asio::ip::address_v4;
using com::kestrova::common::core::ControllerState;
using com::kestrova::common::core::connection::MessageType;
using com::marvolde::common::utils::AppCoroutineDispatchers;
using namespace std::chrono_literals;

namespace {

struct Options {
    std::vector<int> phoneCounts{1, 10, 100};
    int rate = 200;  // states per second per phone
    double seconds = 2;
    std::size_t ioThreads = runtime::ThreadPool::processorCount();

    int statesPerPhone() const { return std::max(1, static_cast<int>(rate * seconds)); }
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        auto value = argument.substr(argument.find('=') + 1);
        if (argument.starts_with("--phones=")) {
            options.phoneCounts.clear();
            std::istringstream list(value);
            for (std::string count; std::getline(list, count, ',');) options.phoneCounts.push_back(std::stoi(count));
        } else if (argument.starts_with("--rate=")) {
            options.rate = std::stoi(value);
        } else if (argument.starts_with("--seconds=")) {
            options.seconds = std::stod(value);
        } else if (argument.starts_with("--io-threads=")) {
            options.ioThreads = static_cast<std::size_t>(std::stoul(value));
        } else {
            throw std::invalid_argument("usage: kestrova_network_benchmark [--phones=1,10,100] [--rate=200] [--seconds=2] [--io-threads=N]");
        }
    }
    // Sequence numbers must not wrap during a run.
    if (options.statesPerPhone() >= 65535) throw std::invalid_argument("rate x seconds must stay below 65535");
    return options;
}

struct BenchmarkPad {
    bool operator==(const BenchmarkPad&) const = default;
};

/// The back end under load: it only notes when each state arrived.
class BenchmarkEmulator final : public BasicXboxEmulator<BenchmarkPad> {
public:
    BenchmarkEmulator(const AppCoroutineDispatchers& dispatchers, LatencyRecorder& recorder)
        : BasicXboxEmulator(dispatchers), recorder_(recorder) {}

    bool isReady(const std::string& controllerId) const { return hasController(controllerId); }

protected:
    BenchmarkPad createController(const std::string&, const std::shared_ptr<runtime::TaskScope>&) override {
        return {};
    }
    void updateController(const BenchmarkPad&, const ControllerState& state) override {
        recordArrival(recorder_, state);
    }
    void removeController(BenchmarkPad&) override {}
    void closeDriverConnection() override {}

private:
    LatencyRecorder& recorder_;
};

/// Sends each phone's states at the rate; the phones' sends are spread over
/// each period, as real phones are not in step.
runtime::Task<void> sendStates(std::vector<PhoneSimulator*> phones, std::vector<int> phoneNumbers,
                               LatencyRecorder* recorder, int states, std::chrono::nanoseconds period) {
    const auto start = std::chrono::steady_clock::now();
    const auto spacing = period / static_cast<long>(phones.size());
    for (int index = 0; index < states; ++index) {
        for (std::size_t k = 0; k < phones.size(); ++k) {
            const auto wait = start + index * period + static_cast<long>(k) * spacing - std::chrono::steady_clock::now();
            if (wait > 0ns) co_await runtime::delay(wait);
            const auto payload = PhoneSimulator::encodeState(numberedState(phoneNumbers[k], index));
            const auto sequenceNumber = static_cast<std::uint16_t>(index + 1);
            recorder->sent(phoneNumbers[k], index);
            co_await phones[k]->sendDatagram(sequenceNumber, MessageType::controllerState, payload);
        }
    }
}

/// Every phone sends `statesPerPhone` states at the rate, from a few sender
/// threads; then waits until they have arrived or stopped arriving.
void sendAndDrain(const std::vector<std::unique_ptr<PhoneSimulator>>& phones, LatencyRecorder& recorder,
                  const Options& options) {
    const auto senderCount = std::min<std::size_t>(phones.size(), 4);
    const auto period = std::chrono::nanoseconds(1'000'000'000LL / options.rate);
    std::vector<std::thread> senders;
    for (std::size_t s = 0; s < senderCount; ++s) {
        std::vector<PhoneSimulator*> own;
        std::vector<int> numbers;
        for (std::size_t p = s; p < phones.size(); p += senderCount) {
            own.push_back(phones[p].get());
            numbers.push_back(static_cast<int>(p));
        }
        senders.emplace_back([&recorder, own, numbers, period, states = options.statesPerPhone()] {
            AllocationCounter::excludeThisThread();
            runtime::runBlocking(sendStates(own, numbers, &recorder, states, period));
        });
    }
    for (auto& sender : senders) sender.join();
    auto arrived = recorder.arrivedCount();
    for (auto quiet = 0ms; recorder.arrivedCount() < recorder.sentCount() && quiet < 500ms; quiet += 5ms) {
        std::this_thread::sleep_for(5ms);
        if (recorder.arrivedCount() != arrived) quiet = 0ms;
        arrived = recorder.arrivedCount();
    }
}

struct Measurement {
    LatencyRecorder::Summary kestrova;
    LatencyRecorder::Summary baseline;
    double allocationsPerState = 0;
};

void waitUntil(const std::function<bool()>& condition) {
    for (auto deadline = std::chrono::steady_clock::now() + 30s; !condition();) {
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the benchmark's set-up timed out");
        std::this_thread::sleep_for(1ms);
    }
}

Measurement measure(int phoneCount, const Options& options) {
    // The selectors outlive the pools: a connection still ending closes its sockets when they stop.
    runtime::SocketSelector selector;
    // The phones have a selector of their own, left out of the count: they stand for other devices.
    runtime::SocketSelector phoneSelector;
    runtime::ThreadPool io("io", options.ioThreads);
    runtime::ThreadPool workers("default", 2);
    AppCoroutineDispatchers dispatchers(io, workers, workers, workers);
    TemporaryFolder folder;
    com::marvolde::common::settings::MySettings settings(folder.path() / "default.json");
    PortReservation reservation(settings);

    LatencyRecorder recorder(phoneCount, options.statesPerPhone());
    auto emulator = std::make_shared<BenchmarkEmulator>(dispatchers, recorder);
    ConnectionManager manager(dispatchers, selector, emulator, settings);
    auto app = runtime::TaskScope::create(io.executor());
    app->launch(manager.start());

    std::promise<void> excluded;
    boost::asio::post(phoneSelector.executor(), [&excluded] {
        AllocationCounter::excludeThisThread();
        excluded.set_value();
    });
    excluded.get_future().wait();

    const boost::asio::ip::tcp::endpoint pc(address_v4::loopback(), static_cast<std::uint16_t>(manager.port()));
    std::vector<std::unique_ptr<PhoneSimulator>> phones;
    for (int phone = 0; phone < phoneCount; ++phone) {
        phones.push_back(runtime::runBlocking(PhoneSimulator::connect(phoneSelector, pc)));
        const std::vector<std::uint8_t> id{0xBE, 0x0C, 0, 0, 0, 0, static_cast<std::uint8_t>(phone >> 8),
                                           static_cast<std::uint8_t>(phone)};
        runtime::runBlocking(phones.back()->handshake(id));
        waitUntil([&] { return emulator->isReady(controllerIdOf(id)); });
    }

    Measurement measurement;
    const auto allocationsBefore = AllocationCounter::count();
    sendAndDrain(phones, recorder, options);
    const auto allocations = AllocationCounter::count() - allocationsBefore;
    measurement.kestrova = recorder.summarize();
    measurement.allocationsPerState =
        static_cast<double>(allocations) / static_cast<double>(std::max<std::int64_t>(1, measurement.kestrova.arrived));

    LatencyRecorder baselineRecorder(phoneCount, options.statesPerPhone());
    {
        PlainUdpLoop loop(baselineRecorder);
        for (auto& phone : phones) phone->setUdpPort(loop.port());
        sendAndDrain(phones, baselineRecorder, options);
    }
    measurement.baseline = baselineRecorder.summarize();

    for (auto& phone : phones) phone->close();
    waitUntil([&] { return manager.connections().value()->empty(); });
    for (const auto& scope : {app, manager.scope(), emulator->scope()}) {
        scope->cancel();
        runtime::runBlocking(scope->join());
    }
    return measurement;
}

void printRow(const char* route, const LatencyRecorder::Summary& summary, const std::string& tail = "") {
    std::printf("       | %-15s %10.1f %6lld %8.0f %8.0f %8.0f |%s%s\n", route, summary.statesPerSecond,
                static_cast<long long>(summary.sent - summary.arrived), summary.medianMicroseconds,
                summary.p99Microseconds, summary.maxMicroseconds, tail.empty() ? "" : " ", tail.c_str());
}

double ratio(double ours, double floor) { return floor > 0 ? ours / floor : 0; }

}  // namespace

int main(int argc, char** argv) {
    AllocationCounter::excludeThisThread();
    try {
        const auto options = parse(argc, argv);
        std::printf("Network load benchmark over loopback: %d states/s per phone for %.1f s; I/O pool of %zu threads.\n",
                    options.rate, options.seconds, options.ioThreads);
        std::printf("Latency from the phone's send to updateController (plain loop: to its decoded state), in µs.\n\n");
        std::printf("phones | route             states/s   lost   median      p99      max | allocations/state\n");
        for (int phones : options.phoneCounts) {
            const auto m = measure(phones, options);
            char allocations[32];
            std::snprintf(allocations, sizeof allocations, "%.2f", m.allocationsPerState);
            std::printf("%6d |%66s|\n", phones, "");
            printRow("Kestrova", m.kestrova, allocations);
            printRow("plain UDP loop", m.baseline);
            std::printf("       | %-15s %10.2f %6s %8.2f %8.2f %8.2f |\n", "ratio",
                        ratio(m.kestrova.statesPerSecond, m.baseline.statesPerSecond), "",
                        ratio(m.kestrova.medianMicroseconds, m.baseline.medianMicroseconds),
                        ratio(m.kestrova.p99Microseconds, m.baseline.p99Microseconds),
                        ratio(m.kestrova.maxMicroseconds, m.baseline.maxMicroseconds));
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << error.what() << '\n';
        return 1;
    }
}
