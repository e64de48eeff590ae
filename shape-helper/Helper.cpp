#include "Helper.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <new>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

#include "Text.h"

namespace lumra::shape {

namespace {

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

int64_t elapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

nlohmann::json errorReply(const nlohmann::json& id, const char* word) {
    return nlohmann::json{{"id", id}, {"error", word}};
}

bool blank(const std::string& line) {
    for (char c : line)
        if (c != ' ' && c != '\t') return false;
    return true;
}

int64_t residentMiB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<int64_t>(resident) * sysconf(_SC_PAGESIZE) / 1048576;
}

} // namespace

void logLine(const std::string& message) {
    std::string line = "[lumra-shape] ";
    for (char c : message) line.push_back(c == '\n' || c == '\r' ? ' ' : c);
    line.push_back('\n');
    writeAll(2, line);
}

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine result;
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] != "--model") {
            result.unknownArgument = arguments[i];
            return result;
        }
        if (i + 1 >= arguments.size()) {
            result.modelFolder.reset();
            break;
        }
        result.modelFolder = arguments[++i];
    }
    return result;
}

std::filesystem::path standardizeFolder(const std::string& folder, const std::filesystem::path& workingDirectory) {
    std::filesystem::path p(folder);
    if (p.is_relative()) p = workingDirectory / p;
    p = p.lexically_normal();
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return std::filesystem::path(s);
}

std::string lastComponent(const std::filesystem::path& folder) {
    return folder.filename().string();
}

int64_t countWords(const std::string& text) {
    int64_t words = 0;
    bool inWord = false;
    for (char c : text) {
        if (c == ' ') {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++words;
        }
    }
    return words;
}

bool LineReader::fill() {
    if (eof_) return false;
    if (begin_ > 0) {
        std::copy(buffer_.begin() + begin_, buffer_.begin() + end_, buffer_.begin());
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
    for (;;) {
        ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        end_ += static_cast<size_t>(n);
        return true;
    }
}

std::optional<LineReader::Line> LineReader::next() {
    size_t scanned = begin_;
    bool dropping = false;
    for (;;) {
        for (size_t i = scanned; i < end_; ++i) {
            if (buffer_[i] == '\n') {
                Line line;
                if (dropping || i - begin_ > maxLine_) line.tooLong = true;
                else line.text.assign(buffer_.data() + begin_, i - begin_);
                begin_ = i + 1;
                return line;
            }
        }
        if (!dropping && end_ - begin_ > maxLine_) {
            // Keep memory bounded: forget what was read and wait for the LF.
            dropping = true;
        }
        if (dropping) begin_ = end_;
        scanned = end_;
        size_t held = end_ - begin_;
        if (!fill()) {
            if (dropping) {
                begin_ = end_;
                return Line{{}, true};
            }
            if (end_ > begin_) {
                Line line{std::string(buffer_.data() + begin_, end_ - begin_), false};
                begin_ = end_;
                return line;
            }
            return std::nullopt;
        }
        scanned = begin_ + held;
    }
}

void Cancels::add(const nlohmann::json& id) {
    std::lock_guard lock(mutex_);
    ids_.push_back(id.dump());
    if (ids_.size() > most) ids_.erase(ids_.begin());
}

bool Cancels::hasKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return std::find(ids_.begin(), ids_.end(), key) != ids_.end();
}

void Cancels::forget(const nlohmann::json& id) {
    const std::string key = id.dump();
    std::lock_guard lock(mutex_);
    std::erase(ids_, key);
}

// Depth-guarded: the reply echoes "id", and writing a deep one would recurse.
// Discarded where the line is no JSON or nests deeper than a request may.
static nlohmann::json parseRequest(const std::string& line) {
    bool tooDeep = false;
    nlohmann::json j = nlohmann::json::parse(
        line,
        [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (depth > maxRequestDepth) tooDeep = true;
            return !tooDeep;
        },
        false);
    return tooDeep ? nlohmann::json(nlohmann::json::value_t::discarded) : j;
}

// The id a parsed line gives up: {"cancel": id} and no text.
static std::optional<nlohmann::json> cancelIn(const nlohmann::json& j) {
    if (j.is_discarded() || !j.is_object() || j.contains("text")) return std::nullopt;
    auto it = j.find("cancel");
    if (it == j.end()) return std::nullopt;
    return *it;
}

std::optional<nlohmann::json> cancelOf(const std::string& line) {
    if (line.find("\"cancel\"") == std::string::npos) return std::nullopt;
    return cancelIn(parseRequest(line));
}

bool writeReply(int fd, const nlohmann::json& reply) {
    std::string line;
    try {
        line = reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (...) {
        return false;
    }
    line.push_back('\n');
    return writeAll(fd, line);
}

std::optional<nlohmann::json> answerRequest(const std::string& line, ModelContainer& model, bool debug,
                                            Cancels* cancels) {
    if (blank(line)) return std::nullopt;
    nlohmann::json request = parseRequest(line);
    if (auto id = cancelIn(request)) {
        if (cancels) cancels->add(*id);
        return std::nullopt;
    }
    if (request.is_discarded() || !request.is_object()) return errorReply(nullptr, "input");
    nlohmann::json id = request.contains("id") ? request["id"] : nlohmann::json(nullptr);

    auto text = request.find("text");
    if (text == request.end() || !text->is_string()) return errorReply(id, "input");
    const std::string& userText = text->get_ref<const std::string&>();
    if (trimWhiteSpaceAndNewlines(userText).empty() || graphemeCount(userText, maxTextCharacters + 1) > maxTextCharacters ||
        decodeUtf8(userText).size() > maxTextCodePoints)
        return errorReply(id, "input");

    std::optional<std::string> system;
    auto sys = request.find("system");
    if (sys != request.end() && sys->is_string()) system = sys->get<std::string>();

    std::string cleaned = cleanSystemPrompt(system);
    auto started = std::chrono::steady_clock::now();
    Answer answer;
    // Asked between every two tokens: the id is written out once.
    std::function<bool()> givenUp;
    const std::string idKey = cancels ? id.dump() : std::string();
    if (cancels) givenUp = [cancels, &idKey] { return cancels->hasKey(idKey); };
    try {
        answer = model.perform(
            [&](ModelContext& ctx) { return shapeAnswer(ctx, cleaned, userText, maxTextTokens, givenUp); });
    } catch (const Cancelled&) {
        cancels->forget(id);
        logLine("cancelled after " + std::to_string(elapsedMs(started)) + " ms");
        return errorReply(id, "cancelled");
    } catch (const InputError& e) {
        logLine(std::string("refused: ") + e.what());
        return errorReply(id, "input");
    } catch (const ShapeError& e) {
        logLine(std::string("failed: ") + e.typeName());
        return errorReply(id, "generate");
    } catch (const std::bad_alloc&) {
        // Each answer starts over on a fresh cache: the next one may fit.
        logLine("failed: out of memory");
        return errorReply(id, "generate");
    } catch (const std::exception&) {
        logLine("failed: Error");
        return errorReply(id, "generate");
    }
    int64_t ms = elapsedMs(started);
    if (answer.text.empty()) {
        logLine("empty answer " + std::to_string(ms) + " ms");
        return errorReply(id, "empty");
    }
    logLine(std::to_string(ms) + " ms, " + std::to_string(answer.promptIds.size()) + " prompt tokens, " +
            std::to_string(answer.outTokens) + " out (" + std::to_string(countWords(userText)) + " to " +
            std::to_string(countWords(answer.text)) + " words)");
    nlohmann::json reply{{"id", id}, {"text", answer.text}, {"ms", ms}};
    if (debug) reply["prompt_ids"] = answer.promptIds;
    return reply;
}

void serveRequests(int inputFd, int replyFd, ModelContainer& model, bool debug) {
    // A few lines are read ahead, no more: the app waits for its answers.
    constexpr size_t readAhead = 64;
    Cancels cancels;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<LineReader::Line> lines;
    bool ended = false;
    std::thread reading([&] {
        LineReader reader(inputFd);
        while (std::optional<LineReader::Line> line = reader.next()) {
            if (!line->tooLong) {
                if (auto id = cancelOf(line->text)) {
                    cancels.add(*id);
                    continue;
                }
            }
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return lines.size() < readAhead; });
            lines.push_back(std::move(*line));
            changed.notify_all();
        }
        std::lock_guard lock(mutex);
        ended = true;
        changed.notify_all();
    });
    for (;;) {
        LineReader::Line line;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return ended || !lines.empty(); });
            if (lines.empty()) break;
            line = std::move(lines.front());
            lines.pop_front();
            changed.notify_all();
        }
        if (line.tooLong) {
            writeReply(replyFd, errorReply(nullptr, "input"));
            continue;
        }
        if (std::optional<nlohmann::json> reply = answerRequest(line.text, model, debug, &cancels))
            writeReply(replyFd, *reply);
    }
    reading.join();
}

int runHelper(int argc, char** argv, const ModelLoader& loader) {
    // Only protocol lines may reach the app's end of standard output, whatever
    // a library prints: the replies get their own descriptor and 1 becomes 2.
    int replyFd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (replyFd < 0) {
        logLine("cannot open the reply channel");
        return 1;
    }
    ::dup2(2, 1);

    std::error_code ec;
    std::filesystem::path startDir = std::filesystem::current_path(ec);

    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    CommandLine cl = parseCommandLine(arguments);
    if (cl.unknownArgument) {
        logLine("unknown argument " + *cl.unknownArgument);
        return 64;
    }
    if (!cl.modelFolder) {
        logLine("usage: lumra-shape --model <dir>");
        return 64;
    }
    std::filesystem::path folder = standardizeFolder(*cl.modelFolder, startDir);
    const char* debugValue = std::getenv("LUMRA_SHAPE_DEBUG");
    bool debug = debugValue && std::string(debugValue) == "1";

    auto loadStarted = std::chrono::steady_clock::now();
    std::unique_ptr<ModelContext> context;
    try {
        context = loader(folder);
        if (!context) throw std::runtime_error("no model");
    } catch (const std::exception& e) {
        std::string text = e.what();
        logLine("load failed: " + text);
        writeReply(replyFd, nlohmann::json{{"ready", false}, {"error", "load: " + text}});
        return 1;
    }
    int64_t loadMs = elapsedMs(loadStarted);
    ModelContainer model(std::move(context));

    auto warmStarted = std::chrono::steady_clock::now();
    try {
        model.perform([](ModelContext& ctx) { return shapeAnswer(ctx, defaultSystemPrompt, warmUpText); });
    } catch (...) {
        // The ready line follows whatever the warm-up did.
    }
    int64_t warmMs = elapsedMs(warmStarted);

    logLine("loaded in " + std::to_string(loadMs) + " ms, warm in " + std::to_string(warmMs) + " ms, active memory " +
            std::to_string(residentMiB()) + " MB");
    writeReply(replyFd, nlohmann::json{{"ready", true}, {"model", lastComponent(folder)}, {"load_ms", loadMs}, {"warm_ms", warmMs}});
    serveRequests(0, replyFd, model, debug);
    ::close(replyFd);
    return 0;
}

} // namespace lumra::shape
