// Every fixed Russian text of the program, held as Windows-1251 bytes.
// "\u00A0" is the no-break space (A0h), which the console shows as a space.
#pragma once

#include "console/win1251.h"

inline constexpr auto TEXT_TITLE = ToWin1251("Связь с приборами ТРИВЕЛОН");
inline constexpr auto TEXT_SEARCH = ToWin1251("Поиск прибора в последовательном порту ");
inline constexpr auto TEXT_NOT_FOUND = ToWin1251("прибор не обнаружен \r\n");
inline constexpr auto TEXT_FOUND = ToWin1251("\r\nОбнаружен прибор номер ");
inline constexpr auto TEXT_KEY_PROMPT = ToWin1251("Нажмите любую клавишу для выхода из программы ");

inline constexpr auto CAPTION_NAME = ToWin1251("Наименование прибора (Z=0, R=0):\r\n");
inline constexpr auto CAPTION_EMF = ToWin1251("ЭДС первого канала (Z=10h, R=10h):\r\n");
inline constexpr auto CAPTION_PX = ToWin1251("pX/pH первого канала (Z=10h, R=30h):\r\n");
inline constexpr auto CAPTION_TEMPERATURE = ToWin1251("Температура (Z=0A0h, R=20h):\r\n");

inline constexpr auto TEXT_DATA_FLOAT = ToWin1251("Данные (float): ");
inline constexpr auto TEXT_DATA_TEXT = ToWin1251("Данные (строка ASCII): ");
inline constexpr auto TEXT_ERROR = ToWin1251("Ошибка ");

inline constexpr auto MESSAGE_BAD_FORMAT = ToWin1251(" - неверный формат данных");
inline constexpr auto MESSAGE_BAD_PARAMETER = ToWin1251(
    " - ошибка в параметрах. Описание параметра Z,R в приборе отсутствует \r\n"
    "или операция над параметром не поддерживается.");
inline constexpr auto MESSAGE_NOT_READY =
    ToWin1251(" - данные не готовы.  Например, при запросе pX/pH прибор не градуирован.");
inline constexpr auto MESSAGE_FAULT =
    ToWin1251(" - прибор не исправен.\r\nВыдается при срабатывании системы самодиагностики.");
inline constexpr auto MESSAGE_NO_REPLY = ToWin1251(" - нет связи");
inline constexpr auto MESSAGE_BAD_FRAME = ToWin1251(" - ошибка пакета\u00A0");
inline constexpr auto MESSAGE_PORT_ERROR = ToWin1251(" - ошибка COM порта\u00A0");
