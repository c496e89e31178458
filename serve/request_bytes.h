// The page's request handling alone, without sockets or threads: the bytes a client sends on
// one connection (a request, several at once, or anything at all), answered as the server
// answers them, with its routes and rules, until the server would close the connection or
// wait for more. For the fuzzer and the tests of those rules.
#pragma once

#include <cstddef>
#include <string>

// answers: what the server writes back (cut at 1 MiB). The server's own names are those of
// 127.0.0.1:8080 and the extra ones given (--serve-name); it holds no records.
void ServeRequestBytes(const char* bytes, std::size_t size, std::string& answers, const char* const* names = nullptr,
                       int nameCount = 0);
