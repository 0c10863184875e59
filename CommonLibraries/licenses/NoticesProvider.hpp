#pragma once
/// Loads the notices of the open-source components for display.
///
///   class MyProvider : public BaseNoticesProvider {
///       Task<LicensesMap> licenses() override;            // every licence, first
///       Task<ByteReadStream> noticesChannel() override;   // then the JSON list
///   };
///   std::vector<Notice> notices = co_await provider.get();
///
/// `get` runs on the dispatchers' `io` pool and resumes the caller on its
/// own executor. It loads everything afresh on each call and fails with the
/// first error: the subclass's, the JSON codec's (`JsonException`, with
/// `MissingFieldException` naming "com.marvolde.common.licenses.NoticeJson"
/// for an entry that lacks a member), or `NoSuchElementException` "Key <name>
/// is missing in the map." for an entry whose licence the map lacks (names
/// compare exactly). Thread-safety: a provider keeps no mutable state;
/// concurrent `get` calls do not interfere.

#include "CommonLibraries/licenses/Notices.hpp"
#include "CommonLibraries/utils/AppCoroutineDispatchers.hpp"
#include "runtime/ByteStreams.hpp"
#include "runtime/Task.hpp"

#include <map>
#include <string>
#include <vector>

namespace com::marvolde::common::licenses {

/// Display name to licence.
using LicensesMap = std::map<std::string, License>;

class NoticesProvider {
public:
    virtual ~NoticesProvider() = default;
    /// The notices in the order of the notices list.
    virtual runtime::Task<std::vector<Notice>> get() = 0;
};

class BaseNoticesProvider : public NoticesProvider {
public:
    explicit BaseNoticesProvider(utils::AppCoroutineDispatchers dispatchers) : dispatchers_(dispatchers) {}

    runtime::Task<std::vector<Notice>> get() override;

protected:
    /// Called once per `get`, first.
    virtual runtime::Task<LicensesMap> licenses() = 0;
    /// Called once per `get`, after `licenses`; read to its end.
    virtual runtime::Task<runtime::ByteReadStream> noticesChannel() = 0;

    const utils::AppCoroutineDispatchers& dispatchers() const noexcept { return dispatchers_; }

private:
    runtime::Task<std::vector<Notice>> load();

    const utils::AppCoroutineDispatchers dispatchers_;
};

}  // namespace com::marvolde::common::licenses
