// trivelon --plot as a user runs it: the picture beside the log, its path on standard
// output; a log it cannot read told with its line, and no picture, whole or part, left. The
// picture is checked as XML (xmllint) and as pixels, rendered by a real renderer
// (rsvg-convert) and decoded here. The logs are written here by the log's rules.
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "tests/e2e_support.h"
#include "tests/png.h"

namespace {

using namespace e2e;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string NewFolder() {
    std::string pattern = testing::TempDir() + "trivelon-plot-XXXXXX";
    char* made = mkdtemp(&pattern[0]);
    EXPECT_NE(nullptr, made);
    return pattern + "/";
}

std::set<std::string> FilesIn(const std::string& folder) {
    std::set<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.' || (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0))
            names.insert(entry->d_name);
    closedir(dir);
    return names;
}

// A program on the PATH, or "" when it is not installed.
std::string Tool(const char* name) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// ---- logs by the rules ----------------------------------------------------------------

enum class Dialect { Comma, Semicolon };

constexpr long long kStartSeconds = 1797075355;  // 2026-12-12T14:35:55+03:00
constexpr int kOffsetMinutes = 180;

// "2026-12-12T14:35:55.123+03:00": the local time in the offset, then the offset.
std::string IsoTimeIn(long long utcMs, int offsetMinutes) {
    const time_t local = static_cast<time_t>(utcMs / 1000 + offsetMinutes * 60);
    tm t{};
    gmtime_r(&local, &t);
    const int offset = std::abs(offsetMinutes);
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(utcMs % 1000),
                  offsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return text;
}

std::string IsoTime(long long utcMs) { return IsoTimeIn(utcMs, kOffsetMinutes); }

struct LogWriter {
    Dialect dialect;
    std::string text;

    char Separator() const { return dialect == Dialect::Comma ? ',' : ';'; }

    explicit LogWriter(Dialect d, const std::vector<std::string>& columns) : dialect(d) {
        if (d == Dialect::Semicolon) text = "\xEF\xBB\xBF";
        text += "time";
        text += Separator();
        text += "address";
        for (const std::string& c : columns) text += Separator() + c + Separator() + c + "_result";
        text += "\r\n";
    }
    // cells: value and result, as the comma dialect writes them; numbers get a decimal comma
    // in the other, and a field holding the separator is quoted.
    void Row(long long utcMs, int address, const std::vector<std::pair<std::string, int>>& cells, bool numbers = true) {
        text += IsoTime(utcMs) + Separator() + std::to_string(address);
        for (const auto& cell : cells) {
            std::string value = cell.first;
            if (dialect == Dialect::Semicolon && numbers && value.find_first_of("\"") == std::string::npos)
                std::replace(value.begin(), value.end(), '.', ',');
            if (value.find(Separator()) != std::string::npos) value = "\"" + value + "\"";
            text += Separator() + value + Separator() + std::to_string(cell.second);
        }
        text += "\r\n";
    }
};

std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

// Two instruments (3 and 12) every 10 s for 600 cycles: an instrument name (text), EMF,
// pX/pH and temperature. Instrument 3's EMF fails (no reply) in cycles 100 to 109;
// instrument 12's temperature is nan in cycle 300.
constexpr int kCycles = 600;
std::string TwoInstruments(Dialect dialect) {
    LogWriter log(dialect, {"z00r00", "emf", "px", "temperature"});
    for (int k = 0; k < kCycles; ++k) {
        const long long ms = (kStartSeconds + 10LL * k) * 1000 + 123;
        for (const int address : {3, 12}) {
            const bool failing = address == 3 && k >= 100 && k < 110;
            log.text += IsoTime(ms) + log.Separator() + std::to_string(address) + log.Separator() + "pH-150" +
                        log.Separator() + "0";
            const std::string emf = failing ? "" : Number(address * 10 + 5 * std::sin(k / 50.0));
            const std::string px = Number(address / 2.0 + 0.2 * std::cos(k / 80.0));
            const std::string temperature = address == 12 && k == 300 ? "nan" : Number(20 + address + k / 100.0);
            for (const auto& cell :
                 {std::make_pair(emf, failing ? 256 : 0), std::make_pair(px, 0), std::make_pair(temperature, 0)}) {
                std::string value = cell.first;
                if (dialect == Dialect::Semicolon) std::replace(value.begin(), value.end(), '.', ',');
                log.text += log.Separator() + value + log.Separator() + std::to_string(cell.second);
            }
            log.text += "\r\n";
        }
    }
    return log.text;
}

Outcome Plot(const std::string& log) { return Execute(ProgramCommand(false, {"--plot", log})); }

std::string PicturePath(const std::string& folder) { return folder + "night.svg"; }

// ---- the rendered picture ----------------------------------------------------------------

constexpr std::uint32_t kFrame = 0x909090;
constexpr std::uint32_t kFailure = 0xD62728;
constexpr std::uint32_t kColours[] = {0x1F77B4, 0xFF7F0E};  // instruments 1 and 2 by address

// Renders the SVG with rsvg-convert and decodes it; "" or the reason it could not.
std::string Render(const std::string& svg, Image& image) {
    const std::string renderer = Tool("rsvg-convert");
    if (renderer.empty()) return "rsvg-convert is not installed (Debian: librsvg2-bin)";
    const std::string png = svg + ".png";
    const Outcome run = Execute({renderer, "--format=png", "--output=" + png, svg});
    EXPECT_EQ(0, run.exitCode) << run.err;
    std::string why;
    EXPECT_TRUE(DecodePng(ReadFile(png), image, why)) << why;
    std::remove(png.c_str());
    return "";
}

struct Panel {
    int top, bottom;  // the frame's rows
    int left, right;  // the frame's columns
};

// Panels by their frames: a row of the frame's grey across at least 900 pixels is a top or a
// bottom edge; they come in pairs.
std::vector<Panel> Panels(const Image& image) {
    std::vector<int> edges;
    for (int y = 0; y < image.height; ++y) {
        int count = 0;
        for (int x = 0; x < image.width; ++x) count += image.Rgb(x, y) == kFrame;
        if (count >= 900) edges.push_back(y);
    }
    std::vector<Panel> panels;
    for (size_t i = 0; i + 1 < edges.size(); i += 2) {
        Panel p{edges[i], edges[i + 1], image.width, 0};
        for (int x = 0; x < image.width; ++x) {
            if (image.Rgb(x, p.top) != kFrame) continue;
            p.left = std::min(p.left, x);
            p.right = std::max(p.right, x);
        }
        panels.push_back(p);
    }
    return panels;
}

int Count(const Image& image, std::uint32_t colour, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = std::max(0, y0); y <= std::min(image.height - 1, y1); ++y)
        for (int x = std::max(0, x0); x <= std::min(image.width - 1, x1); ++x) n += image.Rgb(x, y) == colour;
    return n;
}

// The pixel column of a moment by the rule: the plot area's 1000 columns cut the log's span.
int ColumnOf(double fraction) { return static_cast<int>(fraction * 1000); }

// ---- the picture as text ----------------------------------------------------------------

struct SvgText {
    int x, y;
    std::string attributes, text;
};

std::vector<SvgText> TextsOf(const std::string& svg) {
    static const std::regex element("<text x=\"(-?\\d+)\" y=\"(-?\\d+)\"([^>]*)>([^<]*)</text>");
    std::vector<SvgText> texts;
    for (std::sregex_iterator i(svg.begin(), svg.end(), element), end; i != end; ++i)
        texts.push_back({std::stoi((*i)[1]), std::stoi((*i)[2]), (*i)[3], (*i)[4]});
    return texts;
}

// The plot area's left edge: the panels' frames are drawn a pixel outside it.
int PlotLeft(const std::string& svg) {
    std::smatch frame;
    EXPECT_TRUE(std::regex_search(svg, frame, std::regex("<rect x=\"(\\d+)\" y=\"\\d+\" width=\"1001\"")));
    return frame.empty() ? 0 : std::stoi(frame[1]) + 1;
}

std::string OffsetText(int minutes) {
    char text[16];
    std::snprintf(text, sizeof text, "UTC%c%02d:%02d", minutes < 0 ? '-' : '+', std::abs(minutes) / 60,
                  std::abs(minutes) % 60);
    return text;
}

}  // namespace

TEST(Plot, BothDialectsGiveTheSamePictureBesideTheLogAndItsPathOnStandardOutput) {
    const std::string comma = NewFolder(), semicolon = NewFolder();
    WriteFile(comma + "night.csv", TwoInstruments(Dialect::Comma));
    WriteFile(semicolon + "night.csv", TwoInstruments(Dialect::Semicolon));
    for (const std::string& folder : {comma, semicolon}) {
        const Outcome run = Plot(folder + "night.csv");
        EXPECT_EQ(0, run.exitCode) << run.err;
        EXPECT_EQ(PicturePath(folder) + "\r\n", run.out);
        EXPECT_EQ("", run.err);
        EXPECT_EQ((std::set<std::string>{"night.csv", "night.svg"}), FilesIn(folder)) << "nothing else is left";
    }
    const std::string picture = ReadFile(PicturePath(comma));
    EXPECT_EQ(picture, ReadFile(PicturePath(semicolon))) << "the dialect changes nothing in the picture";
    EXPECT_EQ(0u,
              picture.find("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\""));
    for (const char* outside : {"<script", "href", "@import", "url(", "<image", "<foreignObject"})
        EXPECT_EQ(std::string::npos, picture.find(outside)) << "self-contained: no " << outside;
    // The title: the file's name and the span in the log's local time.
    EXPECT_NE(std::string::npos, picture.find(">night.csv</text>"));
    EXPECT_NE(std::string::npos, picture.find("с 12.12.2026 14:35:55 по 12.12.2026 16:15:45 (UTC+03:00)"));
    // Legends by the figures of the readings: instrument 3's EMF lost 10 readings.
    EXPECT_NE(std::string::npos, picture.find("значений: 590, ошибок: 10"));
    EXPECT_NE(std::string::npos, picture.find("значений: 599, не число: 1"));
    EXPECT_EQ(std::string::npos, picture.find("(z00r00)")) << "a text parameter is not drawn";
}

TEST(Plot, ThePictureIsWellFormedXmlWhateverTheLogIsCalled) {
    const std::string xmllint = Tool("xmllint");
    if (xmllint.empty()) GTEST_SKIP() << "xmllint is not installed (Debian: libxml2-utils)";
    const std::string folder = NewFolder();
    // A name with XML's own characters and a byte that is no UTF-8.
    const std::string log = folder + "a&b <\"c\"> 'd' \xFF\xFE.csv";
    WriteFile(log, TwoInstruments(Dialect::Comma));
    const Outcome run = Plot(log);
    ASSERT_EQ(0, run.exitCode) << run.err;
    const std::string svg = folder + "a&b <\"c\"> 'd' \xFF\xFE.svg";
    const Outcome check = Execute({xmllint, "--noout", svg});
    EXPECT_EQ(0, check.exitCode) << check.err;
    EXPECT_EQ("", check.err);
}

TEST(Plot, EachPanelHoldsItsInstrumentsLinesAndFailuresAreMarkedUnderTheirOwn) {
    const std::string folder = NewFolder();
    WriteFile(folder + "night.csv", TwoInstruments(Dialect::Comma));
    ASSERT_EQ(0, Plot(folder + "night.csv").exitCode);
    Image image;
    const std::string why = Render(PicturePath(folder), image);
    if (!why.empty()) GTEST_SKIP() << why;
    const std::vector<Panel> panels = Panels(image);
    ASSERT_EQ(3u, panels.size()) << "EMF, pX/pH and temperature; the instrument's name is not drawn";
    for (size_t i = 0; i < panels.size(); ++i) {
        const Panel& p = panels[i];
        EXPECT_EQ(1001, p.right - p.left) << "a pixel column a column, inside the frame";
        for (const std::uint32_t colour : kColours)
            EXPECT_GT(Count(image, colour, p.left + 1, p.top + 1, p.right - 1, p.bottom - 1), 500)
                << "panel " << i << " colour " << std::hex << colour;
        // The strip under the panel: red only under EMF, where cycles 100 to 109 failed.
        const int failures = Count(image, kFailure, p.left, p.bottom + 1, p.right, p.bottom + 16);
        if (i != 0) {
            EXPECT_EQ(0, failures) << "panel " << i;
            continue;
        }
        EXPECT_GT(failures, 0);
        const double span = 10.0 * (kCycles - 1);
        const int from = p.left + 1 + ColumnOf(100 * 10 / span), to = p.left + 1 + ColumnOf(109 * 10 / span);
        EXPECT_EQ(failures, Count(image, kFailure, from - 2, p.bottom + 1, to + 2, p.bottom + 16))
            << "the marks lie at the failures' time, " << from << " to " << to;
    }
}

TEST(Plot, ASpikeOfOneReadingAmongAHundredThousandIsSeen) {
    const std::string folder = NewFolder();
    constexpr int COUNT = 100000, SPIKE = 61803;
    LogWriter log(Dialect::Comma, {"emf"});
    for (int i = 0; i < COUNT; ++i) log.Row((kStartSeconds + i) * 1000LL, 1, {{i == SPIKE ? "100" : "10", 0}});
    WriteFile(folder + "night.csv", log.text);
    const Outcome run = Plot(folder + "night.csv");
    ASSERT_EQ(0, run.exitCode) << run.err;
    Image image;
    const std::string why = Render(PicturePath(folder), image);
    if (!why.empty()) GTEST_SKIP() << why;
    const std::vector<Panel> panels = Panels(image);
    ASSERT_EQ(1u, panels.size());
    const Panel& p = panels[0];
    // The flat line: the row with the most of the instrument's colour.
    int line = 0, most = 0;
    for (int y = p.top + 1; y < p.bottom; ++y) {
        const int n = Count(image, kColours[0], p.left + 1, y, p.right - 1, y);
        if (n > most) most = n, line = y;
    }
    EXPECT_GT(most, 900);
    // Far above it, the spike, and only there.
    const int high = line - (p.bottom - p.top) / 2;
    const int spike = p.left + 1 + ColumnOf(static_cast<double>(SPIKE) / (COUNT - 1));
    EXPECT_GT(Count(image, kColours[0], spike - 2, p.top + 1, spike + 2, high), 20);
    EXPECT_EQ(Count(image, kColours[0], p.left + 1, p.top + 1, p.right - 1, high),
              Count(image, kColours[0], spike - 2, p.top + 1, spike + 2, high));
}

// Readings each alone between failures: no line joins them, and each is still drawn.
TEST(Plot, AReadingAloneBetweenFailuresIsStillSeen) {
    const std::string folder = NewFolder();
    LogWriter log(Dialect::Comma, {"emf"});
    for (int i = 0; i <= 4; ++i)
        log.Row((kStartSeconds + 10 * i) * 1000LL, 1,
                {i % 2 == 0 ? std::make_pair(std::to_string(10 * i), 0) : std::make_pair(std::string(), 256)});
    WriteFile(folder + "night.csv", log.text);
    ASSERT_EQ(0, Plot(folder + "night.csv").exitCode);
    Image image;
    const std::string why = Render(PicturePath(folder), image);
    if (!why.empty()) GTEST_SKIP() << why;
    const std::vector<Panel> panels = Panels(image);
    ASSERT_EQ(1u, panels.size());
    const Panel& p = panels[0];
    int drawn = 0;
    for (const int column : {0, 500, 999}) {  // 0, 20 and 40 s of 40
        const int x = p.left + 1 + column;
        const int n = Count(image, kColours[0], x - 2, p.top + 1, x + 2, p.bottom - 1);
        EXPECT_GT(n, 0) << "the reading in column " << column;
        drawn += n;
    }
    EXPECT_EQ(drawn, Count(image, kColours[0], p.left + 1, p.top + 1, p.right - 1, p.bottom - 1))
        << "and nothing between";
}

TEST(Plot, ALogItCannotReadIsOneLineWithItsLineNumberAndNoPicture) {
    const std::string header = "time,address,emf,emf_result,px,px_result\r\n";
    const std::string row = IsoTime(kStartSeconds * 1000) + ",12,123.45,0,7.3,0\r\n";
    struct Case {
        const char* name;
        std::string log;  // nullptr-like "" with missing: no file at all
        bool missing;
        std::string why;  // after "trivelon: PATH", UTF-8
    };
    const Case cases[] = {
        {"a bad time on line 4", header + row + row + "2026-12-12 14:36:05,12,1,0,1,0\r\n", false,
         ", строка 4: время не в виде 2026-12-12T14:35:55.123+03:00: 2026-12-12 14:36:05"},
        {"a field short on line 3", header + row + IsoTime(kStartSeconds * 1000) + ",12,1,0,1\r\n" + row, false,
         ", строка 3: полей в строке: 5, а в заголовке: 6"},
        {"a value that is no number", header + row + IsoTime(kStartSeconds * 1000) + ",12,1,0,7;3,0\r\n", false,
         ", строка 3, столбец px: значение не число: 7;3"},
        {"a result out of range", header + row + IsoTime(kStartSeconds * 1000) + ",12,,300,1,0\r\n", false,
         ", строка 3, столбец emf_result: код результата не число от 0 до 259: 300"},
        {"a NUL inside a quoted code", header + row + IsoTime(kStartSeconds * 1000) + ",12,,\"256" + std::string(1, '\0') +
             "\",1,0\r\n", false, ", строка 3, столбец emf_result: нулевой байт (00h) в поле: такого программа не пишет"},
        {"another program's file", "Date,Temperature\r\n2026-12-12,25\r\n", false,
         ", строка 1: это не журнал trivelon: первая строка должна быть заголовком time,address,..."},
        {"an empty file", "", false, ", строка 1: файл пуст"},
        {"a header alone", header, false, ", строка 2: в журнале нет ни одной строки показаний"},
        {"no file", "", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = NewFolder();
        const std::string log = folder + "night.csv";
        if (!c.missing) WriteFile(log, c.log);
        const Outcome run = Plot(log);
        EXPECT_EQ(1, run.exitCode);
        EXPECT_EQ("", run.out);
        if (c.missing)
            EXPECT_EQ(Cp866("trivelon: не удаётся открыть журнал ") + log + ": " + std::strerror(ENOENT) + "\r\n",
                      run.err);
        else
            EXPECT_EQ("trivelon: " + log + Cp866(c.why) + "\r\n", run.err);
        const std::set<std::string> left = c.missing ? std::set<std::string>{} : std::set<std::string>{"night.csv"};
        EXPECT_EQ(left, FilesIn(folder)) << "no picture and no part of one";
    }
}

TEST(Plot, APictureFromBeforeStaysAsItWasWhenTheLogIsBad) {
    const std::string folder = NewFolder();
    WriteFile(folder + "night.csv", "time,address,emf,emf_result\r\n" + IsoTime(kStartSeconds * 1000) + ",1,x,0\r\n");
    WriteFile(folder + "night.svg", "yesterday's picture");
    EXPECT_EQ(1, Plot(folder + "night.csv").exitCode);
    EXPECT_EQ("yesterday's picture", ReadFile(folder + "night.svg"));
    EXPECT_EQ((std::set<std::string>{"night.csv", "night.svg"}), FilesIn(folder));
}

// A disk that fills up while the picture is written (here a file size limit): the old picture
// stays as it was and no part of the new one is left.
TEST(Plot, APictureThatCannotBeWrittenWholeLeavesTheOldOne) {
    const std::string folder = NewFolder();
    WriteFile(folder + "night.csv", TwoInstruments(Dialect::Comma));
    WriteFile(folder + "night.svg", "yesterday's picture");
    // 8 blocks of 512 bytes: the log is read whole, the picture stops at 4 KiB. The signal a
    // longer write raises is ignored, so the write fails with EFBIG as on a full disk.
    const Outcome run = Execute(
        {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" --plot \"$1\"", TRIVELON_PATH, folder + "night.csv"});
    EXPECT_EQ(1, run.exitCode);
    EXPECT_EQ("", run.out);
    EXPECT_EQ(
        Cp866("trivelon: не удаётся записать рисунок ") + PicturePath(folder) + ": " + std::strerror(EFBIG) + "\r\n",
        run.err);
    EXPECT_EQ("yesterday's picture", ReadFile(folder + "night.svg"));
    EXPECT_EQ((std::set<std::string>{"night.csv", "night.svg"}), FilesIn(folder));
}

TEST(Plot, AFolderIsNoLogAndADevicePathIsNeverOpened) {
    const std::string folder = NewFolder();
    for (const std::string& path : {folder, std::string("/dev/null")}) {
        const Outcome run = Plot(path);
        EXPECT_EQ(1, run.exitCode) << path;
        EXPECT_EQ(Cp866("trivelon: не удаётся открыть журнал ") + path + Cp866(": это не файл\r\n"), run.err);
    }
    EXPECT_TRUE(FilesIn(folder).empty());
}

TEST(Plot, ACutLastRowIsSaidAndLeftOut) {
    const std::string folder = NewFolder();
    LogWriter log(Dialect::Comma, {"emf"});
    for (int i = 0; i < 3; ++i) log.Row((kStartSeconds + 10 * i) * 1000LL, 1, {{"10", 0}});
    WriteFile(folder + "night.csv", log.text + IsoTime((kStartSeconds + 30) * 1000LL) + ",1,1");
    const Outcome run = Plot(folder + "night.csv");
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(PicturePath(folder) + "\r\n", run.out);
    EXPECT_EQ(
        "trivelon: " + folder + Cp866("night.csv, строка 5: строка оборвана (нет конца строки) и не показана\r\n"),
        run.err);
    EXPECT_NE(std::string::npos, ReadFile(PicturePath(folder)).find("строк: 3,"));
}

TEST(Plot, ThePicturesNameAndAnOldPictureReplaced) {
    const struct {
        const char* log;
        const char* picture;
    } cases[] = {
        {"night.csv", "night.svg"}, {"NIGHT.CSV", "NIGHT.svg"},   {"night.log", "night.log.svg"},
        {"night", "night.svg"},     {"ночь 1.csv", "ночь 1.svg"},
    };
    for (const auto& c : cases) {
        const std::string folder = NewFolder();
        WriteFile(folder + c.log, TwoInstruments(Dialect::Comma));
        WriteFile(folder + c.picture, "old");
        const Outcome run = Plot(folder + c.log);
        EXPECT_EQ(0, run.exitCode) << c.log;
        EXPECT_EQ(folder + Cp866(c.picture) + "\r\n", run.out);
        EXPECT_EQ(0u, ReadFile(folder + c.picture).find("<?xml")) << c.log;
        EXPECT_EQ((std::set<std::string>{c.log, c.picture}), FilesIn(folder)) << c.log;
    }
}

struct OffsetChange {
    const char* name;
    const char* firstUtc;  // "2026-03-28T21:00:00": rows every minute for 8 hours from here
    const char* changeUtc;
    int before, after;  // the offsets written before the change and from it on
};

const OffsetChange kOffsetChanges[] = {
    {"spring forward", "2026-03-28T21:00:00", "2026-03-29T01:00:00", 120, 180},
    {"fall back", "2026-10-24T20:00:00", "2026-10-25T01:00:00", 180, 120},
    {"east", "2026-12-11T22:00:00", "2026-12-12T02:00:00", 120, 480},
    {"west", "2026-12-12T00:00:00", "2026-12-12T04:00:00", 480, 120},
};

long long UtcMs(const char* text) {
    tm t{};
    EXPECT_NE(nullptr, strptime(text, "%Y-%m-%dT%H:%M:%S", &t)) << text;
    return static_cast<long long>(timegm(&t)) * 1000;
}

// Each label of the time axis is read back to its instant by the rows: HH:MM in the offset of
// the rows on both sides of the instant, at the pixel column of that instant. The ticks go on
// every hour across the change, and the change is marked with its new offset.
TEST(Plot, TheTimeAxisReadsTheLocalTimeInForceAcrossAnOffsetChange) {
    constexpr long long HOUR = 3600000, MINUTE = 60000;
    for (const OffsetChange& c : kOffsetChanges) {
        SCOPED_TRACE(c.name);
        const long long first = UtcMs(c.firstUtc), change = UtcMs(c.changeUtc), last = first + 8 * HOUR;
        std::vector<std::pair<long long, int>> rows;  // time and offset
        LogWriter log(Dialect::Comma, {"emf"});
        for (long long t = first; t <= last; t += MINUTE) {
            rows.push_back({t, t < change ? c.before : c.after});
            log.text += IsoTimeIn(t, rows.back().second) + ",1,10,0\r\n";
        }
        const std::string folder = NewFolder();
        WriteFile(folder + "night.csv", log.text);
        ASSERT_EQ(0, Plot(folder + "night.csv").exitCode);
        const std::string svg = ReadFile(PicturePath(folder));
        const int left = PlotLeft(svg);
        // The last moment is in the last of the 1000 columns.
        const auto column = [&](long long t) {
            return static_cast<int>(std::min(999LL, (t - first) * 1000 / (last - first)));
        };
        // The offset of the rows on both sides of a moment; 0 when they differ.
        const auto offsetAround = [&](long long t) {
            auto after = std::lower_bound(rows.begin(), rows.end(), std::make_pair(t, -100000));
            if (after == rows.end()) return 0;
            auto before = after->first == t ? after : after - 1;
            return before->second == after->second ? after->second : 0;
        };
        std::vector<long long> instants;
        for (const SvgText& t : TextsOf(svg)) {
            if (t.attributes.find("text-anchor=\"middle\"") == std::string::npos || t.text.size() != 5 ||
                t.text[2] != ':')
                continue;
            const long long clock = std::stoi(t.text.substr(0, 2)) * HOUR + std::stoi(t.text.substr(3)) * MINUTE;
            std::vector<long long> readings;  // the instants the label can stand for there
            for (const int offset : {c.before, c.after}) {
                for (long long day = (first + offset * MINUTE) / (24 * HOUR);
                     day <= (last + offset * MINUTE) / (24 * HOUR); ++day) {
                    const long long instant = day * 24 * HOUR + clock - offset * MINUTE;
                    if (instant >= first && instant <= last && left + column(instant) == t.x &&
                        offsetAround(instant) == offset &&
                        std::find(readings.begin(), readings.end(), instant) == readings.end())
                        readings.push_back(instant);
                }
            }
            EXPECT_EQ(1u, readings.size()) << t.text << " at x " << t.x;
            if (!readings.empty()) instants.push_back(readings[0]);
        }
        EXPECT_EQ(9u, instants.size()) << "a tick every hour, from the first row to the last";
        EXPECT_EQ(first, instants.empty() ? 0 : instants.front());
        for (size_t i = 1; i < instants.size(); ++i) EXPECT_EQ(HOUR, instants[i] - instants[i - 1]) << i;
        // The change: marked with its new offset beside it.
        std::vector<SvgText> marks;
        for (const SvgText& t : TextsOf(svg))
            if (t.text.compare(0, 3, "UTC") == 0 && t.text.size() == 9) marks.push_back(t);
        EXPECT_EQ(1u, marks.size());
        if (marks.empty()) continue;
        EXPECT_EQ(OffsetText(c.after), marks[0].text);
        EXPECT_GE(marks[0].x, left + column(change));
        EXPECT_LE(marks[0].x, left + column(change) + 8);
    }
}

// Every character of every legend lies inside the picture, however long its numbers: drawn on
// a canvas wider than the picture says, nothing is drawn beyond its width.
TEST(Plot, EveryLegendIsInsideThePicture) {
    struct Case {
        const char* name;
        std::vector<std::string> values;  // instrument 255's EMF, every 10 s
    };
    const Case cases[] = {
        {"four-digit EMF", {"-1234.57", "-1000.03", "-1116.61", "-1117.53"}},
        {"the ends of single precision", {"3.4028235e+38", "-3.4028235e+38", "-2.9876543e+38"}},
        {"all of them negative", {"-3.4028235e+38", "-1.2345678e+38", "-2.9876543e+38"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = NewFolder();
        LogWriter log(Dialect::Comma, {"emf"});
        for (int i = 0; i < 30; ++i)
            log.Row((kStartSeconds + 10 * i) * 1000LL, 255, {{c.values[i % c.values.size()], 0}});
        WriteFile(folder + "night.csv", log.text);
        ASSERT_EQ(0, Plot(folder + "night.csv").exitCode);
        std::string svg = ReadFile(PicturePath(folder));
        std::smatch size;
        ASSERT_TRUE(
            std::regex_search(svg, size, std::regex("width=\"(\\d+)\" height=\"(\\d+)\" viewBox=\"0 0 \\d+ \\d+\"")));
        const int width = std::stoi(size[1]);
        const std::string wider = "width=\"" + std::to_string(width + 600) + "\" height=\"" + size[2].str() +
                                  "\" viewBox=\"0 0 " + std::to_string(width + 600) + " " + size[2].str() + "\"";
        svg.replace(static_cast<size_t>(size.position(0)), static_cast<size_t>(size.length(0)), wider);
        WriteFile(folder + "wider.svg", svg);
        Image image;
        const std::string why = Render(folder + "wider.svg", image);
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_EQ(width + 600, image.width);
        int outside = 0, rightmost = 0;  // drawn pixels (any opacity) beyond the picture's width
        for (int y = 0; y < image.height; ++y)
            for (int x = width; x < image.width; ++x)
                if (image.rgba[(static_cast<size_t>(y) * image.width + x) * 4 + 3] != 0) {
                    ++outside;
                    rightmost = std::max(rightmost, x);
                }
        EXPECT_EQ(0, outside) << "drawn up to x " << rightmost << " in a picture " << width << " wide";
    }
}

// A log whose offset changes in the middle (spring forward) and whose legend is long.
std::string SpringForwardWithALongLegend() {
    const OffsetChange& c = kOffsetChanges[0];
    const long long first = UtcMs(c.firstUtc), change = UtcMs(c.changeUtc);
    LogWriter log(Dialect::Comma, {"emf"});
    for (int i = 0; i <= 480; ++i) {
        const long long t = first + i * 60000LL;
        log.text += IsoTimeIn(t, t < change ? c.before : c.after) + ",255," + (i % 2 ? "-1234.57" : "-1000.03") + ",0\r\n";
    }
    return log.text;
}

// The Windows build under Wine: the same pictures, a Cyrillic name opened by its UTF-16 name,
// the old picture replaced in one step (MoveFileExW).
TEST(PlotWindows, TheWindowsBuildDrawsTheSamePicture) {
    if (WindowsExe() == nullptr) GTEST_SKIP() << "no Windows build given (cmake -DTRIVELON_WINDOWS_EXE=...)";
    if (Execute({WINE_RUN_PATH, "--check"}).exitCode != 0) GTEST_SKIP() << "Wine cannot run here (needs root)";
    const std::string linux = NewFolder(), windows = NewFolder();
    for (const std::string& folder : {linux, windows}) {
        WriteFile(folder + "ночь.csv", TwoInstruments(Dialect::Semicolon));
        WriteFile(folder + "ночь.svg", "old");
        WriteFile(folder + "весна.csv", SpringForwardWithALongLegend());
    }
    for (const std::string name : {"ночь", "весна"}) {
        SCOPED_TRACE(name);
        const Outcome native = Plot(linux + name + ".csv");
        ASSERT_EQ(0, native.exitCode) << native.err;
        const Outcome run = Execute(ProgramCommand(true, {"--plot", "Z:" + windows + name + ".csv"}), Launch{});
        EXPECT_EQ(0, run.exitCode) << run.err;
        EXPECT_EQ("Z:" + windows + Cp866(name + ".svg") + "\r\n", run.out);
        EXPECT_EQ(ReadFile(linux + name + ".svg"), ReadFile(windows + name + ".svg"));
    }
    EXPECT_EQ((std::set<std::string>{"ночь.csv", "ночь.svg", "весна.csv", "весна.svg"}), FilesIn(windows));
}
