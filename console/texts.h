// Every fixed Russian text of the program, held as Windows-1251 bytes.
// "\u00A0" is the no-break space (A0h), which the console shows as a space.
#pragma once

#include "console/win1251.h"

// Each text is built by ToWin1251 at compile time, and its array keeps the size of the UTF-8
// literal, not the size of the text. Here there are 23 Cyrillic letters (2 bytes each) and 3
// spaces, so the literal is 49 bytes plus NUL (N=50). The output is 26 bytes and a NUL at
// bytes[26], with bytes[27..49] left zero. So read the length through c_str up to the NUL, never
// through sizeof.
inline constexpr auto TEXT_TITLE = ToWin1251("Связь с приборами ТРИВЕЛОН");
// The trailing space keeps whatever is written next on the same line, one space apart.
inline constexpr auto TEXT_SEARCH = ToWin1251("Поиск прибора в последовательном порту ");
// Ends with " \r\n", so the next output starts on a fresh console line.
inline constexpr auto TEXT_NOT_FOUND = ToWin1251("прибор не обнаружен \r\n");
// The leading "\r\n" ends the line the search text left open before the found-instrument text
// appears.
inline constexpr auto TEXT_FOUND = ToWin1251("\r\nОбнаружен прибор номер ");
// No line end here, so the console cursor stays after the final space while the program waits for
// a key.
inline constexpr auto TEXT_KEY_PROMPT = ToWin1251("Нажмите любую клавишу для выхода из программы ");

// Each caption ends with "\r\n", so the value or error for it starts on its own line below.
inline constexpr auto CAPTION_NAME = ToWin1251("Наименование прибора (Z=0, R=0):\r\n");
// Z and R are written in the h-suffix hexadecimal form used throughout these captions.
inline constexpr auto CAPTION_EMF = ToWin1251("ЭДС первого канала (Z=10h, R=10h):\r\n");
inline constexpr auto CAPTION_PX = ToWin1251("pX/pH первого канала (Z=10h, R=30h):\r\n");
// A leading 0 appears where the first hex digit is a letter (0A0h), while 10h needs none.
inline constexpr auto CAPTION_TEMPERATURE = ToWin1251("Температура (Z=0A0h, R=20h):\r\n");

// Lab work from the command line.
inline constexpr auto CAPTION_PARAMETER = ToWin1251("Параметр (Z=");  // then "0A0h, R=20h):\r\n"
// Short labels carry no colon or line end. "ЭДС" is 3 letters, 6 UTF-8 bytes plus NUL (N=7), and
// becomes 3 bytes plus NUL with bytes[4..6] left zero.
inline constexpr auto LABEL_EMF = ToWin1251("ЭДС");
// Only ASCII besides nothing else, so Win1251Byte returns every byte unchanged and the output
// matches the literal byte for byte.
inline constexpr auto LABEL_PX = ToWin1251("pX/pH");
inline constexpr auto LABEL_TEMPERATURE = ToWin1251("Температура");
// The trailing space lets the port follow on the same line.
inline constexpr auto TEXT_SCAN = ToWin1251("Опрос всех адресов в последовательном порту ");
// The leading "\r\n" closes the scan line first, and the trailing space separates the count that
// follows.
inline constexpr auto TEXT_FOUND_COUNT = ToWin1251("\r\nНайдено приборов: ");
// --verbose with the scan: which addresses were asked again with the whole window, and why.
inline constexpr auto SCAN_AGAIN = ToWin1251("\r\nПовторный опрос с полным окном ответа: ");
// Each reason text starts with " - ", so it reads as a tail after an address already on the line.
inline constexpr auto SCAN_AGAIN_ANSWERED_LATE = ToWin1251(" - ответ пришёл после короткого окна");
// This reason alone ends with a space, leaving room for more text after it on the same line.
inline constexpr auto SCAN_AGAIN_DURING_LATE_REPLY = ToWin1251(" - запрос ушёл во время позднего ответа прибора ");
// Like the other reasons, it has no line end, so several reasons can stand in one line.
inline constexpr auto SCAN_AGAIN_UNNAMED_BYTES = ToWin1251(" - поздние байты без адреса");
// Each reason ends at its last word, without "\r\n", so the line is closed by whatever follows.
inline constexpr auto SCAN_AGAIN_LINE_UNWATCHED = ToWin1251(" - порт не отвечал, поздний ответ мог пропасть");
// Ends with a space, so the instrument number can be joined to it directly.
inline constexpr auto TEXT_INSTRUMENT = ToWin1251("Прибор номер ");
// Spaces at both ends let it sit between an instrument number and a port.
inline constexpr auto TEXT_AT_PORT = ToWin1251(" в последовательном порту ");
// The plural form, for a line naming more than one instrument.
inline constexpr auto TEXT_INSTRUMENTS = ToWin1251("Приборы номер ");
// Trailing space, so an address number follows directly.
inline constexpr auto TEXT_ADDRESS_LABEL = ToWin1251("адрес ");

// Ends in ": " so the decoded float follows on the same line.
inline constexpr auto TEXT_DATA_FLOAT = ToWin1251("Данные (float): ");
// Same shape as the float text, for a reply shown as an ASCII string.
inline constexpr auto TEXT_DATA_TEXT = ToWin1251("Данные (строка ASCII): ");
// Trailing space, so an error number or code can follow before one of the MESSAGE_ tails.
inline constexpr auto TEXT_ERROR = ToWin1251("Ошибка ");

// MESSAGE_ texts open with " - ", matching the reason tails above, so they continue a line already
// started.
inline constexpr auto MESSAGE_BAD_FORMAT = ToWin1251(" - неверный формат данных");
// Adjacent literals join into one array before ToWin1251 sees it. The embedded "\r\n" breaks the
// message over two console lines, and no line end closes it.
inline constexpr auto MESSAGE_BAD_PARAMETER = ToWin1251(
    " - ошибка в параметрах. Описание параметра Z,R в приборе отсутствует \r\n"
    "или операция над параметром не поддерживается.");
// The double space after the first sentence is kept byte for byte, because ToWin1251 changes no
// ASCII.
inline constexpr auto MESSAGE_NOT_READY =
    ToWin1251(" - данные не готовы.  Например, при запросе pX/pH прибор не градуирован.");
// The inner "\r\n" puts the self-diagnosis note on its own line.
inline constexpr auto MESSAGE_FAULT =
    ToWin1251(" - прибор не исправен.\r\nВыдается при срабатывании системы самодиагностики.");
// The shortest tail, with no line end, like the other MESSAGE_ texts.
inline constexpr auto MESSAGE_NO_REPLY = ToWin1251(" - нет связи");
// The last character is U+00A0. Win1251Byte maps it to the single byte A0h, so it stays one byte
// wide in the output.
inline constexpr auto MESSAGE_BAD_FRAME = ToWin1251(" - ошибка пакета\u00A0");
// Also ends in the no-break space, so anything written next sits one column apart.
inline constexpr auto MESSAGE_PORT_ERROR = ToWin1251(" - ошибка COM порта\u00A0");

// The command line: help, usage errors and the port list.
inline constexpr auto TEXT_HELP = ToWin1251(
    "Использование: trivelon [параметры]\r\n"
    "\r\n"
    "Без параметров программа ищет прибор в последовательном порту 1, опрашивая адреса\r\n"
    "0-255, показывает его наименование, ЭДС, pX/pH и температуру и ждёт нажатия клавиши.\r\n"
    "С параметрами она делает то же без ожидания клавиши или то, что задано параметрами.\r\n"
    "\r\n"
    "Параметры:\r\n"
    "  -p, --port ПОРТ     порт, к которому подключён прибор (по умолчанию 1)\r\n"
    "  -a, --address N     прибор с адресом N (0-255), без поиска; или несколько: список и\r\n"
    "                      диапазоны (3,5,12 или 10-14) или all - все, что найдёт опрос;\r\n"
    "                      по строке на прибор в каждом цикле, в CSV - по строке на прибор\r\n"
    "  --scan              опросить все адреса 0-255 и показать каждый ответивший прибор:\r\n"
    "                      сначала быстро (первый байт ответа - за 21 мс), затем с полным\r\n"
    "                      окном те адреса, чей ответ мог потеряться (пришёл поздно или\r\n"
    "                      столкнулся с чужим); около 6 с на 9600 бод\r\n"
    "  -r, --read Z,R      читать параметр Z,R (шестнадцатеричные байты, например A0,20)\r\n"
    "                      вместо ЭДС, pX/pH и температуры; можно указать несколько раз\r\n"
    "  -w, --watch СЕКУНДЫ повторять чтение каждые СЕКУНДЫ (0 - так часто, как позволяет\r\n"
    "                      линия) до нажатия клавиши, Ctrl+C или сигнала завершения;\r\n"
    "                      если порта нет, следующий цикл не раньше чем через секунду.\r\n"
    "                      В терминале - таблица, обновляемая на месте: строка на прибор\r\n"
    "                      (значения, тренд, мин и макс, давность, сбои, последняя ошибка)\r\n"
    "                      и строка состояния; в конце таблица остаётся на экране\r\n"
    "  -n, --count N       с --watch: закончить после N циклов\r\n"
    "  --lines             с --watch: и в терминале по строке на прибор в каждом цикле,\r\n"
    "                      как в канал или файл, вместо таблицы\r\n"
    "  --csv ФАЙЛ          записывать значения в ФАЙЛ CSV (UTF-8, дописывается; - : стандартный\r\n"
    "                      вывод, тогда остальной текст идёт в стандартный поток ошибок).\r\n"
    "                      В файле только целые строки: оборванная последняя строка\r\n"
    "                      удаляется, а записанное другими программами остаётся; файл\r\n"
    "                      с другими столбцами или в другом виде не трогается (код 2);\r\n"
    "                      строка, которую не удалось записать (диск заполнен), не остаётся\r\n"
    "                      в файле, запись повторяется каждый цикл, в конце сообщается,\r\n"
    "                      сколько строк не записано (код 1)\r\n"
    "  --csv-excel ФАЙЛ    то же для Excel с десятичной запятой: разделитель ';', числа\r\n"
    "                      вида 7,3, UTF-8 с меткой порядка байтов; открывается двойным щелчком\r\n"
    "  --jsonl ФАЙЛ        записывать значения в ФАЙЛ JSON Lines: объект JSON на прибор\r\n"
    "                      в каждом цикле, поля как столбцы CSV и port; неудачное значение -\r\n"
    "                      null, NaN и бесконечность - строки \"NaN\", \"Infinity\",\r\n"
    "                      \"-Infinity\"; с --scan - объект на каждый найденный прибор\r\n"
    "                      (address, name, result)\r\n"
    "  --influx ФАЙЛ       записывать значения в ФАЙЛ в протоколе InfluxDB (line protocol):\r\n"
    "                      измерение trivelon, теги address и port, время в наносекундах.\r\n"
    "                      Для --jsonl и --influx - те же правила, что для CSV (только\r\n"
    "                      целые строки, - : стандартный вывод); строки каждого цикла\r\n"
    "                      записываются сразу, а не при выходе. --csv, --jsonl и --influx\r\n"
    "                      можно задавать вместе, каждый в свой файл\r\n"
    "  --serve [УЗЕЛ:]ПОРТ с --watch: страница наблюдения в браузере, JSON (/api/latest,\r\n"
    "                      /api/readings?since=N) и метрики Prometheus (/metrics) по HTTP;\r\n"
    "                      УЗЕЛ по умолчанию 127.0.0.1 (только этот компьютер), 0.0.0.0 или\r\n"
    "                      [::] - для сети лаборатории (пароля нет); ПОРТ 0 - любой свободный.\r\n"
    "                      Страница отвечает только на свои имена: адрес, localhost, имя\r\n"
    "                      компьютера, его адреса в сети, --serve-name (иначе код 421);\r\n"
    "                      с одного адреса - до 8 соединений сразу\r\n"
    "  --serve-name ИМЯ    с --serve: ещё одно имя страницы - имя компьютера в сети\r\n"
    "                      лаборатории, по которому её открывают (например lab-pc или\r\n"
    "                      lab-pc.example.org); можно указать до 8 раз\r\n"
    "  -v, --verbose       с --watch: показывать пакеты каждого цикла; с --scan или\r\n"
    "                      --address all: одной строкой - какие адреса опрошены снова и почему\r\n"
    "  -t, --timeout МС    ждать каждый ответ МС миллисекунд (10-60000) вместо 200 мс\r\n"
    "                      (по сети - 200 мс и время передачи туда и обратно): меньше -\r\n"
    "                      быстрее, больше - для медленной связи; опрос всех адресов\r\n"
    "                      тогда ждёт каждый адрес МС, без быстрого прохода\r\n"
    "  --plot ФАЙЛ         нарисовать журнал ФАЙЛ (CSV этой программы) в файл SVG рядом с\r\n"
    "                      ним (ФАЙЛ.csv -> ФАЙЛ.svg): панель на каждую величину, линия на\r\n"
    "                      каждый прибор, ошибки чтения красным под панелью; путь рисунка\r\n"
    "                      выводится. Только без других параметров\r\n"
    "  --list-ports        список последовательных портов этого компьютера\r\n"
    "  -h, --help          эта справка\r\n"
    "  -V, --version       версия программы\r\n"
    "\r\n"
    "ПОРТ:\r\n"
    "  N                   номер порта от 1 до 256: в Windows \\\\.\\COMN, в Linux путь из\r\n"
    "                      переменной TRIVELON_COMN, а без неё /dev/ttyS(N-1)\r\n"
    "  COMN, \\\\.\\COMN      то же, что N (буквы любые: com7, COM7)\r\n"
    "  ПУТЬ                устройство Linux, например /dev/ttyUSB0 или /dev/serial/by-id/...\r\n"
    "  tcp://УЗЕЛ:ПОРТ     преобразователь интерфейсов (сервер последовательного порта) в сети,\r\n"
    "                      например tcp://192.168.1.50:4001 или tcp://[::1]:4001\r\n"
    "  rfc2217://УЗЕЛ:ПОРТ такой сервер в режиме RFC 2217 (Telnet): программа сама задаёт ему\r\n"
    "                      9600 бод, 8N1, без управления потоком\r\n"
    "\r\n"
    "Переменная TRIVELON_COMN (Linux): путь к устройству порта N или сетевой адрес, например\r\n"
    "TRIVELON_COM1=/dev/ttyUSB0. Порт, выбранный по умолчанию, не открывается, если это\r\n"
    "системная консоль; чтобы всё же работать с ним, укажите его путь.\r\n"
    "\r\n"
    "Примеры:\r\n"
    "  trivelon --port COM7 --address 12\r\n"
    "  trivelon --port /dev/ttyUSB0 --scan\r\n"
    "  trivelon -a 12 --read 20,01\r\n"
    "  trivelon -a 12 --watch 10 --csv ph.csv\r\n"
    "  trivelon -p COM7 -a 3,5,12 --watch 30 --csv-excel night.csv\r\n"
    "  trivelon -p /dev/ttyUSB0 -a 1,2,3 --watch 10 --jsonl - | jq .px\r\n"
    "  trivelon -p COM7 -a all --watch 10 --serve 0.0.0.0:8080 --serve-name lab-pc\r\n"
    "  trivelon --plot night.csv\r\n"
    "\r\n"
    "Код завершения: 0 - всё запрошенное выполнено, 1 - что-то не удалось (прибор не найден,\r\n"
    "значение не прочитано, строка журнала не записана, журнал не прочитан,\r\n"
    "страница наблюдения перестала открываться),\r\n"
    "2 - ошибка в параметрах. Без параметров всегда 0.\r\n");
// Ends with ": ", so a USAGE_ text follows directly on the same line.
inline constexpr auto TEXT_USAGE_PREFIX = ToWin1251("trivelon: ");
// Starts with ". " and ends with "\r\n". USAGE_ texts carry neither, so each fits between
// TEXT_USAGE_PREFIX and this hint.
inline constexpr auto TEXT_USAGE_HINT = ToWin1251(". Справка: trivelon --help\r\n");
// USAGE_ texts are lower-case fragments without final punctuation, because the prefix and hint
// supply it.
inline constexpr auto USAGE_UNKNOWN_OPTION = ToWin1251("неизвестный параметр");
inline constexpr auto USAGE_MISSING_VALUE = ToWin1251("не указано значение параметра");
inline constexpr auto USAGE_UNEXPECTED_VALUE = ToWin1251("параметр не принимает значения");
// Repetition gets its own text, separate from a wrong value.
inline constexpr auto USAGE_REPEATED = ToWin1251("параметр указан дважды");
inline constexpr auto USAGE_EXTRA_ARGUMENT = ToWin1251("лишний аргумент");
inline constexpr auto USAGE_NOT_TOGETHER = ToWin1251("параметры не сочетаются");
// Describes the three forms of --address: a single number 0 to 255, a list with ranges, or the
// word all.
inline constexpr auto USAGE_ADDRESS = ToWin1251(
    "адрес прибора задаётся числом от 0 до 255, списком и диапазонами (3,5,12 или 10-14) или словом all");
// Separate from the range error, for a list that names one address twice, as in 3,3 or 3,2-4.
inline constexpr auto USAGE_ADDRESS_TWICE = ToWin1251("адрес указан в списке дважды");
// Two hexadecimal bytes separated by a comma, as in the help text's A0,20.
inline constexpr auto USAGE_READ = ToWin1251("параметр задаётся как Z,R: два шестнадцатеричных байта, например A0,20");
// Its count is fixed in the text, so a different limit in the parser would need this text changed
// too.
inline constexpr auto USAGE_READ_TOO_MANY = ToWin1251("не больше 32 параметров --read");
// 86400 seconds is 24 hours. The example 0.5 shows that fractions of a second are accepted as
// written.
inline constexpr auto USAGE_WATCH = ToWin1251("интервал задаётся в секундах, от 0 до 86400, например 10 или 0.5");
// The upper bound as written is the largest value of a signed 64-bit integer.
inline constexpr auto USAGE_COUNT = ToWin1251("число циклов задаётся целым числом от 1 до 9223372036854775807");
// --count and --lines each have their own "only with --watch" text, so each message names the
// option that was wrong.
inline constexpr auto USAGE_COUNT_WITHOUT_WATCH = ToWin1251("число циклов задаётся только вместе с --watch");
inline constexpr auto USAGE_LINES_WITHOUT_WATCH = ToWin1251("построчный вывод задаётся только вместе с --watch");
inline constexpr auto USAGE_CSV = ToWin1251("не указан файл CSV");
inline constexpr auto USAGE_CSV_OPEN = ToWin1251("не удаётся открыть файл CSV для записи");
// A file whose header does not match the columns asked for is left untouched, with exit code 2 per
// the help text.
inline constexpr auto USAGE_CSV_COLUMNS = ToWin1251("столбцы файла CSV не совпадают с заданными параметрами");
// The CSV dialect texts distinguish a whole-file mismatch from the narrower BOM and separator
// cases that follow.
inline constexpr auto USAGE_CSV_OTHER_DIALECT =
    ToWin1251("файл CSV записан в другом виде: --csv и --csv-excel пишут разные файлы");
// The byte order mark tells the two dialects apart at the start of the file: --csv writes none,
// --csv-excel writes one.
inline constexpr auto USAGE_CSV_MARK = ToWin1251(
    "файл CSV отличается меткой порядка байтов (BOM) в начале: --csv пишет файл без неё, --csv-excel - с ней");
// The second test between dialects: ',' for --csv, ';' for --csv-excel.
inline constexpr auto USAGE_CSV_SEPARATOR =
    ToWin1251("файл CSV отличается разделителем полей: --csv пишет ',', --csv-excel - ';'");
// The "already being written" texts exist for each of the three logs (CSV, JSON Lines, InfluxDB).
inline constexpr auto USAGE_CSV_IN_USE = ToWin1251("файл CSV уже записывает другая программа");
inline constexpr auto USAGE_JSONL = ToWin1251("не указан файл JSON Lines");
inline constexpr auto USAGE_JSONL_OPEN = ToWin1251("не удаётся открыть файл JSON Lines для записи");
inline constexpr auto USAGE_JSONL_IN_USE = ToWin1251("файл JSON Lines уже записывает другая программа");
inline constexpr auto USAGE_INFLUX = ToWin1251("не указан файл протокола InfluxDB");
inline constexpr auto USAGE_INFLUX_OPEN = ToWin1251("не удаётся открыть файл протокола InfluxDB для записи");
inline constexpr auto USAGE_INFLUX_IN_USE = ToWin1251("файл протокола InfluxDB уже записывает другая программа");
// The port name becomes an InfluxDB tag, so a backslash or control character in it is refused as a
// usage error.
inline constexpr auto USAGE_INFLUX_PORT = ToWin1251(
    "имя порта не может быть тегом протокола InfluxDB: в нём обратная косая черта или управляющий символ");
// Only one log may take standard output, since two logs writing to "-" would mix their lines.
inline constexpr auto USAGE_ONE_STANDARD_OUTPUT =
    ToWin1251("в стандартный вывод (-) можно направить только один журнал");
inline constexpr auto USAGE_SAME_FILE = ToWin1251("один и тот же файл задан для двух журналов");
// A repeated --read is refused because JSON Lines and InfluxDB name each field by its parameter,
// so the same name would appear twice.
inline constexpr auto USAGE_READ_TWICE =
    ToWin1251("параметр --read указан дважды, а в JSON Lines и в протоколе InfluxDB у каждого поля своё имя");
inline constexpr auto USAGE_PLOT = ToWin1251("не указан файл журнала");
// --verbose is accepted with any of three modes, matching the help text's -v entry.
inline constexpr auto USAGE_VERBOSE_WITHOUT_WATCH = ToWin1251("подробный вывод задаётся только вместе с --watch, --scan или --address all");

// The logs on standard error: "trivelon: <text> <path><text>", each log naming itself.
inline constexpr auto TEXT_LOG_WILL_RETRY = ToWin1251("; запись будет повторяться каждый цикл");
// Starts with a space, since per the form above it follows a log path directly.
inline constexpr auto TEXT_LOG_LINE_ENDED =
    ToWin1251(" последняя строка была записана без конца строки; он дописан, строка сохранена");
// Ends with "байт: ", so the number of removed bytes follows.
inline constexpr auto TEXT_LOG_CUT_LINE = ToWin1251(" была оборвана последняя строка; она удалена, байт: ");
// Also opens with a space after the path. Lines already in the file are kept, and new lines go at
// the end.
inline constexpr auto TEXT_LOG_OTHER_WRITER =
    ToWin1251(" пишет и другая программа: написанное ею остаётся как есть, новые строки дописываются в конец");
// The CSV, JSON Lines and InfluxDB texts form three parallel sets with the same roles, so a change
// to one role usually needs all three.
inline constexpr auto TEXT_CSV_WRITE_FAILED = ToWin1251("не удаётся записать строку в файл CSV ");
// Ends with ": ", so a count or path can follow.
inline constexpr auto TEXT_CSV_RESUMED = ToWin1251("запись в файл CSV возобновлена: ");
// Ends with a space, so a path follows. The help text says unwritten rows give exit code 1.
inline constexpr auto TEXT_CSV_ROWS_LOST = ToWin1251("строк, не записанных в файл CSV ");
inline constexpr auto TEXT_CSV_IN_FILE = ToWin1251("в файле CSV ");
inline constexpr auto TEXT_CSV_INTO_FILE = ToWin1251("в файл CSV ");
// Unlike the "output closed" texts, this one has no line end, so a path follows it.
inline constexpr auto TEXT_CSV_CLOSE_FAILED = ToWin1251("не удаётся завершить запись файла CSV ");
// This one alone in the CSV set ends with "\r\n". It is a complete line when the reader of the
// output has gone.
inline constexpr auto TEXT_CSV_OUTPUT_CLOSED = ToWin1251("CSV больше некому читать, запись прекращена\r\n");
// JSON Lines counterpart of the CSV write-failure text, with the same trailing space before a
// path.
inline constexpr auto TEXT_JSONL_WRITE_FAILED = ToWin1251("не удаётся записать строку в файл JSON Lines ");
inline constexpr auto TEXT_JSONL_RESUMED = ToWin1251("запись в файл JSON Lines возобновлена: ");
inline constexpr auto TEXT_JSONL_LINES_LOST = ToWin1251("строк, не записанных в файл JSON Lines ");
inline constexpr auto TEXT_JSONL_IN_FILE = ToWin1251("в файле JSON Lines ");
inline constexpr auto TEXT_JSONL_INTO_FILE = ToWin1251("в файл JSON Lines ");
// Trailing space, so a path follows.
inline constexpr auto TEXT_JSONL_CLOSE_FAILED = ToWin1251("не удаётся завершить запись файла JSON Lines ");
// Complete line, like its CSV counterpart.
inline constexpr auto TEXT_JSONL_OUTPUT_CLOSED = ToWin1251("JSON Lines больше некому читать, запись прекращена\r\n");
// InfluxDB set, the same roles and spacing as the CSV and JSON Lines sets above.
inline constexpr auto TEXT_INFLUX_WRITE_FAILED = ToWin1251("не удаётся записать строку в файл протокола InfluxDB ");
inline constexpr auto TEXT_INFLUX_RESUMED = ToWin1251("запись в файл протокола InfluxDB возобновлена: ");
inline constexpr auto TEXT_INFLUX_LINES_LOST = ToWin1251("строк, не записанных в файл протокола InfluxDB ");
inline constexpr auto TEXT_INFLUX_IN_FILE = ToWin1251("в файле протокола InfluxDB ");
inline constexpr auto TEXT_INFLUX_INTO_FILE = ToWin1251("в файл протокола InfluxDB ");
// Trailing space, so a path follows.
inline constexpr auto TEXT_INFLUX_CLOSE_FAILED = ToWin1251("не удаётся завершить запись файла протокола InfluxDB ");
inline constexpr auto TEXT_INFLUX_OUTPUT_CLOSED =
    ToWin1251("строки протокола InfluxDB больше некому читать, запись прекращена\r\n");
// A device server's notes in --verbose, each once.
inline constexpr auto TEXT_LINE_SETTINGS_OTHER = ToWin1251(
    "Сервер порта не принимает настройку линии (RFC 2217): она работает так, как настроена на сервере\r\n");
// These RFC 2217 notes each end with "\r\n", so each stands as a whole line in --verbose output.
inline constexpr auto TEXT_COM_PORT_REFUSED = ToWin1251(
    "Сервер порта отказался от COM-PORT-OPTION (RFC 2217): линия работает так, как настроена на сервере\r\n");
// RFC 856 is the Telnet binary transmission option.
inline constexpr auto TEXT_BINARY_REFUSED = ToWin1251("Сервер порта не перешёл в двоичный режим Telnet (RFC 856)\r\n");
// A full line ending in "\r\n", not a USAGE_ fragment.
inline constexpr auto TEXT_SEARCH_STOPPED = ToWin1251("поиск прерван\r\n");
// From here on are USAGE_ fragments for --port, without line ends.
inline constexpr auto USAGE_PORT_EMPTY = ToWin1251("пустое имя порта");
// Port numbers run from 1 to 256, as in the help text's \\.\COMN and /dev/ttyS(N-1) forms.
inline constexpr auto USAGE_PORT_RANGE = ToWin1251("номер порта должен быть от 1 до 256");
// Covers forms that are neither a number nor COMN nor a path.
inline constexpr auto USAGE_PORT_FORM = ToWin1251("порт задаётся номером, COMN или путём к устройству");
inline constexpr auto USAGE_PORT_TCP =
    ToWin1251("адрес порта задаётся как tcp://УЗЕЛ:ПОРТ или rfc2217://УЗЕЛ:ПОРТ");
// Milliseconds between 10 and 60000; 800 is given as the example.
inline constexpr auto USAGE_TIMEOUT =
    ToWin1251("время ожидания ответа задаётся в миллисекундах, от 10 до 60000, например 800");
// For a path longer than the space that holds it.
inline constexpr auto USAGE_PORT_TOO_LONG = ToWin1251("слишком длинный путь к порту");

// A complete line, shown when the port list comes out empty.
inline constexpr auto TEXT_NO_PORTS = ToWin1251("Последовательные порты не найдены\r\n");
// Trailing space, so the serial number follows.
inline constexpr auto TEXT_PORT_SERIAL_NUMBER = ToWin1251("серийный номер ");
// Trailing space, so the stable name follows.
inline constexpr auto TEXT_PORT_STABLE_NAME = ToWin1251("постоянное имя ");
// Marks a port as the system console. Per the help text, a default port that is the console is not
// opened.
inline constexpr auto TEXT_PORT_CONSOLE = ToWin1251("системная консоль");

// --plot: the picture's own texts (written into the SVG as UTF-8).
inline constexpr auto PLOT_FROM = ToWin1251("с ");
// Spaces at both ends, so it sits between two times after PLOT_FROM.
inline constexpr auto PLOT_TO = ToWin1251(" по ");
// Count labels end in ": ", so a number follows.
inline constexpr auto PLOT_ROWS = ToWin1251("строк: ");
inline constexpr auto PLOT_INSTRUMENTS = ToWin1251("приборов: ");
// Trailing space, so an address follows.
inline constexpr auto PLOT_INSTRUMENT = ToWin1251("прибор ");
// Min, max and mean labels each end in a space before their number.
inline constexpr auto PLOT_MIN = ToWin1251("мин ");
inline constexpr auto PLOT_MAX = ToWin1251("макс ");
inline constexpr auto PLOT_MEAN = ToWin1251("среднее ");
// Counts of numeric values, non-numbers and failures are kept apart.
inline constexpr auto PLOT_NUMBERS = ToWin1251("значений: ");
inline constexpr auto PLOT_NOT_NUMBERS = ToWin1251("не число: ");
inline constexpr auto PLOT_FAILURES = ToWin1251("ошибок: ");
// For a series with no values.
inline constexpr auto PLOT_NO_VALUES = ToWin1251("нет значений");
// Shown when a panel has not a single numeric value to draw.
inline constexpr auto PLOT_EMPTY_PANEL = ToWin1251("нет ни одного числового значения");
// Label for the red strip of read errors under each panel.
inline constexpr auto PLOT_FAILURE_STRIP = ToWin1251("ошибки");
// Texts in the log are not drawn, so a log with only text columns gives this.
inline constexpr auto PLOT_NO_QUANTITIES = ToWin1251("в журнале нет числовых величин (тексты не рисуются)");

// --plot on standard error: "trivelon: <path>, строка N[, столбец C]: <why>".
inline constexpr auto PLOT_CANNOT_OPEN = ToWin1251("не удаётся открыть журнал ");
// The PLOT_ reasons are lower-case fragments that follow "<path>, строка N[, столбец C]: ".
inline constexpr auto PLOT_NOT_A_FILE = ToWin1251("это не файл");
// Opens with ", ", so the line number follows the path.
inline constexpr auto PLOT_LINE = ToWin1251(", строка ");
// Also opens with ", ", as an optional column after the line number.
inline constexpr auto PLOT_COLUMN = ToWin1251(", столбец ");
// Ends with ": ", so the system's reason can follow.
inline constexpr auto PLOT_READ_FAILED = ToWin1251("не удаётся прочитать журнал: ");
inline constexpr auto PLOT_EMPTY = ToWin1251("файл пуст");
// The first line must be a header that starts time,address.
inline constexpr auto PLOT_NOT_A_LOG =
    ToWin1251("это не журнал trivelon: первая строка должна быть заголовком time,address,...");
inline constexpr auto PLOT_UNKNOWN_COLUMN = ToWin1251("в заголовке неизвестный столбец: ");
// Each value column must be followed by its result-code column.
inline constexpr auto PLOT_RESULT_COLUMN = ToWin1251("в заголовке нет столбца кода после столбца значения: ");
inline constexpr auto PLOT_NO_PARAMETERS = ToWin1251("в заголовке нет ни одного параметра");
// Limit on parameters in the header, stated in the text itself.
inline constexpr auto PLOT_TOO_MANY_COLUMNS = ToWin1251("в заголовке больше 32 параметров");
// Paired with the next text: field count, then the header's count.
inline constexpr auto PLOT_FIELD_COUNT = ToWin1251("полей в строке: ");
// Opens with ", " to join the two counts in one line.
inline constexpr auto PLOT_FIELD_COUNT_HEADER = ToWin1251(", а в заголовке: ");
// The quote texts describe three ways a CSV field's quoting can be malformed.
inline constexpr auto PLOT_QUOTE_INSIDE = ToWin1251("кавычка внутри поля, которое не начинается с кавычки");
inline constexpr auto PLOT_AFTER_QUOTE = ToWin1251("после закрывающей кавычки нет разделителя");
inline constexpr auto PLOT_UNCLOSED_QUOTE = ToWin1251("кавычка не закрыта до конца файла");
// A CR not followed by LF is refused, because rows must end in CR LF or LF.
inline constexpr auto PLOT_LONE_CR = ToWin1251("возврат каретки без перевода строки");
// The example shows a date, a time with milliseconds and a UTC offset.
inline constexpr auto PLOT_TIME = ToWin1251("время не в виде 2026-12-12T14:35:55.123+03:00: ");
// Address range 0 to 255, the same as on the command line.
inline constexpr auto PLOT_ADDRESS = ToWin1251("адрес прибора не число от 0 до 255: ");
// Result codes are numbers from 0 to 259.
inline constexpr auto PLOT_RESULT = ToWin1251("код результата не число от 0 до 259: ");
inline constexpr auto PLOT_VALUE = ToWin1251("значение не число: ");
// A row with an error code must leave its value field empty.
inline constexpr auto PLOT_VALUE_WITH_ERROR = ToWin1251("значение при коде ошибки (оно должно быть пустым): ");
// The program never writes a 00h byte into a field.
inline constexpr auto PLOT_NUL_BYTE = ToWin1251("нулевой байт (00h) в поле: такого программа не пишет");
// Lines beyond 32 instruments could not be told apart on one chart.
inline constexpr auto PLOT_TOO_MANY_INSTRUMENTS =
    ToWin1251("в журнале больше 32 приборов: столько линий на графике не различить");
inline constexpr auto PLOT_NO_ROWS = ToWin1251("в журнале нет ни одной строки показаний");
// A last row with no line end is shown as a note and not drawn.
inline constexpr auto PLOT_CUT_ROW = ToWin1251("строка оборвана (нет конца строки) и не показана");
// The header changed between reads, so the file was rewritten while it was being read.
inline constexpr auto PLOT_CHANGED = ToWin1251("журнал изменился во время чтения: в нём другой заголовок");
// Trailing space, so the SVG path follows.
inline constexpr auto PLOT_CANNOT_WRITE = ToWin1251("не удаётся записать рисунок ");

// The watch as a table on a terminal: the column headings, the status line.
inline constexpr auto TABLE_ADDRESS = ToWin1251("адрес");
// The TABLE_ headings are short, as they become column titles on one terminal line.
inline constexpr auto TABLE_NAME = ToWin1251("прибор");
inline constexpr auto TABLE_AGE = ToWin1251("давность");
inline constexpr auto TABLE_FAILURES = ToWin1251("сбои");
inline constexpr auto TABLE_TREND = ToWin1251("тренд");
inline constexpr auto TABLE_MIN = ToWin1251("мин");
inline constexpr auto TABLE_MAX = ToWin1251("макс");
inline constexpr auto TABLE_LAST_ERROR = ToWin1251("последняя ошибка");
// The heading carries its unit, mV.
inline constexpr auto TABLE_EMF = ToWin1251("ЭДС, мВ");
inline constexpr auto TABLE_PX = ToWin1251("pX/pH");
// The degree sign U+00B0 maps to byte B0h in Win1251Byte's case list.
inline constexpr auto TABLE_TEMPERATURE = ToWin1251("t, °C");
// Trailing space before the port name.
inline constexpr auto TABLE_PORT = ToWin1251("порт ");
inline constexpr auto TABLE_CYCLE = ToWin1251("цикл ");
inline constexpr auto TABLE_EVERY = ToWin1251("каждые ");
inline constexpr auto TABLE_NO_PAUSE = ToWin1251("без паузы");
// Opens with ", " to continue the status line after the interval.
inline constexpr auto TABLE_NEXT_IN = ToWin1251(", следующий через ");
// Used instead of the next-cycle countdown while a poll is running.
inline constexpr auto TABLE_READING = ToWin1251(", идёт опрос");
// Unit suffixes start with a space, so they join right after a number, as in 10 с.
inline constexpr auto TABLE_SECONDS = ToWin1251(" с");
inline constexpr auto TABLE_MINUTES = ToWin1251(" мин");
inline constexpr auto TABLE_HOURS = ToWin1251(" ч");
// Days as "сут", the Russian abbreviation for a full 24-hour day.
inline constexpr auto TABLE_DAYS = ToWin1251(" сут");
// Opens with ": " and ends with a space, before a count of written lines.
inline constexpr auto TABLE_WRITTEN = ToWin1251(": записано ");
// Opens with ", " after the written count.
inline constexpr auto TABLE_NOT_WRITTEN = ToWin1251(", не записано ");
inline constexpr auto TABLE_SHOWN = ToWin1251("приборы ");
// Spaces at both ends, as in "приборы 1-20 из 40".
inline constexpr auto TABLE_OF = ToWin1251(" из ");
// The em dash U+2014 maps to byte 97h through Win1251Byte's case list, so it takes one byte.
inline constexpr auto TABLE_QUIT = ToWin1251("любая клавиша — выход");
// Trailing space, so a page number follows.
inline constexpr auto TABLE_PAGE = ToWin1251("страница ");

// --serve: the watch's page, its start line and its usage errors.
inline constexpr auto TEXT_SERVE_ADDRESS = ToWin1251("Страница наблюдения: ");
// A complete line; per the help text this failure also sets exit code 1.
inline constexpr auto TEXT_SERVE_FAILED = ToWin1251("страница наблюдения перестала открываться раньше конца наблюдения\r\n");
// Three accepted forms: a port alone, IPv4 host:port, and bracketed IPv6 host:port.
inline constexpr auto USAGE_SERVE = ToWin1251("адрес страницы задаётся как [УЗЕЛ:]ПОРТ, например 8080, 0.0.0.0:8080 или [::]:8080");
inline constexpr auto USAGE_SERVE_WITHOUT_WATCH = ToWin1251("--serve показывает наблюдение и задаётся только с --watch");
// Allowed name characters are letters, digits, hyphens and dots.
inline constexpr auto USAGE_SERVE_NAME = ToWin1251(
    "имя страницы задаётся как имя компьютера в сети: буквы, цифры, дефисы и точки, например lab-pc.example.org");
// Limit on --serve-name, matching "до 8 раз" in the help text.
inline constexpr auto USAGE_SERVE_NAME_TOO_MANY = ToWin1251("не больше 8 имён --serve-name");
inline constexpr auto USAGE_SERVE_NAME_WITHOUT_SERVE = ToWin1251("--serve-name задаётся только вместе с --serve");
// A complete line that breaks only at its final "\r\n". The two literals join before conversion.
inline constexpr auto TEXT_SERVE_NO_THREADS = ToWin1251(
    "не удаётся открыть страницу наблюдения: система не даёт запустить её потоки (не хватает памяти или "
    "потоков)\r\n");
// A warning, not an error: the page still opens.
inline constexpr auto TEXT_SERVE_PRIORITY = ToWin1251(
    "система не дала понизить приоритет потоков страницы наблюдения: страница открывается, но может задерживать "
    "наблюдение\r\n");
// Covers both a port already taken and an address that does not belong to this computer.
inline constexpr auto USAGE_SERVE_UNAVAILABLE =
    ToWin1251("не удаётся открыть страницу наблюдения: порт занят другой программой или адрес не принадлежит этому компьютеру");
// These SERVE_PAGE_ texts go on the browser page, not the console.
inline constexpr auto SERVE_PAGE_TITLE = ToWin1251("Наблюдение за приборами ТРИВЕЛОН");
inline constexpr auto SERVE_PAGE_AGO = ToWin1251("назад");
inline constexpr auto SERVE_PAGE_NO_READINGS = ToWin1251("показаний ещё нет");
// Shown on the page once updates stop.
inline constexpr auto SERVE_PAGE_STOPPED =
    ToWin1251("Программа остановлена или недоступна: значения на странице больше не обновляются");
// For a reply that carries no value.
inline constexpr auto SERVE_PAGE_NO_DATA = ToWin1251("ответ без значения");
// Trailing space before the port name, like TABLE_PORT.
inline constexpr auto SERVE_PAGE_PORT = ToWin1251("порт ");
