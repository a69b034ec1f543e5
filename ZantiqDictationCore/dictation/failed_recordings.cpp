/*
 * Keeps recordings whose dictation failed in one private folder, always reached through a Folder
 * handle. keepLocked() moves a recording in under a free stamped name and dates it after the
 * newest one there. It then writes or brings its transcript beside it and prunes the folder down
 * to the newest kKeptCount plus those still to be told. One mutex guards every public call, and
 * the Locked helpers expect it held. keepUnfinished() also keeps a journal file in the folder, a
 * moving line before the move and a kept line after, which unfinishedToTell() finishes, markTold()
 * and noteInterrupted() trim, and pruneLocked() spares.
 */
#include "dictation/failed_recordings.h"

#include <algorithm>
#include <ctime>
#include <set>
#include <sstream>
#include <vector>

#include "platform/file_system.h"

namespace zd {

namespace fs = std::filesystem;

namespace {

using Folder = FileSystem::Folder;

constexpr const char* kPrefix = "failed-recording_";
constexpr const char* kExtension = ".wav";
// The list of recordings kept as the program ended, one path per line, appended by
// noteInterrupted() and removed by takeInterrupted().
constexpr const char* kInterruptedList = "interrupted";
// What the start-up pickup and the recorder's end kept and have not told: "moving\t<from>\t<name>"
// before a recording moves in, "kept\t<name>" once it and its transcript are in.
constexpr const char* kUnfinishedJournal = "unfinished-kept";
// Names are tried up to this many times a second before a keep gives up.
constexpr int kNameAttempts = 10000;

// Only names with the prefix and the ".wav" ending are counted, sorted and pruned as kept
// recordings; other files of the folder are left alone.
bool isKeptRecording(std::string_view name) { return name.starts_with(kPrefix) && name.ends_with(kExtension); }

bool isKeptTranscript(std::string_view name) { return name.starts_with(kPrefix) && name.ends_with(".txt"); }

// The transcript's name for a kept recording: only the extension changes, so
// "failed-recording_X.wav" gives "failed-recording_X.txt".
std::string transcriptName(const std::string& recordingName) {
    return fs::path(recordingName).replace_extension(".txt").string();
}

// "failed-recording_2026-12-12_18-40-05.wav": the local time the recording was kept.
std::string stampedName(FailedRecordings::Clock::time_point now, int attempt) {
    const std::time_t seconds = FailedRecordings::Clock::to_time_t(now);
    std::tm local{};
    // The thread-safe localtime_r turns the stamp into local time, so the names read as the user's
    // clock.
    localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H-%M-%S", &local);
    std::string name = std::string(kPrefix) + stamp;
    // The second and later tries in the same second add a counter from 2: attempt 1 gives
    // "..._18-40-05-2.wav", attempt 2 gives "..._18-40-05-3.wav".
    if (attempt > 0) name += "-" + std::to_string(attempt + 1);
    return name + kExtension;
}

bool isOwnFile(const fs::path& path) { return FileSystem::isOwnRegularFile(path); }

}  // namespace

// One line of the journal file, as readJournalLocked() parses it and writeJournalLocked() writes
// it.
struct FailedRecordings::JournalEntry {
    bool moving = false;  // the recording may not have moved in yet
    std::string from;     // where it was (moving only)
    std::string name;     // its name in the folder
};

FailedRecordings::FailedRecordings(fs::path folder, std::shared_ptr<LoggerProtocol> logger,
                                   std::function<Clock::time_point()> now)
    : folder_(std::move(folder)), logger_(std::move(logger)), now_(std::move(now)) {
    // Without a clock given, the system's wall clock stamps the names.
    if (!now_) now_ = [] { return Clock::now(); };
    // The user's alone from the start (0700), before anything is kept in it.
    if (folder_.empty()) return;
    // A folder that cannot be made here is only logged; each keep tries to make it again.
    if (auto made = FileSystem::privateDirectory(folder_); !made)
        log("Could not create the folder of failed recordings: " + made.error().userMessage());
}

void FailedRecordings::log(const std::string& message) {
    // Without a logger nothing is said; every message goes out as an error.
    if (logger_) logger_->log(message, LogCategory::defaultCategory, LogLevel::error);
}

std::expected<fs::path, std::string> FailedRecordings::keep(const fs::path& recording, const std::string& transcript) {
    std::lock_guard lock(mutex_);
    return keepLocked(recording, transcript, false);
}

// The same keep with the journal and no transcript to write, so only a transcript already beside
// the recording moves with it.
std::expected<fs::path, std::string> FailedRecordings::keepUnfinished(const fs::path& recording) {
    std::lock_guard lock(mutex_);
    return keepLocked(recording, {}, true);
}

std::expected<fs::path, std::string> FailedRecordings::keepLocked(const fs::path& recording,
                                                                  const std::string& transcript, bool journaled) {
    // Without a folder nothing can be kept; the recording stays where it was.
    if (folder_.empty()) return std::unexpected(std::string("No folder for failed recordings"));
    // The user's alone: a private folder (0700) of files only they can read.
    if (auto made = FileSystem::privateDirectory(folder_); !made)
        return std::unexpected("Could not create " + folder_.string() + ": " + made.error().userMessage());
    // Every later step goes through this handle rather than the path.
    auto folder = Folder::open(folder_);
    if (!folder) return std::unexpected(folder.error().userMessage());
    auto entries = folder->entries();
    if (!entries) return std::unexpected(entries.error().userMessage());

    // Dated no earlier than the newest kept recording: it is the newest whatever the clock did.
    const auto now = now_();
    // Example: with now at 12:00:00 and the newest kept one dated 12:00:05 by a clock since set
    // back, the new one is dated 12:00:05.000001. Only the date moves forward; the name still
    // carries now.
    auto dated = now;
    for (const auto& entry : *entries)
        if (entry.ownRegularFile && isKeptRecording(entry.name) && entry.modified >= dated)
            dated = entry.modified + std::chrono::microseconds(1);

    // The journal is read once here and rewritten whole at each step, under the lock.
    std::vector<JournalEntry> journal = journaled ? readJournalLocked() : std::vector<JournalEntry>{};
    // A path holding a tab or a newline would break the journal's tab-separated lines, so such a
    // keep goes unjournaled.
    const bool journalable = journaled && recording.string().find_first_of("\t\n") == std::string::npos;
    std::string name;
    // The loop ends at the first name the move takes; each attempt tries the next counted name for
    // the same second.
    for (int attempt = 0; attempt < kNameAttempts && name.empty(); ++attempt) {
        const std::string candidate = stampedName(now, attempt);
        // Neither name of the pair may be taken, by anything (a link included).
        if (folder->entry(candidate) || folder->entry(transcriptName(candidate))) continue;
        if (journalable) {
            // An earlier moving line for the same source is replaced, so a recording is journaled
            // once. The new line is on the disk before the move, so an end during the move leaves
            // a trace.
            std::erase_if(journal, [&](const JournalEntry& e) { return e.moving && e.from == recording.string(); });
            journal.push_back({true, recording.string(), candidate});
            writeJournalLocked(journal);
        }
        auto moved = folder->moveIn(recording, candidate);
        if (moved) {
            name = candidate;
            break;
        }
        // The move failed, so its moving line is taken back and the journal names no recording
        // that never came in.
        if (journalable) {
            journal.pop_back();
            writeJournalLocked(journal);
        }
        // Any error other than a name taken in between ends the keep, with the recording where it
        // was.
        const auto* system = moved.error().as<SystemError>();
        // Taken between the look and the move: the next name.
        if (system && system->code == std::errc::file_exists) continue;
        return std::unexpected(moved.error().userMessage());
    }
    // All kNameAttempts names of this second were taken.
    if (name.empty()) return std::unexpected("No free name for a failed recording in " + folder_.string());
    const fs::path target = folder_ / name;

    // Its place in the order counts from now, whatever time the moved file carried.
    if (auto set = folder->setModified(name, dated); !set)
        log("Could not date the kept recording " + target.string() + ": " + set.error().userMessage());
    // The transcript that lay beside the recording at its old path, e.g. a.txt for a.wav in the
    // same folder.
    const fs::path besideBefore = transcriptOf(recording);
    const std::string textName = transcriptName(name);
    bool textWritten = false;
    if (!transcript.empty()) {
        // Existing::refuse means it never replaces a file of that name in the folder.
        if (auto written = folder->write(textName, transcript + '\n', Folder::Existing::refuse); written) {
            textWritten = true;
            // The earlier copy goes only now that the new one is on the disk.
            std::error_code ec;
            fs::remove(besideBefore, ec);
            if (ec) log("Could not remove the earlier transcript " + besideBefore.string() + ": " + ec.message());
        } else {
            log("Could not write the transcript of the kept recording " + target.string() + ": " +
                written.error().userMessage());
        }
    }
    // With no new transcript on the disk, an own regular file beside the old path moves in under
    // the recording's new name instead.
    if (!textWritten && isOwnFile(besideBefore)) {
        if (auto moved = folder->moveIn(besideBefore, textName); !moved)
            log("Could not move the transcript " + besideBefore.string() + " beside the kept recording " +
                target.string() + ": " + moved.error().userMessage());
    }
    // The transcript is in too, so the moving line becomes a kept line, which stays until the user
    // is told.
    if (journalable) {
        for (auto& entry : journal)
            if (entry.moving && entry.name == name) entry = {false, {}, name};
        writeJournalLocked(journal);
    }
    // Pruning comes last and spares the name just taken, so the keep that made a recording never
    // removes it.
    pruneLocked(name);
    return target;
}

// Only names starting "recording_" are renamed: "recording_x.wav" becomes "failed-recording_x.wav"
// in the same folder, and any other name comes back unchanged.
fs::path KeptRecordings::setAsideInPlace(const fs::path& recording) {
    const std::string name = recording.filename().string();
    if (!name.starts_with("recording_")) return recording;
    const fs::path aside = recording.parent_path() / ("failed-" + name);
    std::error_code ec;
    // Never over a file of that name.
    if (fs::exists(fs::symlink_status(aside, ec))) return recording;
    fs::rename(recording, aside, ec);
    // A failed rename leaves everything as it was and gives back the old path.
    if (ec) return recording;
    const fs::path text = FailedRecordings::transcriptOf(recording);
    const fs::path textAside = FailedRecordings::transcriptOf(aside);
    // The transcript follows only after the recording did, and its own failure is not reported;
    // the recording's new path comes back either way.
    if (isOwnFile(text) && !fs::exists(fs::symlink_status(textAside, ec))) fs::rename(text, textAside, ec);
    return aside;
}

// Only the extension changes; a name without one gains ".txt".
fs::path FailedRecordings::transcriptOf(const fs::path& recording) {
    return fs::path(recording).replace_extension(".txt");
}

std::expected<void, std::string> FailedRecordings::writeTranscript(const fs::path& recording,
                                                                   const std::string& transcript) {
    // The text ends with a newline, as the transcripts written by keepLocked() do.
    if (auto written = FileSystem::writeReplacing(transcriptOf(recording), transcript + '\n'); !written)
        return std::unexpected(written.error().userMessage());
    return {};
}

fs::path FailedRecordings::transcriptBeside(const fs::path& recording) {
    std::error_code ec;
    const auto text = transcriptOf(recording);
    // Only a regular file counts, and is_regular_file follows links; an error reads as none.
    return fs::is_regular_file(text, ec) ? text : fs::path();
}

void FailedRecordings::removeTranscript(const fs::path& recording) {
    std::error_code ec;
    // A transcript that is not there, or any error, is ignored.
    fs::remove(transcriptOf(recording), ec);
}

void FailedRecordings::prune() {
    std::lock_guard lock(mutex_);
    // No name is spared as just kept; the journal and the interrupted list still spare theirs.
    pruneLocked(std::nullopt);
}

void FailedRecordings::pruneLocked(const std::optional<std::string>& justKept) {
    if (folder_.empty()) return;
    std::error_code ec;
    // With no folder yet, there is nothing to prune, and nothing is created.
    if (fs::symlink_status(folder_, ec).type() == fs::file_type::not_found) return;
    auto folder = Folder::open(folder_);
    if (!folder) {
        log("Could not prune the failed recordings: " + folder.error().userMessage());
        return;
    }
    auto entries = folder->entries();
    if (!entries) {
        log("Could not prune the failed recordings: " + entries.error().userMessage());
        return;
    }
    // Spared: the one just kept, and those the user has not been told of yet.
    std::set<std::string> spared;
    if (justKept) spared.insert(*justKept);
    for (const auto& entry : readJournalLocked()) spared.insert(entry.name);
    // Lines of the interrupted list are full paths; only their file names are compared with the
    // folder's entries.
    if (auto listed = folder->read(kInterruptedList)) {
        std::istringstream lines(*listed);
        for (std::string line; std::getline(lines, line);) spared.insert(fs::path(line).filename().string());
    }

    std::vector<const Folder::Entry*> kept;
    for (const auto& entry : *entries) {
        if (!entry.ownRegularFile) continue;
        // A write that the program's end cut short (they happen only under the lock held here)
        // left a temporary file beside its target.
        if (const auto target = FileSystem::replacingLeftoverTarget(entry.name)) {
            const std::string targetName = target->string();
            if (isKeptTranscript(targetName) || isKeptRecording(targetName) || targetName == kUnfinishedJournal) {
                if (auto removed = folder->remove(entry.name); !removed) log(removed.error().userMessage());
                continue;
            }
        }
        // Only kept recordings count toward kKeptCount; transcripts go with their recording.
        if (isKeptRecording(entry.name)) kept.push_back(&entry);
    }
    // Newest first by date, then by name descending for equal dates, so the order comes out the
    // same at every prune.
    std::sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) {
        return a->modified != b->modified ? a->modified > b->modified : a->name > b->name;
    });
    std::size_t counted = 0;
    for (const auto* entry : kept) {
        // Spared ones still take a place in the count. Example with kKeptCount 5 and seven
        // recordings, the sixth spared: the first five stay, the sixth stays as spared, and the
        // seventh goes with its transcript.
        const bool keepIt = spared.contains(entry->name) || counted < kKeptCount;
        ++counted;
        if (keepIt) continue;
        for (const std::string& name : {entry->name, transcriptName(entry->name)})
            if (auto removed = folder->remove(name); !removed) log("Could not prune: " + removed.error().userMessage());
    }
}

// A missing journal reads as empty; a read failure is logged and also reads as empty.
std::vector<FailedRecordings::JournalEntry> FailedRecordings::readJournalLocked() {
    std::vector<JournalEntry> entries;
    auto folder = Folder::open(folder_);
    if (!folder || !folder->entry(kUnfinishedJournal)) return entries;
    auto text = folder->read(kUnfinishedJournal);
    if (!text) {
        log("Could not read the journal of kept recordings: " + text.error().userMessage());
        return entries;
    }
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
        // A line is kept only when its name looks like a kept recording and holds no '/', so every
        // entry names a file directly in the folder. Other lines are dropped without a word.
        const auto plain = [](const std::string& name) { return isKeptRecording(name) && name.find('/') == std::string::npos; };
        if (fields.size() == 3 && fields[0] == "moving" && plain(fields[2]))
            entries.push_back({true, fields[1], fields[2]});
        else if (fields.size() == 2 && fields[0] == "kept" && plain(fields[1]))
            entries.push_back({false, {}, fields[1]});
    }
    return entries;
}

// The whole journal is rewritten from the entries, and an empty list removes the file, so no
// journal means nothing pending.
void FailedRecordings::writeJournalLocked(const std::vector<JournalEntry>& entries) {
    auto folder = Folder::open(folder_);
    std::expected<void, Error> written;
    if (!folder) {
        written = std::unexpected(folder.error());
    } else if (entries.empty()) {
        written = folder->remove(kUnfinishedJournal);
    } else {
        std::string text;
        for (const auto& entry : entries)
            text += entry.moving ? "moving\t" + entry.from + "\t" + entry.name + "\n" : "kept\t" + entry.name + "\n";
        written = folder->write(kUnfinishedJournal, text);
    }
    if (!written) log("Could not write the journal of kept recordings: " + written.error().userMessage());
}

// Each journaled name still in the folder as an own regular file is returned and stays in the
// journal as kept; the rest are dropped from it.
std::vector<fs::path> FailedRecordings::unfinishedToTell() {
    std::lock_guard lock(mutex_);
    std::vector<fs::path> kept;
    if (folder_.empty()) return kept;
    auto folder = Folder::open(folder_);
    if (!folder) return kept;
    auto journal = readJournalLocked();
    bool changed = false;
    std::vector<JournalEntry> left;
    for (auto entry : journal) {
        const auto there = folder->entry(entry.name);
        if (!there || !there->ownRegularFile) {
            // Never moved in (the recording is still where it was, for the pickup to find), or
            // gone since: nothing to tell.
            changed = true;
            continue;
        }
        if (entry.moving) {
            // Ended between the recording's move and its transcript's: the transcript joins it.
            const fs::path besideBefore = transcriptOf(entry.from);
            const std::string textName = transcriptName(entry.name);
            // The transcript moves only when none is in the folder under the new name yet and an
            // own file still lies beside the source path.
            if (!folder->entry(textName) && isOwnFile(besideBefore)) {
                if (auto moved = folder->moveIn(besideBefore, textName); !moved)
                    log("Could not move the transcript " + besideBefore.string() + " beside the kept recording " +
                        (folder_ / entry.name).string() + ": " + moved.error().userMessage());
            }
            entry = {false, {}, entry.name};
            changed = true;
        }
        left.push_back(entry);
        kept.push_back(folder_ / entry.name);
    }
    // The journal is rewritten only when an entry was dropped or turned from moving to kept.
    if (changed) writeJournalLocked(left);
    return kept;
}

void FailedRecordings::markTold(const std::vector<fs::path>& told) {
    std::lock_guard lock(mutex_);
    if (folder_.empty() || told.empty()) return;
    auto journal = readJournalLocked();
    const auto before = journal.size();
    std::erase_if(journal, [&](const JournalEntry& entry) {
        // Only kept lines are forgotten, so a moving line waits for unfinishedToTell() to finish
        // its keep. Paths are compared as folder_ / name, so told must hold them as
        // unfinishedToTell() returned them.
        return !entry.moving && std::ranges::find(told, folder_ / entry.name) != told.end();
    });
    if (journal.size() != before) writeJournalLocked(journal);
}

void FailedRecordings::noteInterrupted(const std::vector<fs::path>& kept) {
    std::lock_guard lock(mutex_);
    if (folder_.empty() || kept.empty()) return;
    // The folder is made first, private, since it may not exist yet.
    if (auto made = FileSystem::privateDirectory(folder_); !made) {
        log("Could not note the dictations kept at the end: " + made.error().userMessage());
        return;
    }
    std::string lines;
    for (const auto& path : kept) lines += path.string() + '\n';
    // Appended, so several notes before the next run all stay in the list.
    if (auto written = FileSystem::writePrivately(folder_ / kInterruptedList, lines, FileSystem::WriteMode::append);
        !written) {
        log("Could not note the dictations kept at the end: " + written.error().userMessage());
        return;
    }
    // Told as kept at the end, not a second time as picked up.
    auto journal = readJournalLocked();
    const auto before = journal.size();
    // Unlike markTold(), moving lines are dropped too.
    std::erase_if(journal, [&](const JournalEntry& entry) {
        return std::ranges::find(kept, folder_ / entry.name) != kept.end();
    });
    if (journal.size() != before) writeJournalLocked(journal);
}

std::vector<fs::path> FailedRecordings::takeInterrupted() {
    std::lock_guard lock(mutex_);
    std::vector<fs::path> kept;
    if (folder_.empty()) return kept;
    auto folder = Folder::open(folder_);
    if (!folder || !folder->entry(kInterruptedList)) return kept;
    auto text = folder->read(kInterruptedList);
    if (!text) {
        log("Could not read the list of dictations kept at the end: " + text.error().userMessage());
        return kept;
    }
    std::istringstream lines(*text);
    // Blank lines are skipped.
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) kept.emplace_back(line);
    // The list goes once read, so each path is handed over once. A failed removal is only logged,
    // and the same paths come back at the next call.
    if (auto removed = folder->remove(kInterruptedList); !removed) log(removed.error().userMessage());
    return kept;
}

}  // namespace zd
