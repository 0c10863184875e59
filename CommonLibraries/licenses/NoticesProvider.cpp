/*
 * Loads notices by resolving each entry of the JSON notices list against the licences map. get
 * runs load on the io executor through withContext. load awaits the licences, then the notices
 * stream, reads the stream to its end, decodes it, and pairs each entry with its licence.
 */
#include "CommonLibraries/licenses/NoticesProvider.hpp"

#include "CommonLibraries/json/MyJson.hpp"
#include "runtime/Cancellation.hpp"
#include "runtime/Errors.hpp"

namespace com::marvolde::common::licenses {

using runtime::Task;

Task<std::vector<Notice>> BaseNoticesProvider::get() {
    runtime::Executor io = dispatchers_.io.executor();
    Task<std::vector<Notice>> loading = load();
    co_return co_await runtime::withContext(std::move(io), std::move(loading));
}

Task<std::vector<Notice>> BaseNoticesProvider::load() {
    // Licences come first, so if they fail, noticesChannel is never called.
    const LicensesMap licensesByName = co_await licenses();
    runtime::ByteReadStream channel = co_await noticesChannel();
    const runtime::ByteBuffer bytes = co_await channel.readRemaining();
    const auto entries = json::MyJson::decode<std::vector<NoticeJson>>(bytes.unread());

    std::vector<Notice> notices;
    notices.reserve(entries.size());
    for (const NoticeJson& entry : entries) {
        const auto license = licensesByName.find(entry.license);
        if (license == licensesByName.end()) {
            throw runtime::NoSuchElementException("Key " + entry.license + " is missing in the map.");
        }
        notices.push_back({entry.name, entry.url, entry.copyright, license->second});
    }
    co_return notices;
}

}  // namespace com::marvolde::common::licenses
