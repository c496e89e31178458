// Collects everything the program writes to standard output while it lives.
#pragma once

#include <string>

#include "console/output.h"

// Sets Append as the output sink with text_ as its context while alive and clears the sink on
// destruction. Copying is deleted because a copy's text_ would not be the sink's context.
class CapturedOutput {
public:
    CapturedOutput() { SetOutputSink(&Append, &text_); }
    ~CapturedOutput() { SetOutputSink(nullptr, nullptr); }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

    const std::string& Text() const { return text_; }

private:
    static void Append(void* context, const char* bytes, int count) {
        static_cast<std::string*>(context)->append(bytes, static_cast<size_t>(count));
    }
    std::string text_;
};
