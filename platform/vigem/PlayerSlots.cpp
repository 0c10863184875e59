/*
 * Hands out process-wide player slots from one mutex-guarded set of taken indices. take claims the
 * lowest gap, and release, run by the destructor or by move assignment, gives the slot back.
 */
#include "platform/vigem/PlayerSlots.hpp"

#include <mutex>
#include <set>
#include <utility>

namespace kestrova::platform::vigem {
namespace {

struct Taken {
    std::mutex mutex;
    std::set<int> slots;
};

Taken& taken() {
    static Taken instance;
    return instance;
}

}  // namespace

PlayerSlot PlayerSlot::take() {
    Taken& all = taken();
    std::lock_guard lock{all.mutex};
    int index = 0;
    // The set iterates in ascending order, so the first mismatch is the lowest gap: taken {0, 1,
    // 3} yields 2.
    for (int slot : all.slots) {
        if (slot != index) break;
        ++index;
    }
    all.slots.insert(index);
    return PlayerSlot{index};
}

PlayerSlot::PlayerSlot(PlayerSlot&& other) noexcept : index_(std::exchange(other.index_, -1)) {}

PlayerSlot& PlayerSlot::operator=(PlayerSlot&& other) noexcept {
    if (this != &other) {
        release();
        index_ = std::exchange(other.index_, -1);
    }
    return *this;
}

PlayerSlot::~PlayerSlot() { release(); }

void PlayerSlot::release() noexcept {
    if (index_ < 0) return;
    Taken& all = taken();
    std::lock_guard lock{all.mutex};
    all.slots.erase(std::exchange(index_, -1));
}

}  // namespace kestrova::platform::vigem
