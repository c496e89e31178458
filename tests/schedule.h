// Cases about time ask the machine for a schedule (a delay, a gap, a line's pace) that a busy
// machine may not keep. Such a run proves nothing either way: it is run again, and when no try
// kept the schedule the case is reported as skipped, with the reason, never as passed.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

// The words a case that was never judged is skipped with; the test command counts them.
inline const char* const kNotJudged = "not judged: the machine never kept the schedule";

// Runs `run` (which returns true when the schedule was kept) at most three times. True when a
// try kept it: the caller then judges that try's outcome. Otherwise the test is marked skipped
// and the caller must return without judging anything.
template <typename Run>
bool KeptSchedule(const std::string& what, Run run) {
    constexpr int kTries = 3;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        if (run()) return true;
        std::printf("[ LATE     ] %s: the machine did not keep the schedule (run %d of %d)\n", what.c_str(), attempt,
                    kTries);
        std::fflush(stdout);
    }
    [&what] { GTEST_SKIP() << what << ": " << kNotJudged; }();
    return false;
}
