// The Windows line settings record and key filter, field by field. Built with MinGW and run
// under Wine (Wine does not apply SetCommState's checks, so the record itself is checked).
#include <gtest/gtest.h>

#include <cstring>

#include "platform/rules_win32.h"

namespace {

// Every field the line needs, whatever the record started from.
void ExpectLineSettings(const DCB& dcb) {
    // Each field is compared with a fixed value rather than with the input record, so the same
    // check holds whether LineSettings built the record from nothing or from a port's record full
    // of other values.
    EXPECT_EQ(sizeof(DCB), dcb.DCBlength);
    EXPECT_EQ(9600u, dcb.BaudRate);
    EXPECT_EQ(1u, dcb.fBinary);
    EXPECT_EQ(0u, dcb.fParity);
    EXPECT_EQ(0u, dcb.fOutxCtsFlow);
    EXPECT_EQ(0u, dcb.fOutxDsrFlow);
    EXPECT_EQ(static_cast<DWORD>(DTR_CONTROL_DISABLE), dcb.fDtrControl);
    EXPECT_EQ(0u, dcb.fDsrSensitivity);
    EXPECT_EQ(0u, dcb.fTXContinueOnXoff);
    EXPECT_EQ(0u, dcb.fOutX);
    EXPECT_EQ(0u, dcb.fInX);
    EXPECT_EQ(0u, dcb.fErrorChar);
    EXPECT_EQ(0u, dcb.fNull);
    EXPECT_EQ(static_cast<DWORD>(RTS_CONTROL_DISABLE), dcb.fRtsControl);
    EXPECT_EQ(0u, dcb.fAbortOnError);
    EXPECT_EQ(0u, dcb.fDummy2);
    EXPECT_EQ(0, dcb.wReserved);
    EXPECT_EQ(0, dcb.XonLim);
    EXPECT_EQ(0, dcb.XoffLim);
    EXPECT_EQ(8, dcb.ByteSize);
    EXPECT_EQ(NOPARITY, dcb.Parity);
    EXPECT_EQ(ONESTOPBIT, dcb.StopBits);
    EXPECT_EQ(0x11, dcb.XonChar);
    EXPECT_EQ(0x13, dcb.XoffChar);
    EXPECT_NE(dcb.XonChar, dcb.XoffChar) << "SetCommState refuses equal XON and XOFF characters";
    EXPECT_EQ(0, dcb.ErrorChar);
    EXPECT_EQ(0, dcb.EofChar);
    EXPECT_EQ(0, dcb.EvtChar);
}

TEST(LineTimeouts, TheWindowTheGapAndTheWriteBound) {
    // The windows run from 10 ms to a minute so that only ReadTotalTimeoutConstant is seen to
    // follow the window while the other four fields stay fixed.
    for (const int window : {200, 10, 50, 800, 60000}) {
        const COMMTIMEOUTS t = LineTimeouts(window);
        EXPECT_EQ(static_cast<DWORD>(window), t.ReadTotalTimeoutConstant) << window;
        // With the multiplier at 0, a window of 800 waits 800 ms whether 1 byte or 1000 are asked
        // for.
        EXPECT_EQ(0u, t.ReadTotalTimeoutMultiplier) << window << ": the window does not grow with the bytes asked for";
        EXPECT_EQ(40u, t.ReadIntervalTimeout) << window;
        // Together with the constant this bounds a write of n bytes at 10 × n + 100 ms, so 50
        // bytes get 600 ms.
        EXPECT_EQ(10u, t.WriteTotalTimeoutMultiplier) << window;
        EXPECT_EQ(100u, t.WriteTotalTimeoutConstant) << window;
    }
}

TEST(LineSettings, WithoutThePortsRecordEveryFieldIsSet) {
    // With no record to start from, every field must come from LineSettings itself.
    ExpectLineSettings(LineSettings(nullptr));
}

TEST(LineSettings, ThePortsOwnRecordIsOverriddenInEveryField) {
    // A port left in another program's settings: 115200 7E2, both flow controls, DTR and RTS on.
    DCB current;
    // Setting every byte to 0xFF fills all bit fields, reserved words and characters, so any field
    // LineSettings leaves unassigned fails the check.
    std::memset(&current, 0xFF, sizeof current);
    current.BaudRate = 115200;
    current.ByteSize = 7;
    current.Parity = EVENPARITY;
    current.StopBits = TWOSTOPBITS;
    current.fDtrControl = DTR_CONTROL_HANDSHAKE;
    current.fRtsControl = RTS_CONTROL_TOGGLE;
    // Equal XON and XOFF characters make the test fail if the port's characters are kept.
    current.XonChar = current.XoffChar = 0;
    ExpectLineSettings(LineSettings(&current));
}

KEY_EVENT_RECORD Key(WORD virtualKey, wchar_t character, BOOL down = TRUE) {
    // Zeroing the record leaves no scan code and no control-key state, so EndsKeyWait can judge
    // only by key code, character and whether the key is down.
    KEY_EVENT_RECORD key{};
    key.bKeyDown = down;
    key.wRepeatCount = 1;
    key.wVirtualKeyCode = virtualKey;
    key.uChar.UnicodeChar = character;
    return key;
}

TEST(KeyWait, KeysThatTypeOrMoveEndItModifiersAndLocksDoNot) {
    struct Case {
        const char* what;
        KEY_EVENT_RECORD key;
        bool ends;
    };
    // Function, arrow and editing keys end the wait with no character, and the Cyrillic letter on
    // key 'Q' ends it too; a released letter does not.
    const Case cases[] = {
        {"a letter", Key('A', L'a'), true},
        {"a Cyrillic letter", Key('Q', L'\u0439'), true},
        {"Enter", Key(VK_RETURN, L'\r'), true},
        {"Ctrl+C, with processed input off", Key('C', 3), true},
        {"F1", Key(VK_F1, 0), true},
        {"F24", Key(VK_F24, 0), true},
        {"an arrow", Key(VK_UP, 0), true},
        {"Home", Key(VK_HOME, 0), true},
        {"Page Down", Key(VK_NEXT, 0), true},
        {"Delete", Key(VK_DELETE, 0), true},
        {"Insert", Key(VK_INSERT, 0), true},
        {"Shift", Key(VK_SHIFT, 0), false},
        {"Ctrl", Key(VK_CONTROL, 0), false},
        {"Alt", Key(VK_MENU, 0), false},
        {"Caps Lock", Key(VK_CAPITAL, 0), false},
        {"Num Lock", Key(VK_NUMLOCK, 0), false},
        {"Scroll Lock", Key(VK_SCROLL, 0), false},
        {"the left Windows key", Key(VK_LWIN, 0), false},
        {"the right Windows key", Key(VK_RWIN, 0), false},
        {"the menu key", Key(VK_APPS, 0), false},
        {"a letter released", Key('A', L'a', FALSE), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.ends, EndsKeyWait(c.key)) << c.what;
}

}  // namespace

TEST(DeviceNames, AreKnownWhateverTheFolderCaseOrExtension) {
    struct Case {
        const wchar_t* name;
        bool device;
    };
    // A name counts as a device when its last path part matches, whatever the case, extension,
    // drive, slash or single colon. The device prefix admits COM12, which plain COM10 does not;
    // two colons or a NUL folder do not count.
    const Case cases[] = {
        {L"NUL", true},         {L"nul.csv", true},     {L"C:\\logs\\con.svg", true}, {L"COM1", true},
        {L"COM1:", true},       {L"com9.csv", true},    {L"C:COM1", true},            {L"LPT3 .txt", true},
        {L"\\\\.\\COM12", true}, {L"CONOUT$", true},     {L"logs/aux", true},          {L"COM0", false},
        {L"COM10", false},      {L"CONSOLE.csv", false}, {L"night.csv", false},       {L"C:\\NUL\\x.csv", false},
        {L"C:", false},         {L":", false},          {L"", false},                 {L"COM1::", false},
    };
    // A failure names the case only by the address of its string, not by its text.
    for (const Case& c : cases) EXPECT_EQ(c.device, IsDeviceName(c.name)) << static_cast<const void*>(c.name);
}
