#pragma once
/// Hands one piece of work from any thread to the UI thread: `block` runs
/// there with `data`, inside the UI loop, after everything posted before it.
///
///   void setDeviceCountText(std::pair<uiLabel*, std::int32_t> labelAndCount);
///   runOnUiThread(std::pair{label, count}, setDeviceCountText);
///
/// The posted item owns its record until it has run. An item that never runs
/// (posted before `uiInit`, after the loop has ended or after `uiUninit`, or
/// still queued when the loop ends) releases its data without calling the
/// block.
///
/// Thread-safety: `runOnUiThread` from any thread; the block runs on the UI
/// thread only.

#include "platform/ui/Ui.hpp"

#include <memory>
#include <type_traits>
#include <utility>

/// One piece of work for the UI thread. Equal when the data are equal and the
/// block is the very same function.
template <typename T>
struct UpdateUiData {
    T data;
    void (*block)(T data);

    bool operator==(const UpdateUiData&) const = default;
};

/// The function handed to `uiQueueMain`: runs the item's block on the UI
/// thread, then releases the item with its record.
template <typename T>
void runUpdateUiData(void* item) noexcept {
    std::unique_ptr<UpdateUiData<T>> record{static_cast<UpdateUiData<T>*>(item)};
    record->block(std::move(record->data));
}

/// Releases an item that will never run.
template <typename T>
void discardUpdateUiData(void* item) noexcept {
    delete static_cast<UpdateUiData<T>*>(item);
}

/// Posts `block(data)` to the UI thread and returns at once.
template <typename T>
void runOnUiThread(std::type_identity_t<T> data, void (*block)(T data)) {
    auto item = std::make_unique<UpdateUiData<T>>(UpdateUiData<T>{std::move(data), block});
    uiQueueMain(&runUpdateUiData<T>, item.release(), &discardUpdateUiData<T>);
}
