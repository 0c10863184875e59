/*
 * Tests BaseNoticesProvider through a fake subclass that records which of its two hooks ran and on
 * which thread. The fake serves a fixed licences map and a notices list, the list through an
 * in-memory byte source that can fail once drained. The tests check the pool the load runs on, the
 * order of the hooks, how entries map to notices, and how errors from the list, the map lookup,
 * the licences and the stream end the load.
 */
#include "CommonLibraries/licenses/NoticesProvider.hpp"

#include "CommonLibraries/json/JsonRecord.hpp"
#include "runtime/Errors.hpp"
#include "runtime/RunBlocking.hpp"
#include "runtime/ThreadPool.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstring>
#include <future>
#include <optional>
#include <thread>

namespace com::marvolde::common::licenses {
namespace {

using runtime::ByteReadStream;
using runtime::Task;
using runtime::ThreadPool;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

const License mit{"MIT License", "MIT text\n"};
// Notice equality also compares the licence text, so this untrimmed text with a trailing CRLF
// shows that the map's licence is passed along unchanged.
const License bsd{"BSD 3-Clause License", "  BSD text, untrimmed \r\n"};

/// Bytes from a text, or a failure after them.
class TextSource : public runtime::ByteSource {
public:
    TextSource(std::string text, bool failAtEnd) : text_(std::move(text)), failAtEnd_(failAtEnd) {}

    Task<std::size_t> readSome(std::span<std::uint8_t> target) override {
        // The failure comes only once every byte has been handed out, so a reader receives the
        // whole text before the error; with an empty text, the first read fails.
        if (position_ == text_.size() && failAtEnd_) throw runtime::IoException("broken list");
        // Reads at most what the target holds, and returns 0 once the text is used up if failAtEnd
        // is false.
        const std::size_t count = std::min(target.size(), text_.size() - position_);
        std::memcpy(target.data(), text_.data() + position_, count);
        position_ += count;
        co_return count;
    }

private:
    std::string text_;
    bool failAtEnd_;
    std::size_t position_ = 0;
};

/// Serves a fixed licences map (or fails it) and a fixed notices list.
class FakeProvider : public BaseNoticesProvider {
public:
    FakeProvider(utils::AppCoroutineDispatchers dispatchers, std::string list)
        : BaseNoticesProvider(dispatchers), list_(std::move(list)) {}

    bool failLicenses = false;
    bool failList = false;
    /// Which operations ran, in order, and on which threads; read once `get` has returned.
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;

protected:
    Task<LicensesMap> licenses() override {
        calls.push_back("licenses");
        threads.push_back(std::this_thread::get_id());
        if (failLicenses) throw runtime::IllegalStateException("Failed to read from /x/license_mit.txt");
        co_return LicensesMap{{mit.name, mit}, {bsd.name, bsd}};
    }

    Task<ByteReadStream> noticesChannel() override {
        calls.push_back("notices");
        threads.push_back(std::this_thread::get_id());
        // Each call builds a fresh source, so every get reads the list from its first byte.
        co_return ByteReadStream(std::make_shared<TextSource>(list_, failList));
    }

private:
    std::string list_;
};

class NoticesProviderTest : public ::testing::Test {
protected:
    /// The notices of `list`, or the message of the error that `get` raised.
    std::vector<Notice> load(FakeProvider& provider) { return runtime::runBlocking(provider.get()); }

    std::string failure(FakeProvider& provider) {
        try {
            load(provider);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "(no error)";
    }

    ThreadPool io{"io", 2};
    ThreadPool workers{"default", 2};
    // Only the first dispatcher slot gets the io pool; the other three share the workers pool.
    utils::AppCoroutineDispatchers dispatchers{io, workers, workers, workers};
};

/// The thread that served the load, and the caller's thread once it resumed.
Task<std::thread::id> loadAndSayWhereItResumed(FakeProvider& provider) {
    co_await provider.get();
    co_return std::this_thread::get_id();
}

TEST(NoticesProvider, LoadsOnTheIoPoolAndResumesTheCallerWhereItWas) {
    // One thread per pool, so the id captured by a task posted to io is the only thread that could
    // have served the load.
    ThreadPool io{"io", 1};
    ThreadPool workers{"default", 1};
    std::promise<std::thread::id> ioThread;
    boost::asio::post(io.executor(), [&ioThread] { ioThread.set_value(std::this_thread::get_id()); });
    FakeProvider provider({io, workers, workers, workers}, R"([{"name":"a","url":"u","copyright":"c","license":"MIT License"}])");

    const std::thread::id resumedOn = runtime::runBlocking(loadAndSayWhereItResumed(provider));

    const std::thread::id ioId = ioThread.get_future().get();
    // Both hooks ran on the io thread, and the caller resumed on the thread that runBlocking was
    // called from.
    EXPECT_THAT(provider.threads, ElementsAre(ioId, ioId));
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
}

TEST_F(NoticesProviderTest, EmptyListStillLoadsTheLicencesFirst) {
    // Blanks around an empty array are accepted, and the licences are still requested before the
    // stream.
    FakeProvider provider(dispatchers, " [ ] \n");

    EXPECT_TRUE(load(provider).empty());
    EXPECT_THAT(provider.calls, ElementsAre("licenses", "notices"));
}

TEST_F(NoticesProviderTest, EntriesMapToNoticesInFileOrderSkippingUnknownMembers) {
    FakeProvider provider(dispatchers, R"([
        {"license":"MIT License","name":"json","url":"https://a","copyright":"(c) A","extra":{"x":[1]}},
        {"name":"url","url":"https://b","copyright":"(c) B","license":"BSD 3-Clause License"},
        {"name":"json","url":"https://a","copyright":"(c) A","license":"MIT License"}
    ])");

    // The repeated entry stays a separate notice: entries are neither merged nor reordered.
    EXPECT_THAT(load(provider), ElementsAre(Notice{"json", "https://a", "(c) A", mit}, Notice{"url", "https://b", "(c) B", bsd},
                                            Notice{"json", "https://a", "(c) A", mit}));
}

TEST_F(NoticesProviderTest, ListErrorsFailTheWholeLoad) {
    struct Case {
        const char* list;
        std::string message;  // a part of the error's message
    };
    // The licence lookup compares names exactly, so a difference in case or a leading blank fails;
    // a second JSON value after the list is a parse error.
    const Case cases[] = {
        {R"([{"name":"a","copyright":"c","license":"MIT License"}])",
         "Field 'url' is required for type with serial name 'com.marvolde.common.licenses.NoticeJson'"},
        {R"([{"name":"a","url":null,"copyright":"c","license":"MIT License"}])", "type must be string"},
        {R"([{"name":"a","url":"u","copyright":"c","license":"mit license"}])", "Key mit license is missing in the map."},
        {R"([{"name":"a","url":"u","copyright":"c","license":" MIT License"}])",
         "Key  MIT License is missing in the map."},
        {R"([{"name":"a","url":"u","copyright":"c","license":"MIT License"}] [])", "parse error"},
        {"", "parse error"},
    };
    for (const Case& c : cases) {
        FakeProvider provider(dispatchers, c.list);
        EXPECT_THAT(failure(provider), HasSubstr(c.message)) << c.list;
    }
}

TEST_F(NoticesProviderTest, FailedLicencesStopBeforeTheListAndAFailedStreamFailsTheLoad) {
    FakeProvider noLicences(dispatchers, "[]");
    noLicences.failLicenses = true;
    // The licences error propagates with its own message unchanged.
    EXPECT_EQ(failure(noLicences), "Failed to read from /x/license_mit.txt");
    EXPECT_THAT(noLicences.calls, ElementsAre("licenses"));

    FakeProvider brokenList(dispatchers, "[");
    brokenList.failList = true;
    // The stream fails before the incomplete "[" reaches the parser, so get raises the stream's
    // error rather than a parse error.
    EXPECT_EQ(failure(brokenList), "broken list");
}

}  // namespace
}  // namespace com::marvolde::common::licenses
