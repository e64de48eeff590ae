// Outside JSON is refused when it nests too deeply, whatever its strings hold.

#include "platform/store/Json.h"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace lumra {
namespace {

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(Json, DepthIsLimitedButStringsDoNotCount) {
    EXPECT_TRUE(Json::parse(nested(Json::maxDepth)));
    std::string reason;
    EXPECT_FALSE(Json::parse(nested(Json::maxDepth + 1), &reason));
    EXPECT_EQ(reason, "nested too deeply");
    EXPECT_FALSE(Json::parse(nested(100000)));
    // Brackets and escaped quotes inside strings are text, not nesting.
    auto text = Json::parse("{\"a\":\"" + std::string(1000, '[') + "\\\"[[\"}");
    ASSERT_TRUE(text);
    EXPECT_EQ((*text)["a"].get<std::string>().size(), 1003u);
    EXPECT_FALSE(Json::parse("{\"a\":"));
    EXPECT_FALSE(Json::parse("[1,]", &reason));
    EXPECT_FALSE(reason.empty());
}

// Counts the events of a document read as it is parsed.
struct Events : nlohmann::json_sax<nlohmann::json> {
    int count = 0;
    bool note() { return ++count, true; }
    bool null() override { return note(); }
    bool boolean(bool) override { return note(); }
    bool number_integer(number_integer_t) override { return note(); }
    bool number_unsigned(number_unsigned_t) override { return note(); }
    bool number_float(number_float_t, const string_t&) override { return note(); }
    bool string(string_t&) override { return note(); }
    bool binary(binary_t&) override { return note(); }
    bool start_object(std::size_t) override { return note(); }
    bool key(string_t&) override { return note(); }
    bool end_object() override { return note(); }
    bool start_array(std::size_t) override { return note(); }
    bool end_array() override { return note(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// The one reader of documents from disk: each way a planted file can be wrong
// is refused with its own error, and a good file reads whatever it is next to.
TEST(Json, ReadingAFileKeepsEveryBound) {
    testing::TempDir dir;
    auto elsewhere = dir / "elsewhere.json";
    testing::writeFile(elsewhere, "{\"a\":1}");
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> plant;
        Files::Links links;
        std::errc error;  // {} for a document read
        bool object = true;
    } cases[] = {
        {"a plain object", [](auto& f) { testing::writeFile(f, "{\"a\":[1,2]}"); }, Files::Links::refuse, {}},
        {"an array", [](auto& f) { testing::writeFile(f, "[1]"); }, Files::Links::refuse, {}, false},
        {"missing", [](auto&) {}, Files::Links::refuse, std::errc::no_such_file_or_directory},
        {"too large", [](auto& f) { testing::writeFile(f, "\"" + std::string(2000, 'x') + "\""); }, Files::Links::follow,
         std::errc::file_too_large},
        {"not JSON", [](auto& f) { testing::writeFile(f, "{\"a\":"); }, Files::Links::follow, std::errc::bad_message},
        {"nested too deeply", [](auto& f) { testing::writeFile(f, nested(Json::maxDepth + 1)); }, Files::Links::follow,
         std::errc::bad_message},
        {"a link where links are refused",
         [&](auto& f) { std::filesystem::create_symlink(elsewhere, f); }, Files::Links::refuse,
         std::errc::too_many_symbolic_link_levels},
        {"a link where links are followed",
         [&](auto& f) { std::filesystem::create_symlink(elsewhere, f); }, Files::Links::follow, {}},
        {"a FIFO", [](auto& f) { ::mkfifo(f.c_str(), 0600); }, Files::Links::refuse, std::errc::invalid_argument},
        {"a folder", [](auto& f) { std::filesystem::create_directory(f); }, Files::Links::refuse,
         std::errc::is_a_directory},
    };
    int n = 0;
    for (auto& c : cases) {
        auto file = dir / ("case" + std::to_string(n++) + ".json");
        c.plant(file);
        std::error_code ec;
        std::string reason;
        auto doc = Json::read(file, ec, &reason, 1024, c.links);
        EXPECT_EQ(bool(doc), c.error == std::errc()) << c.name << ": " << reason;
        if (c.error != std::errc()) {
            EXPECT_EQ(ec, std::make_error_code(c.error)) << c.name << ": " << ec.message();
            EXPECT_FALSE(reason.empty()) << c.name;
        }
        // Read as it is parsed: the same bounds, and no event from a document refused whole.
        Events events;
        std::error_code eventsError;
        std::string eventsReason;
        const bool read = Json::readEvents(file, events, eventsError, &eventsReason, 1024, c.links);
        EXPECT_EQ(read, c.error == std::errc()) << c.name << ": " << eventsReason;
        if (c.error != std::errc()) {
            EXPECT_EQ(eventsError, std::make_error_code(c.error)) << c.name << ": " << eventsError.message();
            EXPECT_FALSE(eventsReason.empty()) << c.name;
            if (c.error != std::errc::bad_message || std::string(c.name) == "nested too deeply") {
                EXPECT_EQ(events.count, 0) << c.name;
            }
        } else {
            EXPECT_GT(events.count, 0) << c.name;
        }
        auto object = Json::readObject(file, ec, &reason, 1024, c.links);
        EXPECT_EQ(bool(object), c.error == std::errc() && c.object) << c.name;
        if (doc && !c.object) {
            EXPECT_EQ(ec, std::errc::bad_message) << c.name;
        }
    }
}

}  // namespace
}  // namespace lumra
