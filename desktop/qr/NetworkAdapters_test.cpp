/*
 * Feeds parseDefaultGateways a literal kernel table and adaptersFrom a hand-linked ifaddrs chain.
 * The tests check that the first gateway wins, that each interface name gives one adapter, and how
 * usable addresses are filtered; one test runs the real lookup on this machine.
 */
#include "desktop/qr/NetworkAdapters.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <deque>
#include <sstream>

namespace {

using ::testing::ElementsAre;
using ::testing::Not;
using ::testing::Contains;

TEST(DefaultGateways, FirstDefaultRoutePerInterfaceFromTheKernelTable) {
    // Only eth0's first route and ppp0 qualify. eth0's second default comes later; the rows with a
    // nonzero destination or mask are not defaults; down0's flags 0002 lack RTF_UP; and the
    // garbage line has too few fields.
    std::istringstream table(
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
        "eth0\t00000000\t0201A8C0\t0003\t0\t0\t200\t00000000\t0\t0\t0\n"
        "eth0\t0001A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n"
        "wlan0\t0000000A\t00000000\t0001\t0\t0\t600\t000000FF\t0\t0\t0\n"
        "ppp0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n"
        "down0\t00000000\t0100000A\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"
        "garbage\tnot-hex\n");

    auto gateways = parseDefaultGateways(table);

    // ppp0 shows that a default route without a gateway still appears in the map, as 0.0.0.0.
    EXPECT_EQ(gateways, (std::map<std::string, std::string>{{"eth0", "192.168.1.1"}, {"ppp0", "0.0.0.0"}}));
}

/// A hand-made interface list, as getifaddrs would return it.
class InterfaceList {
public:
    void add(const char* name, int family, const char* address, unsigned flags = IFF_UP) {
        // The family comes from the argument, but the address is always filled from IPv4 text, so
        // the AF_PACKET entry carries a sockaddr_in that adaptersFrom skips by family.
        sockaddr_in& socketAddress = addresses_.emplace_back();
        socketAddress.sin_family = static_cast<sa_family_t>(family);
        inet_pton(AF_INET, address, &socketAddress.sin_addr);
        ifaddrs& entry = entries_.emplace_back();
        entry.ifa_name = const_cast<char*>(name);
        entry.ifa_flags = flags;
        entry.ifa_addr = reinterpret_cast<sockaddr*>(&socketAddress);
        // Links the previous node to this one; emplace_back value-initialises each ifaddrs, so the
        // last node's ifa_next stays null.
        if (entries_.size() > 1) entries_[entries_.size() - 2].ifa_next = &entry;
    }

    const ifaddrs* head() const { return entries_.empty() ? nullptr : &entries_.front(); }

private:
    std::deque<sockaddr_in> addresses_;  // deques keep the nodes in place
    std::deque<ifaddrs> entries_;
};

TEST(Adapters, OneRecordPerInterfaceWithItsFirstIpv4AddressInListOrder) {
    InterfaceList list;
    list.add("lo", AF_INET, "127.0.0.1", IFF_UP | IFF_LOOPBACK);
    list.add("eth0", AF_PACKET, "0.0.0.0");
    list.add("eth0", AF_INET, "192.168.1.20");
    list.add("eth0:1", AF_INET, "192.168.1.21");
    list.add("wlan0", AF_INET, "10.0.0.5");
    list.add("eth0", AF_INET, "192.168.1.22");
    list.add("docker0", AF_INET, "172.17.0.1");
    std::map<std::string, std::string> gateways{{"eth0", "192.168.1.1"}, {"wlan0", "10.0.0.1"}};

    EXPECT_THAT(adaptersFrom(list.head(), gateways),
                ElementsAre(NetworkAdapter{"lo", true, "127.0.0.1", "0.0.0.0"},
                            NetworkAdapter{"eth0", false, "192.168.1.20", "192.168.1.1"},
                            NetworkAdapter{"wlan0", false, "10.0.0.5", "10.0.0.1"},
                            NetworkAdapter{"docker0", false, "172.17.0.1", "0.0.0.0"}));
    EXPECT_TRUE(adaptersFrom(nullptr, gateways).empty());
}

TEST(UsableAddresses, SkipsLoopbackAndEveryZeroAddressOrGatewayKeepingOrder) {
    const std::vector<NetworkAdapter> adapters{
        {"lo", true, "127.0.0.1", "127.0.0.1"},
        {"eth0", false, "192.168.1.20", "192.168.1.1"},
        {"wlan0", false, "0.0.0.0", "10.0.0.1"},
        {"docker0", false, "172.17.0.1", "0.0.0.0"},
        {"wlan1", false, "10.0.0.5", "10.0.0.1"},
    };

    EXPECT_THAT(usableAddresses(adapters), ElementsAre("192.168.1.20", "10.0.0.5"));
    EXPECT_TRUE(usableAddresses({}).empty());
}

TEST(UsableAddresses, ThisMachineNeverAnnouncesLoopback) {
    // Runs against the real interfaces and route table, so it checks only the loopback rule.
    EXPECT_THAT(getKestrovaIpAddresses(), Not(Contains("127.0.0.1")));
}

}  // namespace
