#pragma once
/// The emulator's immutable map from controller id to virtual controller, in
/// registry order, with a lookup that allocates nothing.
///
///   ControllerMap<Controller> map;
///   map.append("0a1b2c3d4e5f6071", controller);
///   if (const Controller* found = map.find(idView)) update(*found);
///
/// Built once by the matching pass, then only read. Thread-safety: reads
/// from any thread once built.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

template <typename Controller>
class ControllerMap {
public:
    struct Entry {
        std::string controllerId;
        std::shared_ptr<Controller> controller;
    };

    /// Adds an entry at the end; `controllerId` must not be present yet.
    void append(std::string controllerId, std::shared_ptr<Controller> controller) {
        index_.emplace(controllerId, entries_.size());
        entries_.push_back({std::move(controllerId), std::move(controller)});
    }

    Controller* find(std::string_view controllerId) const noexcept {
        auto position = indexOf(controllerId);
        return position ? entries_[*position].controller.get() : nullptr;
    }

    std::optional<std::size_t> indexOf(std::string_view controllerId) const noexcept {
        auto found = index_.find(controllerId);
        if (found == index_.end()) return std::nullopt;
        return found->second;
    }

    const std::vector<Entry>& entries() const noexcept { return entries_; }

private:
    // Looks up by std::string_view without building a std::string.
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };

    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t, Hash, std::equal_to<>> index_;
};
