// Every JSON document the app and the platform read goes through Json::parse
// or Json::read (size cap, depth cap): a raw parse of the JSON library takes
// any nesting, and the recursive steps after it (copy, compare, dump) then
// overflow the stack on a file another program planted. Only the bounded
// reader itself may call the library's parse.

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace lumra::testing {
namespace {

namespace fs = std::filesystem;

// The library's own entry points, under any of the aliases the code uses.
const std::regex rawParse(R"(\b(nlohmann\s*::\s*)?(json|ordered_json|basic_json\s*<[^>]*>|ordered|OJ)\s*::\s*(parse|sax_parse|from_cbor|from_msgpack|from_ubjson|from_bjdata|from_bson)\s*\()");

bool isTestCode(const fs::path& file) {
    auto name = file.filename().string();
    for (const char* end : {"Test.cpp", "Bench.cpp"})
        if (name.size() > std::string(end).size() && name.ends_with(end)) return true;
    return false;
}

// "file:line: text" for every raw parse in the project's folders.
std::vector<std::string> rawParses(const fs::path& root, std::initializer_list<const char*> tops) {
    std::vector<std::string> found;
    for (auto top : tops) {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root / top, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            auto ext = it->path().extension().string();
            if (!it->is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".hpp") || isTestCode(it->path()))
                continue;
            auto relative = fs::relative(it->path(), root).generic_string();
            if (relative == "platform/store/Json.cpp") continue;  // the bounded reader
            std::ifstream in(it->path());
            std::string line;
            for (int n = 1; std::getline(in, line); ++n)
                if (std::regex_search(line, rawParse)) found.push_back(relative + ":" + std::to_string(n) + ": " + line);
        }
    }
    return found;
}

TEST(BoundedJson, TheCheckSeesEveryFormOfARawParse) {
    struct Case {
        const char* line;
        bool raw;
    };
    for (auto c : std::vector<Case>{{"json doc = json::parse(*bytes, nullptr, false);", true},
                                    {"auto j = nlohmann::json::parse(text);", true},
                                    {"auto j = nlohmann::ordered_json::parse(text);", true},
                                    {"auto o = ordered::parse(bytes.begin(), bytes.end());", true},
                                    {"json::sax_parse(in, &handler);", true},
                                    {"auto v = json::from_cbor(bytes);", true},
                                    {"auto doc = Json::parse(*bytes);", false},
                                    {"auto doc = Json::read(file, ec);", false},
                                    {"auto when = InternetDate::parse(s, false);", false},
                                    {"auto r = VoiceRoute::parse(words, 0);", false}})
        EXPECT_EQ(std::regex_search(std::string(c.line), rawParse), c.raw) << c.line;
}

TEST(BoundedJson, NoRawParseOutsideTheBoundedReader) {
    auto root = sourceDir();
    ASSERT_TRUE(fs::exists(root / "platform" / "store" / "Json.cpp")) << root;
    // The walk reaches the reader itself, so it finds what it looks for.
    std::ifstream reader(root / "platform" / "store" / "Json.cpp");
    std::stringstream text;
    text << reader.rdbuf();
    ASSERT_TRUE(std::regex_search(text.str(), rawParse));

    auto found = rawParses(root, {"app", "platform"});
    std::string all;
    for (auto& f : found) all += f + "\n";
    EXPECT_TRUE(found.empty()) << "parse JSON with Json::read (files) or Json::parse (other text):\n" << all;
}

}  // namespace
}  // namespace lumra::testing
