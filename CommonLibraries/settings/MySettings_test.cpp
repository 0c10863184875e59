/*
 * Tests the file-backed settings store in a temporary application-data folder made for each test.
 * The fixture creates the folder with mkdtemp, points APPDATA at it while the test runs and
 * removes it afterwards. Helpers write and read the store file in binary, so expectations compare
 * exact bytes. The tests cover first use, how much of the stored text an edit keeps, number
 * parsing, malformed files, file-layer errors, symbolic links, permissions under different umasks,
 * failing and re-entrant blocks, and how the factory finds its folder from the environment.
 */
#include "CommonLibraries/settings/MySettings.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "runtime/Errors.hpp"

namespace com::marvolde::common::settings {
namespace {

namespace fs = std::filesystem;
using runtime::IllegalArgumentException;
using runtime::IllegalStateException;
using runtime::NumberFormatException;

/// Sets or clears an environment variable and puts the old value back afterwards.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied into a string, since the buffer returned by getenv may change
        // once setenv runs.
        if (const char* old = std::getenv(name)) old_ = old;
        set(value);
    }
    // A variable that was unset before is unset again, not set to an empty value.
    ~ScopedVariable() { set(old_); }
    // A copy would restore the old value a second time.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // Only the pointer is kept, so the name must outlive the object; every caller passes a string
    // literal.
    const char* name_;
    std::optional<std::string> old_;
};

/// A fresh application-data folder with only APPDATA pointing at it.
class MySettingsTest : public testing::Test {
protected:
    MySettingsTest() {
        std::string pattern = (fs::temp_directory_path() / "kestrova-settings-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why it gets a writable copy of the
        // pattern.
        root_ = ::mkdtemp(pattern.data());
        // Held in an optional so it can be built once root_ is known. Members are destroyed after
        // the destructor body, so APPDATA is restored only after the folder is removed.
        appData_.emplace("APPDATA", root_.string());
    }
    ~MySettingsTest() override { fs::remove_all(root_); }

    fs::path storeFolder() const { return root_ / "Marvolde" / "Kestrova" / "my_settings"; }
    fs::path storeFile() const { return storeFolder() / "default.json"; }

    // Each call builds a new factory and store that read the current APPDATA. The backslash
    // exercises folder splitting in every test.
    std::unique_ptr<Settings> store() { return MySettingsFactory("Marvolde\\Kestrova").getByName("default"); }

    void writeStore(const std::string& content) {
        fs::create_directories(storeFolder());
        // Binary mode writes the given bytes unchanged, \r\n included.
        std::ofstream(storeFile(), std::ios::binary) << content;
    }

    std::string readStore() const {
        std::ifstream in(storeFile(), std::ios::binary);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

    static void putPort(Settings& settings, std::int32_t port) {
        settings.edit([port](Settings::Editor& editor) { editor.putInt("connectionport", port); });
    }

    fs::path root_;
    std::optional<ScopedVariable> appData_;
};

TEST_F(MySettingsTest, FirstRunReadsTheDefaultAndTheEditCreatesTheFolders) {
    auto settings = store();
    EXPECT_EQ(settings->getInt("connectionport", 0), 0);
    // A read of a missing store must create nothing, so root_ stays empty until the first edit.
    EXPECT_TRUE(fs::is_empty(root_));

    putPort(*settings, 50123);
    // Compact output: no blanks and no trailing newline.
    EXPECT_EQ(readStore(), R"({"connectionport":50123})");
    EXPECT_EQ(settings->getInt("connectionport", 0), 50123);
    // Nothing but the store itself is left in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(storeFolder()), fs::directory_iterator()), 1);
}

TEST_F(MySettingsTest, EditKeepsForeignMembersInTheirPlace) {
    // Foreign members, nested ones included, keep their order and text, and the new key goes after
    // them.
    writeStore(R"({"other":true,"connectionport":1,"nested":{"b":[1,2],"a":null}})");
    auto settings = store();
    settings->edit([](Settings::Editor& editor) {
        editor.putInt("connectionport", 40000);
        editor.putInt("added", -7);
    });
    EXPECT_EQ(readStore(), R"({"other":true,"connectionport":40000,"nested":{"b":[1,2],"a":null},"added":-7})");
}

TEST_F(MySettingsTest, EditChangesNothingButThePort) {
    struct Case {
        const char* stored;
        const char* rewritten;
    };
    // The last two rows cover duplicate names: the first place is kept, the later value is the one
    // read, and the put overwrites it.
    const Case cases[] = {
        // Numbers keep their text, whatever a double would make of them.
        {R"({"big":123456789012345678901234567890,"exp":1e2,"f":1.50,"connectionport":1})",
         R"({"big":123456789012345678901234567890,"exp":1e2,"f":1.50,"connectionport":7})"},
        {R"({"neg":-0.0E+1,"int":-0,"connectionport":1})", R"({"neg":-0.0E+1,"int":-0,"connectionport":7})"},
        // Strings and names keep their escapes, blanks inside strings stay.
        {R"({"s\u0041":"a\u00e9\/\n \" } ","connectionport":1})",
         R"({"s\u0041":"a\u00e9\/\n \" } ","connectionport":7})"},
        // Nested values keep their text; only the blanks between tokens go.
        {"{ \"n\" : { \"x\" : [ 1.0 , \"a b\" , { } , [ ] ] , \"y\" : null } ,\n\"connectionport\" : 1 }\n",
         R"({"n":{"x":[1.0,"a b",{},[]],"y":null},"connectionport":7})"},
        // A port written as a string is replaced by a number.
        {R"({"connectionport":"1","t":true})", R"({"connectionport":7,"t":true})"},
        // A member named twice is one member, in its first place, as it reads.
        {R"({"connectionport":1,"x":2,"connectionport":3})", R"({"connectionport":7,"x":2})"},
        {R"({"x":1.0,"x":2.0})", R"({"x":2.0,"connectionport":7})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        writeStore(c.stored);
        // A new store for every row shows that nothing carries over between stores.
        putPort(*store(), 7);
        EXPECT_EQ(readStore(), c.rewritten);
    }
}

TEST_F(MySettingsTest, RewritesSpacedFilesCompactly) {
    writeStore("{\n  \"connectionport\" : 8080 ,\r\n\t\"x\" : [ 1 , \"two\" ]\n}\n");
    auto settings = store();
    EXPECT_EQ(settings->getInt("connectionport", 0), 8080);
    putPort(*settings, 8081);
    EXPECT_EQ(readStore(), R"({"connectionport":8081,"x":[1,"two"]})");
}

TEST_F(MySettingsTest, ReadsWholeNumbersWrittenAsNumbersOrStrings) {
    struct Case {
        const char* value;
        std::int32_t expected;
    };
    // The int32 bounds are both accepted. The minimum is written as -2147483647 - 1 because the
    // literal 2147483648 does not fit an int.
    const Case cases[] = {
        {"8080", 8080},
        {R"("8080")", 8080},
        {R"("0065")", 65},
        {R"("+7")", 7},
        {"-0", 0},
        {"2147483647", 2147483647},
        {R"("-2147483648")", -2147483647 - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        writeStore(std::string(R"({"connectionport":)") + c.value + "}");
        EXPECT_EQ(store()->getInt("connectionport", 0), c.expected);
    }
    writeStore(R"({"other":5})");
    EXPECT_EQ(store()->getInt("connectionport", 42), 42);
}

TEST_F(MySettingsTest, RefusesValuesThatAreNotWholeNumbers) {
    // Out-of-range numbers, fractions, exponents, null, booleans, and strings with anything
    // besides an optional sign and digits all give NumberFormatException.
    for (const char* value : {"2147483648", "-2147483649", "18446744073709551615", "1.5", "80.0", "1e2", "null",
                              "true", R"("")", R"("12a")", R"(" 12")", R"("+")", R"("+-1")", R"("4294967296")"}) {
        SCOPED_TRACE(value);
        writeStore(std::string(R"({"connectionport":)") + value + "}");
        EXPECT_THROW(store()->getInt("connectionport", 0), NumberFormatException);
    }
    for (const char* value : {"{}", "[8080]"}) {
        SCOPED_TRACE(value);
        writeStore(std::string(R"({"connectionport":)") + value + "}");
        auto settings = store();
        EXPECT_THROW(settings->getInt("connectionport", 0), IllegalArgumentException);
        // Reading an object or an array fails, but an edit only replaces the member, so the put
        // succeeds.
        putPort(*settings, 1);  // an edit does not look at values
        EXPECT_EQ(readStore(), R"({"connectionport":1})");
    }
}

TEST_F(MySettingsTest, LeavesAFileThatIsNotOneObjectUntouched) {
    // Empty or blank text, an unclosed object, an array, two objects, and a trailing comma each
    // make both reading and editing throw, and the file keeps its bytes.
    for (const char* content : {"", "  \n", R"({"connectionport":1)", "[1]", R"({"a":1} {"b":2})", "{\"a\":1,}"}) {
        SCOPED_TRACE(content);
        writeStore(content);
        auto settings = store();
        EXPECT_THROW(settings->getInt("connectionport", 0), json::JsonException);
        EXPECT_THROW(putPort(*settings, 1), json::JsonException);
        EXPECT_EQ(readStore(), content);
    }
}

TEST_F(MySettingsTest, FileLayerErrorsReachTheCaller) {
    // A folder where the file should be cannot be read.
    fs::create_directories(storeFile());
    // A directory at the file's path is not treated as missing; the error comes from the file
    // layer.
    EXPECT_THROW(store()->getInt("connectionport", 0), fs::filesystem_error);
    fs::remove(storeFile());

    // A file where a folder should be cannot be made into one.
    fs::remove_all(root_ / "Marvolde");
    // A plain file named Marvolde stops the edit from creating the folders below it.
    std::ofstream(root_ / "Marvolde") << "x";
    EXPECT_THROW(putPort(*store(), 1), fs::filesystem_error);
}

TEST_F(MySettingsTest, AFileWhereAFolderShouldBeReadsAsMissing) {
    // On a read, the same obstacle makes the path fail as not-a-directory, which counts as a
    // missing store and so gives the default.
    std::ofstream(root_ / "Marvolde") << "x";
    EXPECT_EQ(store()->getInt("connectionport", 42), 42);
}

TEST_F(MySettingsTest, ALinkedStoreIsRewrittenAtItsTargetWithItsPermissions) {
    const fs::path target = root_ / "dotfiles" / "kestrova.json";
    fs::create_directories(target.parent_path());
    std::ofstream(target) << R"({"a":1,"connectionport":1})";
    fs::permissions(target, fs::perms(0640));
    fs::create_directories(storeFolder());
    // The relative link resolves against the link's own folder: three steps up from my_settings
    // reach root_.
    fs::create_symlink("../../../dotfiles/kestrova.json", storeFile());

    putPort(*store(), 2);

    // The link survives because the rename replaces the followed target, not the link itself.
    EXPECT_TRUE(fs::is_symlink(storeFile()));
    EXPECT_EQ(readStore(), R"({"a":1,"connectionport":2})");  // through the link
    EXPECT_EQ(fs::status(target).permissions(), fs::perms(0640));
    // Nothing is left beside the link, nor beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(storeFolder()), fs::directory_iterator()), 1);
    // No temporary file is left beside either the link or the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(MySettingsTest, ARewriteKeepsThePermissionsAndANewFileGetsThoseOfAPlainWrite) {
    struct ScopedUmask {
        explicit ScopedUmask(mode_t mask) : old(::umask(mask)) {}
        ~ScopedUmask() { ::umask(old); }
        mode_t old;
    };
    // A new file gets 0666 less the umask, giving 0644 under 022 and 0660 under 007. A rewrite
    // then keeps the 0604 set by hand, whatever the umask.
    for (const auto& [mask, created] : {std::pair{mode_t{022}, 0644}, {mode_t{007}, 0660}}) {
        SCOPED_TRACE(created);
        // Each round starts with no store, so its first put creates the file.
        fs::remove_all(root_ / "Marvolde");
        const ScopedUmask umask(mask);
        auto settings = store();
        putPort(*settings, 1);
        EXPECT_EQ(fs::status(storeFile()).permissions(), fs::perms(created));

        fs::permissions(storeFile(), fs::perms(0604));
        putPort(*settings, 2);
        EXPECT_EQ(fs::status(storeFile()).permissions(), fs::perms(0604));
    }
}

TEST_F(MySettingsTest, ABlockThatFailsWritesNothing) {
    writeStore(R"({"connectionport":1})");
    auto settings = store();
    // The block throws after a put, so edit must pass the exception on and write nothing.
    EXPECT_THROW(settings->edit([](Settings::Editor& editor) {
        editor.putInt("connectionport", 2);
        throw IllegalStateException("block failed");
    }),
                 IllegalStateException);
    EXPECT_EQ(readStore(), R"({"connectionport":1})");
}

TEST_F(MySettingsTest, ABlockMayReadTheSameStore) {
    auto settings = store();
    putPort(*settings, 5);
    settings->edit([&settings](Settings::Editor& editor) {
        // The nested getInt takes the same recursive lock again and reads the file before the
        // edit, 5, so the stored value becomes 6.
        editor.putInt("connectionport", settings->getInt("connectionport", 0) + 1);
    });
    EXPECT_EQ(settings->getInt("connectionport", 0), 6);
}

TEST(MySettingsFactory, FindsTheApplicationDataFolder) {
    struct Case {
        std::optional<std::string> appData;
        std::optional<std::string> xdgConfigHome;
        std::optional<std::string> home;
        std::string file;  // empty: no folder can be found
    };
    // Rows check each fallback: empty values count as unset, a relative XDG_CONFIG_HOME is
    // skipped, and with nothing usable the factory throws.
    const Case cases[] = {
        {"/data/app", "/xdg", "/home/u", "/data/app/Marvolde/Kestrova/my_settings/default.json"},
        {std::nullopt, "/xdg", "/home/u", "/xdg/Marvolde/Kestrova/my_settings/default.json"},
        {"", "/xdg", "/home/u", "/xdg/Marvolde/Kestrova/my_settings/default.json"},
        {std::nullopt, std::nullopt, "/home/u", "/home/u/.config/Marvolde/Kestrova/my_settings/default.json"},
        {std::nullopt, "", "/home/u", "/home/u/.config/Marvolde/Kestrova/my_settings/default.json"},
        {std::nullopt, "xdg", "/home/u", "/home/u/.config/Marvolde/Kestrova/my_settings/default.json"},  // relative
        {std::nullopt, "./xdg", std::nullopt, ""},
        {std::nullopt, std::nullopt, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // All three variables are set or cleared for every row and restored, in reverse order,
        // when the row ends.
        ScopedVariable appData("APPDATA", c.appData);
        ScopedVariable xdg("XDG_CONFIG_HOME", c.xdgConfigHome);
        ScopedVariable home("HOME", c.home);
        MySettingsFactory factory("Marvolde\\Kestrova");
        // An empty expected path means getByName must throw IllegalStateException with the APPDATA
        // message.
        if (c.file.empty()) {
            try {
                factory.getByName("default");
                ADD_FAILURE() << "found a folder";
            } catch (const IllegalStateException& e) {
                EXPECT_STREQ(e.what(), "APPDATA environment variable not set");
            }
        } else {
            auto settings = factory.getDefault();
            // A dynamic_cast to a reference throws on any other type, so this also checks that the
            // factory returns a MySettings.
            EXPECT_EQ(dynamic_cast<MySettings&>(*settings).file(), fs::path(c.file));
        }
    }
}

TEST(MySettingsFactory, SeparatesFoldersAtEitherSlash) {
    ScopedVariable appData("APPDATA", "/data");
    // Backslash, slash, doubled, trailing and leading separators must all give the same path.
    for (const char* folder : {"Marvolde\\Kestrova", "Marvolde/Kestrova", "Marvolde\\\\Kestrova\\", "/Marvolde/Kestrova"}) {
        SCOPED_TRACE(folder);
        auto settings = MySettingsFactory(folder).getByName("default");
        EXPECT_EQ(dynamic_cast<MySettings&>(*settings).file(), fs::path("/data/Marvolde/Kestrova/my_settings/default.json"));
    }
}

}  // namespace
}  // namespace com::marvolde::common::settings
