// The command line's UTF-16 words as UTF-8.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/arguments.h"

namespace {

std::string ToUtf8(const wchar_t* word) {
    // Asked with no buffer and a length of -1, the call gives the size needed including the
    // terminating NUL; 0 means failure, read as an empty word.
    const int size = WideCharToMultiByte(CP_UTF8, 0, word, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, word, -1, &text[0], size, nullptr, nullptr);
    text.resize(static_cast<size_t>(size - 1));  // without the NUL
    return text;
}

}  // namespace

char** ProgramArguments(int argc, char** argv, int& count) {
    // Static, so the texts and pointers outlive the call.
    static std::vector<std::string> words;
    static std::vector<char*> pointers;
    int wideCount = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wideCount);
    if (wide == nullptr) {  // no memory for it: the ANSI words are all there is
        count = argc;
        return argv;
    }
    for (int i = 0; i < wideCount; ++i) words.push_back(ToUtf8(wide[i]));
    LocalFree(wide);
    // Pointers are taken only after every word is pushed, since growing the vector moves the
    // strings and would leave earlier pointers dangling.
    for (std::string& word : words) pointers.push_back(&word[0]);
    pointers.push_back(nullptr);
    count = wideCount;
    return pointers.data();
}
