/*
 * Joins each address and "_" followed by the port into one value, and appends it as query
 * parameter c to the parsed prefix, which lets Boost.URL encode it.
 */
#include "desktop/qr/PairingLink.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

std::string pairingLink(std::string_view prefix, std::span<const std::string> addresses, int port) {
    std::string value;
    for (const std::string& address : addresses) {
        value += address;
        value += '_';
    }
    value += std::to_string(port);
    boost::urls::url link = boost::urls::parse_absolute_uri(prefix).value();
    link.params().append({"c", value});
    return std::string(link.buffer());
}
