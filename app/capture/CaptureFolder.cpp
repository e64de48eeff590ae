#include "app/capture/CaptureFolder.h"

#include "app/capture/DictationInternal.h"
#include "app/delivery/Insert.h"
#include "app/session/Agents.h"
#include "app/startup/FolderPath.h"
#include "app/startup/Transcript.h"
#include "platform/store/Trash.h"

namespace lumra {

using namespace dictation_detail;

namespace {

class MetaOnDisk : public dictation::MetaEditor {
public:
    std::optional<std::string> create(const std::filesystem::path& dir, const nlohmann::json& record) override {
        // The creating edit never replaces a record (nor a link where one would be).
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(dir / "meta.json", ec)))
            return std::string("meta.json exists");
        if (auto e = Transcript::stampMetaCreate(dir, record)) return e->message;
        return std::nullopt;
    }
    std::optional<std::string> stampChecked(const std::filesystem::path& dir, const nlohmann::json& extra,
                                            const Validate& validate) override {
        auto e = Transcript::stampMetaChecked(dir, extra, [&](const nlohmann::json& r) -> std::optional<MetaError> {
            if (!validate) return std::nullopt;
            if (auto why = validate(r)) return MetaError::lumra(14, *why);
            return std::nullopt;
        });
        if (e) return e->message;
        return std::nullopt;
    }
    void stamp(const std::filesystem::path& dir, const std::optional<std::string>& status,
               const nlohmann::json& extra) override {
        Transcript::stampMeta(dir, status, extra);
    }
    std::optional<nlohmann::json> read(const std::filesystem::path& dir) override { return Transcript::readMeta(dir); }
};

}  // namespace

std::shared_ptr<dictation::MetaEditor> CaptureFolder::metaOnDisk() { return std::make_shared<MetaOnDisk>(); }

// ---- meta.json ---------------------------------------------------------------------------

std::optional<std::string> CaptureFolder::create(const nlohmann::json& record) const {
    if (!services_->meta) return std::string("no meta editor");
    return services_->meta->create(dir_, record);
}

std::optional<std::string> CaptureFolder::writeMeta(const nlohmann::json& extra, bool releasingHold,
                                                    const Check& beforeWrite) const {
    if (!services_->meta) return std::string("no meta editor");
    return services_->meta->stampChecked(dir_, extra, [&](const nlohmann::json& record) -> std::optional<std::string> {
        auto kind = record.find("kind");
        if (kind == record.end() || !kind->is_string() || kind->get<std::string>() != "dictation")
            return std::string("dictation meta.json is missing kind");
        if (!releasingHold) {
            auto held = record.find("held");
            if (held == record.end() || !held->is_boolean() || !held->get<bool>())
                return std::string("dictation meta.json is missing held");
        }
        if (beforeWrite) return beforeWrite();
        return std::nullopt;
    });
}

std::optional<std::string> CaptureFolder::writeSendMeta(const nlohmann::json& extra, const Check& beforeWrite) const {
    return writeMeta(extra, true, beforeWrite);
}

std::optional<std::string> CaptureFolder::writeScreenPickMeta(const nlohmann::json& extra) const {
    if (!services_->meta) return std::string("no meta editor");
    return services_->meta->stampChecked(dir_, extra, [](const nlohmann::json& record) -> std::optional<std::string> {
        // A take is the engine's own: a screen pick never stamps one.
        auto kind = record.find("kind");
        if (kind != record.end() && kind->is_string() && kind->get<std::string>() == "dictation")
            return std::string(screenPickRefusal);
        return std::nullopt;
    });
}

void CaptureFolder::stamp(const std::optional<std::string>& status, const nlohmann::json& extra) const {
    if (services_->meta) services_->meta->stamp(dir_, status, extra);
}

std::optional<nlohmann::json> CaptureFolder::readMeta() const {
    return services_->meta ? services_->meta->read(dir_) : std::nullopt;
}

// ---- send, copy, marks ------------------------------------------------------------------------

std::optional<std::string> CaptureFolder::send(const std::string& agentID) const {
    nlohmann::json keys = {{"target", agentID}, {"awaitingPick", false}, {"held", false}};
    auto failure = writeSendMeta(keys, [&]() -> std::optional<std::string> {
        std::error_code ec;
        Path claim = dir_ / "claim.json";
        if (std::filesystem::exists(claim, ec) && !std::filesystem::remove(claim, ec))
            return "claim.json could not be removed: " + ec.message();
        if (ec) return "claim.json could not be removed: " + ec.message();
        return std::nullopt;
    });
    if (failure) return failure;
    if (services_->agents) {
        services_->agents->recordSent(agentID, dir_, Clock::wall());
        auto meta = readMeta();
        if (meta && meta->is_object()) {
            auto ready = meta->find("sessionReady");
            if (ready != meta->end() && ready->is_boolean() && ready->get<bool>())
                services_->agents->wake(agentID, dir_);
        }
    }
    return std::nullopt;
}

std::string CaptureFolder::copyText(const std::string& words, const std::optional<Path>& dir, bool hasInk) {
    if (hasInk && dir) return words + "\n\nDrawn during this capture: " + dir->string();
    return words;
}

void CaptureFolder::copy(const std::string& words, bool hasInk, std::function<void(bool)> done) const {
    std::optional<Path> sheet;
    if (hasInk) sheet = dir_;
    if (!services_->insert) return done(false);
    services_->insert->copyTranscript(copyText(words, dir_, hasInk), sheet, std::move(done));
}

std::vector<CaptureFolder::Path> CaptureFolder::marks() const {
    std::vector<Path> out;
    auto crops = services_->sessionCrops ? services_->sessionCrops(dir_) : std::nullopt;
    if (!crops) return out;
    for (auto& crop : *crops) {
        // Crop paths are outside input: the same check as every other reader of
        // session.json (relative, no "..", no NUL, inside the folder once links
        // are followed).
        if (crop.find('\\') != std::string::npos) continue;
        auto inside = FolderPath::inside(dir_, crop);
        std::error_code ec;
        if (!inside || !std::filesystem::is_regular_file(*inside, ec)) continue;
        out.push_back(dir_ / Path(crop));
    }
    return out;
}

// ---- the Trash ---------------------------------------------------------------------------------

Queue CaptureFolder::trashQueue() {
    // Never destroyed: a Trash move may still post to it while the process exits.
    static const auto* queue = new Queue("app.lumra.Lumra.discard");
    return *queue;
}

void CaptureFolder::toTrash(const Path& item, const std::string& why) {
    trashQueue().async([item, why] {
        std::error_code ec;
        std::string name = outside(folderName(item));
        if (Trash::move(item, ec)) Log::write("dictation: " + name + " to the Trash (" + why + ")");
        else Log::write("dictation: " + name + " could not go to the Trash (" + why + "): " + ec.message());
    });
}

void CaptureFolder::trash(std::function<void(std::optional<std::string> failure, double ms)> done) const {
    trashQueue().async([dir = dir_, done = std::move(done)] {
        double start = Clock::now();
        std::error_code ec;
        bool ok = Trash::move(dir, ec).has_value();
        double ms = (Clock::now() - start) * 1000;
        std::optional<std::string> failure;
        if (!ok) failure = ec ? ec.message() : std::string("the move failed");
        done(failure, ms);
    });
}

}  // namespace lumra
