// The benchmarks' figures as one Markdown table: what was measured, against which limit,
// and whether the target was met.
#pragma once

#include <cstdio>
#include <vector>

struct Row {
    const char* figure;
    double measured;
    double limit;  // 0: a figure with no limit to divide by
    const char* unit;
    const char* target;
    bool met;
};

inline void Print(const std::vector<Row>& rows) {
    std::printf("| figure | measured | limit | ratio | target | met |\n|---|---|---|---|---|---|\n");
    for (const Row& r : rows) {
        if (r.limit > 0)
            std::printf("| %s | %.3f %s | %.3f %s | %.4f | %s | %s |\n", r.figure, r.measured, r.unit, r.limit, r.unit,
                        r.measured / r.limit, r.target, r.met ? "yes" : "NO");
        else
            std::printf("| %s | %.3f %s | | | %s | %s |\n", r.figure, r.measured, r.unit, r.target, r.met ? "yes" : "NO");
    }
}
