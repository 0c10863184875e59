/*
 * Keeps one process-wide list of child-to-caller executor links, held for each Entry's lifetime,
 * and walks it under one mutex to tell whether an executor works on behalf of a strand.
 */
#include "runtime/detail/ChildStrands.hpp"

#include <algorithm>
#include <mutex>

namespace runtime::detail {

namespace {

struct Registry {
    std::mutex mutex;
    std::list<std::pair<Executor, Executor>> links;  // child, caller; guarded by mutex
};

Registry& registry() {
    // Never destroyed: a task frame freed during the program's exit may still leave it.
    static auto* instance = new Registry;
    return *instance;
}

}  // namespace

ChildStrands::Entry::Entry(Executor child, Executor caller) {
    auto& links = registry();
    std::lock_guard lock(links.mutex);
    // A std::list iterator stays valid while other links come and go, so the destructor can erase
    // exactly this link.
    link_ = links.links.emplace(links.links.end(), std::move(child), std::move(caller));
}

ChildStrands::Entry::~Entry() {
    auto& links = registry();
    std::lock_guard lock(links.mutex);
    links.links.erase(link_);
}

bool ChildStrands::runsWithin(Executor current, const Executor& strand) {
    auto& links = registry();
    std::lock_guard lock(links.mutex);
    // Climbs caller links until reaching `strand` or an executor with no link; a child linked
    // twice follows its oldest link.
    for (;;) {
        if (current == strand) return true;
        auto link = std::find_if(links.links.begin(), links.links.end(),
                                 [&current](const auto& entry) { return entry.first == current; });
        if (link == links.links.end()) return false;
        current = link->second;
    }
}

}  // namespace runtime::detail
