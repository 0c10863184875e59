#pragma once
/// The notices provider of the desktop program: reads the four licence texts
/// and the notices list from the "notices" folder beside the executable.
///
///   DesktopNoticesProvider provider(dispatchers);  // beside the executable
///   std::vector<Notice> notices = co_await provider.get();
///
/// Each file is read by a producer task of its own on the dispatchers' `io`
/// pool, in 4096-byte chunks from a shared pool, with CR LF turned into LF.
/// A file that cannot be opened or read fails its stream with
/// `IllegalStateException` "Failed to read from <full path>"; the reader sees
/// an `IoException` with that message. Thread-safety: as `BaseNoticesProvider`.

#include "CommonLibraries/licenses/NoticesProvider.hpp"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class DesktopNoticesProvider : public com::marvolde::common::licenses::BaseNoticesProvider {
public:
    /// Display name and file of each licence, in the order they are read.
    struct LicenseFile {
        std::string_view name;
        std::string_view file;
    };
    static constexpr std::array<LicenseFile, 4> licenseFiles{{
        {"Apache Software License 2.0", "notices/license_asl_20.txt"},
        {"MIT License", "notices/license_mit.txt"},
        {"GNU Lesser General Public License v2.1", "notices/license_lgpl_2.1.txt"},
        {"BSD 3-Clause License", "notices/license_bsd3.txt"},
    }};
    static constexpr std::string_view noticesFile = "notices/notices.json";

    /// Files are taken relative to the executable's folder, found by each
    /// file's producer (its failure fails that file's stream).
    explicit DesktopNoticesProvider(com::marvolde::common::utils::AppCoroutineDispatchers dispatchers);
    /// Files are taken relative to `folder`.
    DesktopNoticesProvider(com::marvolde::common::utils::AppCoroutineDispatchers dispatchers,
                           std::filesystem::path folder);

    /// The whole file as text; malformed UTF-8 becomes U+FFFD.
    runtime::Task<std::string> readLicenseText(std::string path);

    /// A stream of the file's content, produced in the background.
    runtime::ByteReadStream readFile(std::string path);

protected:
    runtime::Task<com::marvolde::common::licenses::LicensesMap> licenses() override;
    runtime::Task<runtime::ByteReadStream> noticesChannel() override;

private:
    std::optional<std::filesystem::path> folder_;
};
