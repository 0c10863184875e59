/*
 * Checks that dispatcher records compare and hash their four pools by identity and in slot order,
 * and that the text form prints each pool's name in every slot.
 */
#include "CommonLibraries/utils/AppCoroutineDispatchers.hpp"

#include <gtest/gtest.h>

namespace com::marvolde::common::utils {
namespace {

using runtime::ThreadPool;

TEST(AppCoroutineDispatchers, ComparesPoolsByIdentity) {
    ThreadPool io("io", 1);
    ThreadPool otherIo("io", 1);
    ThreadPool workers("default", 1);

    const AppCoroutineDispatchers desktop(io, workers, workers, workers);
    // A second record naming the same four pools must be equal and hash the same.
    const AppCoroutineDispatchers same(io, workers, workers, workers);
    const AppCoroutineDispatchers otherPool(otherIo, workers, workers, workers);

    EXPECT_EQ(desktop, desktop);
    EXPECT_EQ(desktop, same);
    EXPECT_EQ(desktop.hashCode(), same.hashCode());
    EXPECT_NE(desktop, otherPool);  // same name, another pool
    // The same two pools in swapped slots differ, since equality is slot by slot, not over the set
    // of pools.
    EXPECT_NE(desktop, AppCoroutineDispatchers(workers, io, workers, workers));
}

TEST(AppCoroutineDispatchers, HashFoldsThePoolsInOrder) {
    ThreadPool io("io", 1);
    ThreadPool workers("default", 1);
    ThreadPool ui("ui", 1);
    ThreadPool uiImmediate("uiImmediate", 1);
    // Unsigned values let the expected fold wrap like recordHash without signed overflow.
    const auto hash = [](const ThreadPool& pool) { return static_cast<std::uint32_t>(identityHash(&pool)); };
    // h = 31 * h + field hash over io, default, ui, uiImmediate, wrapping at 32 bits.
    const std::uint32_t expected = ((hash(io) * 31 + hash(workers)) * 31 + hash(ui)) * 31 + hash(uiImmediate);

    EXPECT_EQ(AppCoroutineDispatchers(io, workers, ui, uiImmediate).hashCode(), static_cast<std::int32_t>(expected));
}

TEST(AppCoroutineDispatchers, TextFormShowsEachPool) {
    // One pool used in three slots prints its name three times.
    ThreadPool io("Dispatchers.IO", 1);
    ThreadPool workers("Dispatchers.Default", 1);
    EXPECT_EQ(AppCoroutineDispatchers(io, workers, workers, workers).toString(),
              "AppCoroutineDispatchers(io=Dispatchers.IO, default=Dispatchers.Default, ui=Dispatchers.Default, "
              "uiImmediate=Dispatchers.Default)");
}

}  // namespace
}  // namespace com::marvolde::common::utils
