#pragma once

// Shared pieces of the fuzz targets: a failed property aborts with a message (libFuzzer then
// saves the input), and a private folder on tmpfs when there is one, so that the many atomic
// rewrites of a preferences file cost no disk flushes.

#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, ...)                                                                 \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: property failed: %s\n  ", __FILE__, __LINE__, #condition); \
            std::fprintf(stderr, __VA_ARGS__);                                                     \
            std::fprintf(stderr, "\n");                                                            \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace Fuzz {

// A folder of this process, removed at exit.
inline const QString &workDir()
{
    static QTemporaryDir dir(QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/vantelo-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/vantelo-fuzz-XXXXXX"));
    static const QString path = dir.path();
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot create a temporary folder\n");
        std::abort();
    }
    return path;
}

// Removes every file in the work folder (left by the previous input).
inline void clearWorkDir()
{
    QDir dir(workDir());
    for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System))
        dir.remove(name);
}

} // namespace Fuzz
