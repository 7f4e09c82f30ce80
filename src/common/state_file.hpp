#pragma once
// The program's own state files (.window-state.json, update-state.json, settings.json): the one
// bounded read and the one write, with the rules that keep what the user put at their paths.
// Each file keeps its own format, texts and parse rules; this only moves the bytes. Every error
// names its path: "<path>: <reason>".
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace quenmar::state_file {

// The file's text (files::read, its links followed), or nullopt when nothing stands at the path.
// An error when something stands there that cannot be read (permissions, a FIFO, a device, a
// folder, too large): that path is then not written over for the rest of the run, even once it
// can be read, as the read's line promises.
Result<std::optional<std::string>> load(const std::string& path);

// The file's folder and its missing parents; the error names the folder that could not be made.
Result<> make_folder(const std::string& path);

// Writes text as the whole file (files::replace): the folder is made first; the file is not
// written over when its read failed in this run, when something unreadable stands there now
// ("...; okunamayan dosyanın üzerine yazılmaz") or when its owner may not write it
// ("...; yazmaya kapalı dosyanın üzerine yazılmaz"). A link at the path is written through. Once
// the new file is in place the write is done: a failure to flush the folder after the rename is
// written as the line "<subject> yazıldı, klasör diske işlenemedi: <folder>: <reason>" (subject:
// "window-state: durum", "updater: durum", "indirme: ayar") and is no error.
Result<> save(const std::string& path, std::string_view text, std::string_view subject);

// The line save() writes when the folder could not be flushed after the rename.
std::string unsynced_line(std::string_view subject, const std::string& folder, int error);

}  // namespace quenmar::state_file
