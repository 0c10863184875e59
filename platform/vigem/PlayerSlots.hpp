#pragma once
/// Player numbers of the plugged-in pads: each pad takes the lowest free slot
/// when it is plugged in and gives it back when it is unplugged, as real pads
/// do. The number shown on the pad's ring of four lights is the slot modulo 4.
///
///   PlayerSlot slot = PlayerSlot::take();   // 0 for the first pad
///   std::uint8_t led = slot.ledNumber();
///
/// Thread-safety: take() and the release in the destructor are safe from any thread.

#include <cstdint>

namespace kestrova::platform::vigem {

class PlayerSlot {
public:
    /// The lowest slot that no living PlayerSlot holds.
    static PlayerSlot take();

    PlayerSlot(PlayerSlot&& other) noexcept;
    PlayerSlot& operator=(PlayerSlot&& other) noexcept;
    PlayerSlot(const PlayerSlot&) = delete;
    PlayerSlot& operator=(const PlayerSlot&) = delete;
    ~PlayerSlot();

    int index() const noexcept { return index_; }
    std::uint8_t ledNumber() const noexcept { return static_cast<std::uint8_t>(index_ % 4); }

private:
    explicit PlayerSlot(int index) noexcept : index_(index) {}
    void release() noexcept;

    int index_ = -1;
};

}  // namespace kestrova::platform::vigem
