// Standard output and standard error on POSIX: raw bytes to pipes, files and code page 866
// terminals, UTF-8 to a terminal whose locale is UTF-8, and to any other terminal its own
// character set, converted from UTF-8 with iconv.
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>

#include "platform/signals.h"
#include "platform/terminal.h"

namespace {

constexpr int CODESET_SIZE = 64;

// The character set of the locale the environment gives LC_CTYPE (LC_ALL, LC_CTYPE, LANG).
// A locale that is not installed still names the set the terminal uses ("ru_RU.KOI8-R");
// empty when none is named. newlocale leaves the program's own locale as it is.
void TerminalCodeset(char (&codeset)[CODESET_SIZE]) {
    codeset[0] = '\0';
    const locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (locale != static_cast<locale_t>(0)) {
        const char* name = nl_langinfo_l(CODESET, locale);
        snprintf(codeset, CODESET_SIZE, "%s", name != nullptr ? name : "");
        freelocale(locale);
        return;
    }
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = getenv(variable);
        if (value == nullptr || value[0] == '\0') continue;
        const char* dot = strchr(value, '.');
        if (dot != nullptr) snprintf(codeset, CODESET_SIZE, "%.*s", static_cast<int>(strcspn(dot + 1, "@")), dot + 1);
        return;
    }
}

// Whether the set is one of the names, ignoring case, '-' and '_' ("utf8" is "UTF-8").
bool CodesetIs(const char* codeset, std::initializer_list<const char*> names) {
    char plain[CODESET_SIZE];
    int n = 0;
    for (const char* c = codeset; *c != '\0' && n < CODESET_SIZE - 1; ++c)
        if (*c != '-' && *c != '_') plain[n++] = static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
    plain[n] = '\0';
    for (const char* name : names)
        if (strcmp(plain, name) == 0) return true;
    return false;
}

const iconv_t NO_CONVERTER = reinterpret_cast<iconv_t>(static_cast<std::intptr_t>(-1));

struct StreamState {
    OutputMode mode = OutputMode::Raw;
    iconv_t converter = NO_CONVERTER;  // Charset mode: UTF-8 to the terminal's set; none: ASCII
};

int Descriptor(Stream stream) { return stream == Stream::Err ? STDERR_FILENO : STDOUT_FILENO; }

StreamState DetectState(Stream stream) {
    // A reader that goes away must not end the program: writes then fail with EPIPE.
    signal(SIGPIPE, SIG_IGN);
    StreamState state;
    if (!isatty(Descriptor(stream))) return state;
    char codeset[CODESET_SIZE];
    TerminalCodeset(codeset);
    if (CodesetIs(codeset, {"UTF8"})) {
        state.mode = OutputMode::Utf8;
    } else if (!CodesetIs(codeset, {"CP866", "IBM866", "866", "CSIBM866"})) {  // that one shows the bytes
        state.mode = OutputMode::Charset;
        // A set iconv does not know leaves ASCII.
        if (codeset[0] != '\0') state.converter = iconv_open(codeset, "UTF-8");
    }
    return state;
}

const StreamState& State(Stream stream) {
    static const StreamState out = DetectState(Stream::Out);
    if (stream == Stream::Out) return out;
    static const StreamState err = DetectState(Stream::Err);
    return err;
}

// iconv's contract, converting to ASCII without iconv.
size_t ConvertToAscii(char** in, size_t* inLeft, char** out, size_t* outLeft) {
    for (; *inLeft > 0; ++*in, --*inLeft, ++*out, --*outLeft) {
        if (*outLeft == 0 || static_cast<unsigned char>(**in) >= 0x80) {
            errno = *outLeft == 0 ? E2BIG : EILSEQ;
            return static_cast<size_t>(-1);
        }
        **out = **in;
    }
    return 0;
}

// UTF-8 to the terminal's set through a fixed buffer, written out whenever it is full.
// Returns the bytes of text whose conversion reached the stream.
int WriteConverted(Stream stream, iconv_t converter, const char* utf8, int count) {
    char buffer[256];
    char* in = const_cast<char*>(utf8);  // iconv's interface is not const; it only reads
    size_t inLeft = static_cast<size_t>(count);
    char* out = buffer;
    size_t outLeft = sizeof buffer;
    int taken = 0;
    const auto flush = [&] {
        const int length = static_cast<int>(out - buffer);
        if (WriteStream(stream, buffer, length) != length) return false;
        taken = static_cast<int>(in - utf8);
        out = buffer;
        outLeft = sizeof buffer;
        return true;
    };
    while (inLeft > 0) {
        const size_t done = converter == NO_CONVERTER ? ConvertToAscii(&in, &inLeft, &out, &outLeft)
                                                      : iconv(converter, &in, &inLeft, &out, &outLeft);
        if (done != static_cast<size_t>(-1)) break;
        if (errno == E2BIG || outLeft == 0) {
            if (!flush()) return taken;
            continue;
        }
        // EILSEQ: a character the set lacks, or a malformed byte; EINVAL: one cut short.
        *out++ = '?';
        --outLeft;
        do ++in, --inLeft;
        while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
    }
    // A set with shift states returns to its initial one, so that each write stands alone.
    if (converter != NO_CONVERTER && iconv(converter, nullptr, nullptr, &out, &outLeft) == static_cast<size_t>(-1)) {
        if (!flush()) return taken;
        iconv(converter, nullptr, nullptr, &out, &outLeft);
    }
    flush();
    return taken;
}

}  // namespace

OutputMode StreamMode(Stream stream) { return State(stream).mode; }

int WriteStream(Stream stream, const char* bytes, int count) {
    State(stream);  // makes sure SIGPIPE is ignored before the first write
    const int fd = Descriptor(stream);
    int written = 0;
    while (written < count) {
        const ssize_t n = write(fd, bytes + written, static_cast<size_t>(count - written));
        if (n > 0) {
            written += static_cast<int>(n);
        } else if (n < 0 && errno == EINTR && !StopRequested()) {
            continue;
        } else {
            break;  // closed pipe, full disk, or a reader that stopped reading and a stop asked for
        }
    }
    return written;
}

int WriteStreamText(Stream stream, const char* utf8, int count) {
    const StreamState& state = State(stream);
    if (state.mode != OutputMode::Charset) return WriteStream(stream, utf8, count);
    return WriteConverted(stream, state.converter, utf8, count);
}

int WriteStreamUtf16(Stream /*stream*/, const char16_t* /*units*/, int /*count*/) {
    return 0;  // never chosen on POSIX
}

void SetConsoleTitleText(const char16_t* /*title*/, int /*count*/) {
    // No console window here: a terminal's title is set with an escape sequence in its output.
}
