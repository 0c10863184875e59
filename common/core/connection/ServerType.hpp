#pragma once
/// The PC platform code that a hello reply carries, and when it carries one.
///
///   runtime::ByteBuffer reply;
///   reply.writeShortLittleEndian(udpPort);
///   writeServerTypeCode(reply, hello.message);  // the byte 1, for a 1.3 hello
///
/// Thread-safety: constants and a pure function.

#include <cstdint>
#include <string_view>

#include "common/core/connection/ReceivedMessage.hpp"
#include "runtime/ByteBuffer.hpp"

namespace com::kestrova::common::core::connection {

class ServerType {
public:
    static const ServerType Windows;
    static const ServerType Linux;
    static const ServerType Mac;
    /// The platform every hello reply announces: always `Windows` (code 1),
    /// the host behaviour that this program follows toward the phone.
    static const ServerType current;

    int ordinal;
    std::uint8_t code;
    std::string_view label;

    bool operator==(const ServerType& other) const noexcept { return ordinal == other.ordinal; }
    std::string_view toString() const noexcept { return label; }

private:
    constexpr ServerType(int ordinal, std::uint8_t code, std::string_view label)
        : ordinal(ordinal), code(code), label(label) {}
};

inline constexpr ServerType ServerType::Windows{0, 1, "Windows"};
inline constexpr ServerType ServerType::Linux{1, 2, "Linux"};
inline constexpr ServerType ServerType::Mac{2, 3, "Mac"};
inline constexpr ServerType ServerType::current = ServerType::Windows;

/// Appends `ServerType::current.code` to a hello reply's payload when the
/// phone's hello has a major and a minor version both above 0 (as signed
/// bytes: 0x80 and above count as negative). Older phones get no code byte.
void writeServerTypeCode(runtime::ByteBuffer& replyPayload, const ReceivedMessage& hello);

}  // namespace com::kestrova::common::core::connection
