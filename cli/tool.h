// vexlo-extract: the extraction engine for scripts and batch jobs.
//
//   vexlo-extract [OPTIONS] INPUT OUTPUT      one file; OUTPUT "-" is standard output
//   vexlo-extract [OPTIONS] -d DIR INPUT...   many files, several at once
//   vexlo-extract --info [--json] FILE...     what the files hold
//
// Exit status 0 when everything was written (or listed), 1 when an
// extraction or a file failed (one line on standard error saying why), 2 on
// bad usage, 128 + n when signal n stopped the work. Damage in the input
// that did not stop the extraction is reported as warnings.
#pragma once

namespace vexlo::cli {

// The whole program, main's arguments in, its exit status out: for main and
// for test programs that set the platform's test hooks first.
[[nodiscard]] int ToolMain(int argc, char** argv);

}  // namespace vexlo::cli
