#pragma once
// The program around the model: command line, streams, start-up and the
// request loop of the line protocol.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Prompt.h"

namespace lumra::shape {

inline constexpr const char* warmUpText = "So, um, this is just a warm-up, the first answer compiles the kernels.";
inline constexpr size_t maxTextCharacters = 10000;
// Characters can carry any number of combining marks: the code points and the
// tokens of a request are capped too, so its cost stays that of its length.
inline constexpr size_t maxTextCodePoints = 4 * maxTextCharacters;
inline constexpr size_t maxTextTokens = 2 * maxTextCharacters;
// Nesting of a request line; what is echoed back ("id") stays shallow.
inline constexpr int maxRequestDepth = 64;
// Request lines longer than this are answered "input" and skipped to the next LF.
inline constexpr size_t maxRequestLineBytes = 4u << 20;

// Writes "[lumra-shape] <message>\n" to standard error in one write.
void logLine(const std::string& message);

struct CommandLine {
    std::optional<std::string> modelFolder;
    std::optional<std::string> unknownArgument;
};
CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// Absolute and without "." and ".." components, against the given directory.
std::filesystem::path standardizeFolder(const std::string& folder, const std::filesystem::path& workingDirectory);
std::string lastComponent(const std::filesystem::path& folder);

// Words as runs of characters between single spaces, empty runs not counted.
int64_t countWords(const std::string& text);

// Reads lines from a descriptor; a line past the cap is reported as too long
// and its bytes are dropped up to the next line feed.
class LineReader {
public:
    explicit LineReader(int fd, size_t maxLine = maxRequestLineBytes) : fd_(fd), maxLine_(maxLine) {}
    struct Line {
        std::string text;
        bool tooLong = false;
    };
    std::optional<Line> next();

private:
    bool fill();
    int fd_;
    size_t maxLine_;
    std::vector<char> buffer_ = std::vector<char>(1 << 16);
    size_t begin_ = 0, end_ = 0;
    bool eof_ = false;
};

// The loaded model with one caller at a time.
class ModelContainer {
public:
    explicit ModelContainer(std::unique_ptr<ModelContext> context) : context_(std::move(context)) {}
    template <typename Fn>
    auto perform(Fn&& body) {
        std::lock_guard lock(mutex_);
        return body(*context_);
    }

private:
    std::mutex mutex_;
    std::unique_ptr<ModelContext> context_;
};

// The requests the app gave up ({"cancel": id} lines), by id: one not yet
// started is answered "cancelled" at once, the one being answered stops at
// its next token. The reading and the answering thread share it.
class Cancels {
public:
    static constexpr size_t most = 256;  // the oldest are forgotten past this
    void add(const nlohmann::json& id);
    bool has(const nlohmann::json& id) const { return hasKey(id.dump()); }
    // The same for an id already written out as JSON (`id.dump()`).
    bool hasKey(const std::string& key) const;
    void forget(const nlohmann::json& id);

private:
    mutable std::mutex mutex_;
    std::vector<std::string> ids_;
};

// The id of a cancel line ({"cancel": id} and no text), or nothing.
std::optional<nlohmann::json> cancelOf(const std::string& line);

// Compact JSON with one LF, written in one call; false when it could not be written.
bool writeReply(int fd, const nlohmann::json& reply);

// The reply to one request line, or nothing for a blank line or a cancel line.
std::optional<nlohmann::json> answerRequest(const std::string& line, ModelContainer& model, bool debug,
                                            Cancels* cancels = nullptr);

// Runs the request loop until the input ends; the lines are read on a thread
// of their own, so a cancel line reaches the request being answered.
void serveRequests(int inputFd, int replyFd, ModelContainer& model, bool debug);

using ModelLoader = std::function<std::unique_ptr<ModelContext>(const std::filesystem::path&)>;

// The whole program; returns its exit status.
int runHelper(int argc, char** argv, const ModelLoader& loader);

} // namespace lumra::shape
