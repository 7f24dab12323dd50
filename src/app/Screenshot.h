#pragma once

#include "core/Localization.h"
#include "portfolio/LongHistory.h"

#include <QImage>
#include <QString>

class PortfolioStore;

namespace Screenshot {

// The summary panel for `store`, 340 points wide at two pixels per point, light unless `theme`
// is dark (the picture does not follow the desktop's appearance). The value chart reads
// `history` (none: the chart has nothing to show).
QImage renderPanel(PortfolioStore &store, AppTheme theme, const HistoryQuery &history = {});

// Writes `image` as a PNG to `path`, the same pixels (an opaque picture without an alpha channel).
// An existing file is replaced; a failed write leaves no file, except that an existing file in a
// folder that takes no new files is written in place, and a failure there leaves it damaged.
// Returns true when the file was written.
bool writePng(const QImage &image, const QString &path);

// Renders and writes a PNG to `path` (writePng), then prints the confirmation or the failure
// line on standard output.
// Returns true when the file was written.
bool renderTo(PortfolioStore &store, AppTheme theme, const QString &path, const HistoryQuery &history = {});

} // namespace Screenshot
