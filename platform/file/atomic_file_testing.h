// Switches for the tests of AtomicFile and of what is built on it: they force
// a path that a file system or a moment would otherwise have to choose.
#pragma once

namespace vexlo::file {

// Makes every later Create use named temporaries, as on a file system that
// refuses O_TMPFILE (for tests of that path; false restores the default).
void UseNamedTemporariesOnly(bool namedOnly);

// Calls `hook` in every Commit after the sync and just before the cancel is
// looked at for the last time (null: none). For tests that must make a
// cancel, a signal or a change of the target arrive at that moment.
void RunBeforeCommit(void (*hook)());

}  // namespace vexlo::file
