#pragma once

// The groups of figures (numbered as bench_main.cpp lists them); each prints its own lines.

class TestWatcher;
class QString;

namespace Bench {

// 1. The demo screenshot's wall time against the floor's panel-to-PNG program.
void screenshot(const QString &home);
// 2. Start to the first title (demo data) against the floor's start to its status item's label.
void startup(TestWatcher &watcher, const QString &home);
// 3., 3b., 5. and 6. The idle program after a load from the test gateway: its memory against the
// floor's (and after a load of 20 × 300 against the small load's), its wake-ups between two
// refreshes (when `measureWakeUps`) and the popover's openings.
void idle(TestWatcher &watcher, const QString &home, bool measureWakeUps);
// 4. One load of 20 open accounts × 300 positions, and the CPU of decoding and adding up.
void loadAtScale();
// 4b. One load of 3 accounts and a metal account with 50 ms a request.
void loadWithLatency();
// The long value history of a year's use in the home's state folder: a point a day for a year,
// then a load a minute for the last 48 hours. Returns the number of points.
int seedHistory(const QString &home);
// 7. The main thread's share of the long value history.
void historyCosts(const QString &home);
// 8. The idle program's written memory after it has spoken one sentence (an alert), against the
// figure before; takes three minutes a run.
void spokenSentence(TestWatcher &watcher, const QString &home);

} // namespace Bench
