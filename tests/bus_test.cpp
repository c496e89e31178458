// A whole bus in one run: several instruments read and watched in order, each cycle's rows in
// one log, and the log for a spreadsheet set to a decimal comma.
#include "tests/watch_support.h"

namespace {

using namespace e2e;

// Fields of a decimal-comma CSV text (';' between fields; quotes as in RFC 4180).
std::vector<std::vector<std::string>> ParseSemicolonCsv(const std::string& text) {
    // Outside quotes ';' becomes ',' for ParseCsv, and a decimal comma is kept aside as 01h.
    std::string swapped;
    // Every quote toggles the state, so a doubled "" inside a quoted field toggles twice and
    // leaves the field still quoted.
    bool quoted = false;
    for (const char c : text) {
        if (c == '"') quoted = !quoted;
        // Example: `1;-3,5` becomes `1,-3` + 01h + `5`, so ParseCsv yields "1" and "-3" + 01h +
        // "5". Text inside quotes is left untouched.
        swapped += quoted ? c : c == ';' ? ',' : c == ',' ? '\x01' : c;
    }
    auto rows = ParseCsv(swapped);
    // Turns the kept-aside 01h bytes back into decimal commas in every parsed field.
    for (auto& row : rows)
        for (auto& field : row)
            for (char& c : field)
                if (c == '\x01') c = ',';
    return rows;
}

void WriteFileForTest(const std::string& path, const std::string& text) {
    // Binary mode writes "\r\n" exactly as given, with no newline translation.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

}  // namespace

TEST(Bus, SeveralInstrumentsAreReadInTheOrderGiven) {
    Launch launch;
    launch.programArgs = {"--address", "5,3"};
    // The simulator holds instruments 3 and 5, but the program asks for "5,3". Output and requests
    // must follow the command line's order, with each instrument's (0,0) request before its row
    // requests.
    const Outcome run = WithSimulator(Options({"--address", "3", "--address", "5"}), false, launch);
    EXPECT_EQ(InstrumentLine(5) + Rows(5) + InstrumentLine(3) + Rows(3), run.out);
    EXPECT_EQ(0, run.exitCode);
    EXPECT_EQ(Logged(Join(Join({Request(5, 0, 0)}, RowRequests(5)), Join({Request(3, 0, 0)}, RowRequests(3)))),
              run.requests);
}

TEST(Bus, AWatchOfSeveralLogsARowPerInstrumentPerCycleAndASilentOneGoesOnFailing) {
    Launch launch;
    // Addresses 2-4 expand to 2, 3 and 4, but the simulator serves only 2 and 4, so 3 stays silent
    // for all three cycles.
    launch.programArgs = {"-a", "2-4", "--watch", "0", "--count", "3", "--csv", "-"};
    const Outcome run = WithSimulator(Options({"--address", "2", "--address", "4"}), false, launch);
    EXPECT_EQ(1, run.exitCode) << "the instrument at 3 never answered";
    const auto rows = ParseCsv(run.out);
    // One header row plus 3 cycles times 3 addresses gives 10 rows.
    ASSERT_EQ(1u + 3 * 3, rows.size()) << run.out;
    EXPECT_EQ("address", rows[0][1]);
    for (int cycle = 0; cycle < 3; ++cycle) {
        const auto& first = rows[1 + 3 * cycle];
        for (int k = 0; k < 3; ++k) {
            const auto& row = rows[1 + 3 * cycle + k];
            ASSERT_EQ(8u, row.size());
            EXPECT_EQ(std::to_string(2 + k), row[1]) << "in the order given";
            EXPECT_EQ(first[0], row[0]) << "every row of a cycle has the cycle's time";
            // Columns 3, 5 and 7 are the _result columns, as in the header later in this file. The
            // silent instrument's rows carry 256 there; the answering instruments' rows carry 0.
            const std::string result = k == 1 ? "256" : "0";
            for (const size_t column : {3u, 5u, 7u}) EXPECT_EQ(result, row[column]) << "address " << 2 + k;
        }
    }
    // The list heading must be the very first thing on standard error, in CP866.
    EXPECT_EQ(0u, run.err.find(Cp866("Приборы номер 2, 3, 4 в последовательном порту 1 \r\n\n"))) << run.err;
    EXPECT_NE(std::string::npos, run.err.find(Cp866("  адрес 3  ЭДС Ошибка 256"))) << run.err;
}

TEST(Bus, AllIsEveryInstrumentAScanFinds) {
    Launch launch;
    // The scan's quick pass: the simulator's replies, unpaced, come within it; one that came
    // late on a busy machine would be asked again, and the output the same.
    launch.programArgs = {"--address", "all", "--read", "10,30"};
    // The scan must find exactly the two simulated addresses, 7 and 250.
    const Outcome run = WithSimulator(Options({"--address", "7", "--address", "250"}), false, launch);
    EXPECT_EQ(0, run.exitCode);
    // The scan prints the found count before any reading. Everything after this line is compared
    // as the reads.
    const std::string scanEnd = Cp866("\r\nНайдено приборов: ") + "2\r\n";
    const size_t readsFrom = run.out.find(scanEnd);
    ASSERT_NE(std::string::npos, readsFrom) << "the scan's output first:\n" << run.out;
    EXPECT_EQ(0u, run.out.find(Cp866("Опрос всех адресов в последовательном порту ") + "1: \r\n"));
    const std::string px = Cp866("Параметр (Z=10h, R=30h):\r\n");
    const std::string reads = run.out.substr(readsFrom + scanEnd.size());
    EXPECT_EQ(InstrumentLine(7) + kNameCaption + Frames(Request(7, 0, 0), Reply(7, 0x10, 0, 0, kName)) +
                  TextData("pH-150") + px + Frames(Request(7, 0x10, 0x30), Reply(7, 0x10, 0x10, 0x30, kPx)) +
                  FloatData("7.3000002") + InstrumentLine(250) + kNameCaption +
                  Frames(Request(250, 0, 0), Reply(250, 0x10, 0, 0, kName)) + TextData("pH-150") + px +
                  Frames(Request(250, 0x10, 0x30), Reply(250, 0x10, 0x10, 0x30, kPx)) + FloatData("7.3000002"),
              reads);

    // The same launch is reused with a 20 ms timeout, against a simulator with no instrument.
    launch.programArgs = {"--address", "all", "--watch", "0", "--count", "1", "--timeout", "20"};
    const Outcome none = WithSimulator({"--no-instrument"}, false, launch);
    EXPECT_EQ(1, none.exitCode) << "a scan that finds nothing";
}

TEST(Bus, TheDecimalCommaLogIsWhatASpreadsheetSetToItReads) {
    const std::string csv = UniqueTempPath("log") + ".csv";
    Launch launch;
    launch.programArgs = {"-a", "1,2", "--read", "0,0", "--read", "10,10", "--read", "10,30", "--watch", "0",
                          "--count", "2", "--csv-excel", csv};
    const Outcome run =
        WithSimulator(Options({"--address", "1", "--address", "2", "--name", "a;b", "--emf", "-3.5"}), false, launch);
    EXPECT_EQ(0, run.exitCode) << run.err;
    const std::string text = ReadFile(csv);
    // The UTF-8 byte order mark EF BB BF comes first, then the semicolon-separated header ending
    // in CRLF.
    EXPECT_EQ(0u, text.find("\xEF\xBB\xBFtime;address;z00r00;z00r00_result;z10r10;z10r10_result;z10r30;z10r30_result\r\n"))
        << "a byte order mark, then the header with semicolons";
    // substr(3) skips the three bytes of the byte order mark before parsing.
    const auto rows = ParseSemicolonCsv(text.substr(3));
    ASSERT_EQ(5u, rows.size()) << text;
    for (size_t k = 1; k < rows.size(); ++k)
        EXPECT_EQ((std::vector<std::string>{rows[k][0], k % 2 == 1 ? "1" : "2", "a;b", "0", "-3,5", "0", "7,3", "0"}),
                  rows[k]);
    EXPECT_NE(std::string::npos, text.find(";\"a;b\";")) << "a text with the separator is quoted";

    // Appended to in its own dialect; the other dialect's file is another file.
    EXPECT_EQ(0, WithSimulator(Options({"--address", "1", "--address", "2"}), false, launch).exitCode);
    // The second run of two cycles appends 4 rows with no new header: 5 + 4 = 9.
    EXPECT_EQ(9u, ParseSemicolonCsv(ReadFile(csv).substr(3)).size());
    launch.programArgs = {"-a", "1,2", "--read", "0,0", "--read", "10,10", "--read", "10,30", "--watch", "0",
                          "--count", "1", "--csv", csv};
    // The file's text before the refused run, used to show that the refusal leaves the file
    // unchanged.
    const std::string before = ReadFile(csv);
    const Outcome other = WithSimulator(Options({"--address", "1"}), false, launch);
    const std::string otherDialect =
        Cp866("trivelon: файл CSV записан в другом виде: --csv и --csv-excel пишут разные файлы: ") + csv +
        Cp866(". Справка: trivelon --help\r\n");
    // A log in the other dialect is a usage error, exit status 2.
    EXPECT_EQ(2, other.exitCode);
    EXPECT_EQ(otherDialect, other.err);
    EXPECT_EQ(before, ReadFile(csv));
    std::remove(csv.c_str());

    // A comma-separated header is what a --csv log starts with, so --csv-excel must refuse to
    // append to it.
    WriteFileForTest(csv, "time,address,emf,emf_result,px,px_result,temperature,temperature_result\r\n");
    launch.programArgs = {"-a", "1", "--watch", "0", "--count", "1", "--csv-excel", csv};
    const Outcome rfc = WithSimulator(Options({"--address", "1"}), false, launch);
    EXPECT_EQ(2, rfc.exitCode) << "an RFC 4180 log is another file";
    EXPECT_EQ(otherDialect, rfc.err);
    std::remove(csv.c_str());
}
