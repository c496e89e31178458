/*
 * Every write the program makes passes through Output. A sink installed with SetOutputSink takes
 * the raw code page 866 bytes; otherwise the bytes are rendered according to the stream's mode.
 * The sink and humanStream are file-wide state: SetOutputSink and SendOutputToStandardError change
 * them for all later calls. ErrorOutput always renders to standard error and ignores the sink.
 */
#include "console/output.h"

#include <cstdarg>
#include <cstdio>

#include "console/code_pages.h"
#include "platform/terminal.h"

namespace {

OutputSink sinkFunction = nullptr;
Stream humanStream = Stream::Out;
void* sinkContext = nullptr;

constexpr int CHUNK = 256;

// Code page 866 as UTF-8 text: as it stands to a UTF-8 terminal, converted by the platform
// to another terminal's own set.
int WriteUtf8(Stream stream, const char* bytes, int count) {
    // Each code page 866 byte becomes at most 3 UTF-8 bytes, so 768 bytes hold one 256-byte chunk.
    char utf8[CHUNK * 3];
    int done = 0;
    while (done < count) {
        const int take = count - done < CHUNK ? count - done : CHUNK;
        int length = 0;
        for (int i = 0; i < take; ++i)
            length += EncodeUtf8(Cp866ToUnicode(static_cast<unsigned char>(bytes[done + i])), utf8 + length);
        // A short write stops the loop. The count returned covers only the source bytes of whole
        // chunks written in full.
        if (WriteStreamText(stream, utf8, length) != length) break;
        done += take;
    }
    return done;
}

int WriteUtf16(Stream stream, const char* bytes, int count) {
    char16_t units[CHUNK];
    int done = 0;
    while (done < count) {
        const int take = count - done < CHUNK ? count - done : CHUNK;
        for (int i = 0; i < take; ++i) units[i] = Cp866ToUnicode(static_cast<unsigned char>(bytes[done + i]));
        // The same chunking as WriteUtf8, with one UTF-16 unit per byte.
        if (WriteStreamUtf16(stream, units, take) != take) break;
        done += take;
    }
    return done;
}

// Code page 866 bytes to the stream, rendered for it.
int WriteRendered(Stream stream, const char* bytes, int count) {
    switch (StreamMode(stream)) {
        case OutputMode::Utf8:
        case OutputMode::Charset: return WriteUtf8(stream, bytes, count);
        case OutputMode::Utf16: return WriteUtf16(stream, bytes, count);
        case OutputMode::Raw: break;
    }
    // Raw mode gets the bytes as they stand.
    return WriteStream(stream, bytes, count);
}

}  // namespace

void SetOutputSink(OutputSink sink, void* context) {
    sinkFunction = sink;
    sinkContext = context;
}

int Output(const char* bytes, int count) {
    if (count <= 0) return 0;
    if (sinkFunction != nullptr) {
        // Output reports every byte as written without asking the sink.
        sinkFunction(sinkContext, bytes, count);
        return count;
    }
    return WriteRendered(humanStream, bytes, count);
}

void SendOutputToStandardError() { humanStream = Stream::Err; }

bool OutputStreamOf(Stream& stream) {
    stream = humanStream;
    return sinkFunction == nullptr;
}

int ErrorOutput(const char* bytes, int count) {
    if (count <= 0) return 0;
    return WriteRendered(Stream::Err, bytes, count);
}

int OutputFormat(const char* format, ...) {
    char text[OUTPUT_FORMAT_LIMIT];
    va_list args;
    va_start(args, format);
    int length = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns a negative value on an encoding error; nothing is written then.
    if (length < 0) return 0;
    // vsnprintf returns the full length the text needed: a 600-byte result was cut to 511 bytes
    // and a NUL, so only those 511 are written.
    if (length >= OUTPUT_FORMAT_LIMIT) length = OUTPUT_FORMAT_LIMIT - 1;
    return Output(text, length);
}
