#pragma once

#include <QString>

// Files that hold the user's own data (the preferences, the value history) are readable and
// writable by the user alone, whatever the process's umask.
namespace PrivateFiles {

// Creates `path` empty with mode 0600 unless something is there already. False when it could not.
bool create(const QString &path);
// Sets mode 0600 (0700 for a folder) on an existing file or folder that has any other bits.
void tighten(const QString &path);

} // namespace PrivateFiles
