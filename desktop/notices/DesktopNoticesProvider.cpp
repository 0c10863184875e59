/*
 * Reads the licence and notices files for the desktop program. readFile starts a producer task on
 * the io executor that copies one file through copyFile into a byte stream. readLicenseText and
 * licenses drain such streams into text. Files are read in pooled chunks with CR LF turned into
 * LF. A failure to open or read throws inside the producer, which fails the stream after whatever
 * was already written.
 */
#include "desktop/notices/DesktopNoticesProvider.hpp"

#include "desktop/context/ExecutablePath.hpp"
#include "desktop/notices/LineEnds.hpp"
#include "runtime/ChunkPool.hpp"
#include "runtime/Errors.hpp"
#include "runtime/Producer.hpp"

#include <glib.h>

#include <cstdio>
#include <memory>

using com::marvolde::common::licenses::License;
using com::marvolde::common::licenses::LicensesMap;
using runtime::ByteReadStream;
using runtime::ByteWriteStream;
using runtime::Task;

namespace {

struct FileClose {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

runtime::IllegalStateException readFailure(const std::filesystem::path& fullPath) {
    return runtime::IllegalStateException("Failed to read from " + fullPath.string());
}

// Each chunk is converted and flushed before the next read, so the reader gets the bytes that came
// before a later read error.
Task<void> copyFile(std::filesystem::path fullPath, ByteWriteStream& output) {
    std::unique_ptr<std::FILE, FileClose> file{std::fopen(fullPath.c_str(), "r")};
    if (!file) throw readFailure(fullPath);
    // Declared after the file: the chunk goes back to the pool before the file closes.
    runtime::ChunkPool::Borrowed chunk = runtime::ChunkPool::shared().borrow();
    CrLfToLf lineEnds;
    auto write = [&output](std::span<const std::uint8_t> bytes) { output.write(bytes); };
    for (;;) {
        const std::size_t count = std::fread(chunk->data(), 1, chunk->size(), file.get());
        // fread returns 0 both at the end of the file and on an error; ferror below tells the two
        // apart.
        if (count == 0) break;
        lineEnds.convert(std::span(chunk->data(), count), write);
        co_await output.flush();
    }
    // Writes whatever the converter still holds, such as a lone CR at the very end, which stays a
    // CR.
    lineEnds.finish(write);
    if (std::ferror(file.get()) != 0) throw readFailure(fullPath);
}

/// Copies `path` under `folder`, or under the executable's folder when none is given.
Task<void> copyFileIn(std::optional<std::filesystem::path> folder, std::string path, ByteWriteStream& output) {
    std::filesystem::path fullPath = (folder ? *folder : getExecutablePath().parent_path()) / path;
    co_await copyFile(std::move(fullPath), output);
}

std::string decodeUtf8Lossy(std::span<const std::uint8_t> bytes) {
    std::unique_ptr<gchar, decltype(&g_free)> valid{
        g_utf8_make_valid(reinterpret_cast<const gchar*>(bytes.data()), static_cast<gssize>(bytes.size())), g_free};
    return valid.get();
}

}  // namespace

DesktopNoticesProvider::DesktopNoticesProvider(com::marvolde::common::utils::AppCoroutineDispatchers dispatchers)
    : BaseNoticesProvider(dispatchers) {}

DesktopNoticesProvider::DesktopNoticesProvider(com::marvolde::common::utils::AppCoroutineDispatchers dispatchers,
                                               std::filesystem::path folder)
    : BaseNoticesProvider(dispatchers), folder_(std::move(folder)) {}

ByteReadStream DesktopNoticesProvider::readFile(std::string path) {
    // A scope of its own: the producer is tied to no caller and never cancelled.
    auto scope = runtime::TaskScope::create(dispatchers().io.executor());
    // The lambda takes copies of the folder and the path, because the producer runs on after this
    // call has returned.
    auto produced = runtime::produce(*scope, [folder = folder_, path = std::move(path)](runtime::Producer& producer) {
        return copyFileIn(folder, path, producer.output);
    });
    return std::move(produced.stream);
}

Task<std::string> DesktopNoticesProvider::readLicenseText(std::string path) {
    ByteReadStream stream = readFile(std::move(path));
    const runtime::ByteBuffer bytes = co_await stream.readRemaining();
    co_return decodeUtf8Lossy(bytes.unread());
}

Task<LicensesMap> DesktopNoticesProvider::licenses() {
    LicensesMap licenses;
    // Licences are read one after another, in licenseFiles order, and the first file that fails
    // ends the loop with its exception.
    for (const LicenseFile& license : licenseFiles) {
        std::string file(license.file);
        std::string text = co_await readLicenseText(std::move(file));
        licenses.emplace(license.name, License{std::string(license.name), std::move(text)});
    }
    co_return licenses;
}

// Hands the stream over unread; the base class drains it.
Task<ByteReadStream> DesktopNoticesProvider::noticesChannel() { co_return readFile(std::string(noticesFile)); }
