#pragma once
/// The PC's IPv4 addresses that a phone on the same network can reach: one
/// per interface that has a default gateway.
///
///   std::vector<std::string> addresses = getKestrovaIpAddresses();  // {"192.168.1.20"}
///
/// The walk stands on two pieces that tests feed directly: the interface
/// list of getifaddrs and the kernel's routing table (/proc/net/route).
///
/// Thread-safety: every function may run on any thread.

#include <ifaddrs.h>

#include <istream>
#include <map>
#include <span>
#include <string>
#include <vector>

/// One network interface as the address walk sees it.
struct NetworkAdapter {
    std::string name;
    bool loopback = false;
    /// The interface's first IPv4 address, dotted decimal.
    std::string address;
    /// Its first default gateway, or "0.0.0.0" when it has none.
    std::string gateway;

    bool operator==(const NetworkAdapter&) const = default;
};

/// Interface name to its first default gateway, in the table's order, from
/// the text of /proc/net/route. Lines that do not parse are skipped.
std::map<std::string, std::string> parseDefaultGateways(std::istream& routeTable);

/// The interfaces with an IPv4 address, in list order, each with its first
/// IPv4 address and its gateway from `gateways`.
std::vector<NetworkAdapter> adaptersFrom(const ifaddrs* interfaces, const std::map<std::string, std::string>& gateways);

/// The addresses to announce: loopback interfaces and interfaces whose
/// address or gateway is "0.0.0.0" are left out; order is kept.
std::vector<std::string> usableAddresses(std::span<const NetworkAdapter> adapters);

/// `usableAddresses` of this machine's interfaces, in the kernel's order.
/// No interface at all gives an empty list. Raises `IllegalStateException`
/// when the interface list or the routing table cannot be read.
std::vector<std::string> getKestrovaIpAddresses();
