#include "desktop/qr/NetworkAdapters.hpp"

#include "runtime/Errors.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>

namespace {

constexpr const char* routeTablePath = "/proc/net/route";
constexpr const char* noAddress = "0.0.0.0";

std::string dottedDecimal(in_addr address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

/// The table prints each address as the hexadecimal of its raw 32-bit value.
std::optional<in_addr> parseRouteAddress(const std::string& hex) {
    std::uint32_t raw = 0;
    auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), raw, 16);
    // A partial parse such as "12zz" is rejected rather than cut short.
    if (error != std::errc{} || end != hex.data() + hex.size()) return std::nullopt;
    // The raw value is stored without ntohl; on a little-endian host 0101A8C0 lays out the bytes
    // C0 A8 01 01, which is 192.168.1.1.
    return in_addr{raw};
}

/// An address label such as "eth0:1" names a second address of "eth0".
std::string interfaceOf(const char* label) {
    std::string name = label;
    // With no colon, find returns npos, and substr(0, npos) keeps the whole name.
    return name.substr(0, name.find(':'));
}

}  // namespace

std::map<std::string, std::string> parseDefaultGateways(std::istream& routeTable) {
    std::map<std::string, std::string> gateways;
    std::string line;
    std::getline(routeTable, line);  // column titles
    while (std::getline(routeTable, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway, flags, referenceCount, use, metric, mask;
        // Lines with fewer than eight fields are skipped; extra columns such as MTU are ignored.
        if (!(fields >> name >> destination >> gateway >> flags >> referenceCount >> use >> metric >> mask)) continue;
        auto destinationAddress = parseRouteAddress(destination);
        auto gatewayAddress = parseRouteAddress(gateway);
        auto maskAddress = parseRouteAddress(mask);
        unsigned routeFlags = 0;
        auto flagsParse = std::from_chars(flags.data(), flags.data() + flags.size(), routeFlags, 16);
        if (!destinationAddress || !gatewayAddress || !maskAddress || flagsParse.ec != std::errc{}) continue;
        // A default route has a zero destination and mask and an up route: flags 0003 include
        // RTF_UP, but 0002 does not.
        bool isDefault = destinationAddress->s_addr == 0 && maskAddress->s_addr == 0 && (routeFlags & RTF_UP) != 0;
        // try_emplace keeps the first gateway per interface, so a later default of eth0 is ignored
        // whatever its metric.
        if (isDefault) gateways.try_emplace(name, dottedDecimal(*gatewayAddress));
    }
    return gateways;
}

std::vector<NetworkAdapter> adaptersFrom(const ifaddrs* interfaces, const std::map<std::string, std::string>& gateways) {
    std::vector<NetworkAdapter> adapters;
    for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        std::string name = interfaceOf(entry->ifa_name);
        // Only the first IPv4 entry per name counts, so an alias such as eth0:1 or a repeated eth0
        // adds nothing.
        bool seen = std::any_of(adapters.begin(), adapters.end(), [&](const auto& adapter) { return adapter.name == name; });
        if (seen) continue;
        auto gateway = gateways.find(name);
        adapters.push_back({
            .name = name,
            .loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0,
            .address = dottedDecimal(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr),
            .gateway = gateway != gateways.end() ? gateway->second : noAddress,
        });
    }
    return adapters;
}

std::vector<std::string> usableAddresses(std::span<const NetworkAdapter> adapters) {
    std::vector<std::string> addresses;
    for (const NetworkAdapter& adapter : adapters) {
        if (adapter.loopback || adapter.address == noAddress || adapter.gateway == noAddress) continue;
        addresses.push_back(adapter.address);
    }
    return addresses;
}

std::vector<std::string> getKestrovaIpAddresses() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        throw runtime::IllegalStateException("getifaddrs failed: " +
                                                       std::system_category().message(errno));
    }
    // Owned from here on, so freeifaddrs runs even when opening the route table below throws.
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> interfaces{list, freeifaddrs};
    std::ifstream routeTable(routeTablePath);
    if (!routeTable) throw runtime::IllegalStateException(std::string("Failed to read from ") + routeTablePath);
    auto gateways = parseDefaultGateways(routeTable);
    return usableAddresses(adaptersFrom(interfaces.get(), gateways));
}
