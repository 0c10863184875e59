/*
 * Turns each byte into two lower-case hex digits by indexing a digit table.
 */
#include "desktop/connection/ControllerId.hpp"

std::string controllerIdOf(std::span<const std::uint8_t> idBytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string id;
    id.reserve(idBytes.size() * 2);
    for (std::uint8_t byte : idBytes) {
        // For 0xAF, 0xAF >> 4 is 10 and gives 'a'; 0xAF & 0x0F is 15 and gives 'f'.
        id += digits[byte >> 4];
        id += digits[byte & 0x0F];
    }
    return id;
}
