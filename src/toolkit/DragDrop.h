// What a drag from a file manager brings: local files and folders, as the
// windows accept them.
#pragma once

#include <string>

class QMimeData;

namespace vx::ui {

// The first local path of a drag when it is a regular file (links
// followed); empty otherwise.
std::string DroppedFile(const QMimeData* mime);
// The first local path of a drag when it is a folder; empty otherwise.
std::string DroppedFolder(const QMimeData* mime);

}  // namespace vx::ui
