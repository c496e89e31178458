// Any bytes as one connection's requests to the page, through the page server's request
// handling with the program's routes and rules (the library's parsing, the Host check, no body,
// no Range): no crash, no leak, no read or write out of bounds; and what is written is whole
// answers only, never one in parts (206) or for a request's body, each a status line of its own.
//
// Input: the bytes a client sends. The first byte's low bit adds --serve-name lab-pc.example.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "serve/request_bytes.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* names[] = {"lab-pc.example"};
    std::string answers;
    ServeRequestBytes(reinterpret_cast<const char*>(data), size, answers, names, size > 0 && (data[0] & 1) ? 1 : 0);
    Check(answers.empty() || answers.compare(0, 9, "HTTP/1.1 ") == 0);
    Check(answers.find("HTTP/1.1 206 ") == std::string::npos);
    Check(answers.find("multipart/byteranges") == std::string::npos);
    Check(answers.size() <= (1u << 20));
    return 0;
}
