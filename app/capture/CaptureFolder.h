#pragma once
// One capture folder as the engine edits it: its meta.json (the creating
// edit, the guarded edits of a take, the screen pick's edit, the forgiving
// stamp), the send to an agent, the copy of its words, its marks and its move
// to the Trash. A small value over the folder's path and the engine's
// services, with no state of its own: any queue may make one for the length
// of a call. The services must outlive it; the Trash moves keep only the path.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/capture/DictationServices.h"
#include "platform/dispatch/Queue.h"

namespace lumra {

class CaptureFolder {
public:
    using Path = std::filesystem::path;
    using Services = dictation::Services;
    // A last check inside a guarded edit, after the record passed: an error
    // refuses the edit and nothing is written.
    using Check = std::function<std::optional<std::string>()>;

    CaptureFolder(const Services& services, Path dir) : services_(&services), dir_(std::move(dir)) {}

    const Path& dir() const { return dir_; }

    // The app's meta editor on the folders' real meta.json files: every edit
    // whole and one at a time; the forgiving stamp moves a damaged file aside
    // (meta.json.bad, .bad-1 …) before it starts afresh.
    static std::shared_ptr<dictation::MetaEditor> metaOnDisk();

    // ---- meta.json ------------------------------------------------------------
    // The creating edit: writes the take's first record.
    std::optional<std::string> create(const nlohmann::json& record) const;
    // The guarded edit of a take: refused unless "kind" is "dictation" and,
    // unless the hold is being released, "held" is true.
    std::optional<std::string> writeMeta(const nlohmann::json& extra, bool releasingHold = false,
                                         const Check& beforeWrite = {}) const;
    // The guarded edit that releases the hold (a send).
    std::optional<std::string> writeSendMeta(const nlohmann::json& extra, const Check& beforeWrite) const;
    // The strict edit of a screen-pick folder: refused on a take ("kind" is
    // "dictation"); any other record, an empty one too, takes the keys.
    std::optional<std::string> writeScreenPickMeta(const nlohmann::json& extra) const;
    static constexpr const char* screenPickRefusal = "screen pick refused on a dictation folder";
    // The forgiving edit: never fails; "transcript" = status when given.
    void stamp(const std::optional<std::string>& status, const nlohmann::json& extra) const;
    // meta.json, none when there is no readable one (or no meta editor).
    std::optional<nlohmann::json> readMeta() const;

    // ---- send, copy, marks ------------------------------------------------------
    // Stamps the send to an agent (removing claim.json in the edit), records
    // it and wakes the agent when the session is ready.
    std::optional<std::string> send(const std::string& agentID) const;
    // The words as they go to the clipboard: with marks, the folder's path follows.
    static std::string copyText(const std::string& words, const std::optional<Path>& dir, bool hasInk);
    // Puts the words (and, with marks, the folder's sheet) on the clipboard;
    // done(false) when nothing took them. done may come on any queue.
    void copy(const std::string& words, bool hasInk, std::function<void(bool)> done) const;
    // The crop images of the marks session.json lists, in its order: only
    // regular files inside the folder.
    std::vector<Path> marks() const;

    // ---- the Trash ----------------------------------------------------------------
    // The serial queue "app.lumra.Lumra.discard" every move to the Trash runs on.
    static Queue trashQueue();
    // Moves a folder or file to the Trash on that queue and logs how it went; never deletes.
    static void toTrash(const Path& item, const std::string& why);
    void toTrash(const std::string& why) const { toTrash(dir_, why); }
    // Moves the folder to the Trash on that queue; done (on that queue) gets
    // the failure, if any, and how long the move took in milliseconds.
    void trash(std::function<void(std::optional<std::string> failure, double ms)> done) const;

private:
    const Services* services_;
    Path dir_;
};

}  // namespace lumra
