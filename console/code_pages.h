// The two single-byte code pages the program meets: Windows-1251, in which its texts are
// held, and code page 866, which the console shows.
#pragma once

// Windows-1251 to code page 866. Letters, Ё, ё, °, ·, № and ¤ map to their code page 866
// bytes; every other byte from 80h to BFh (quotes, dashes, the no-break space) becomes a space.
unsigned char Win1251ToCp866(unsigned char b);

// The character that Windows-1251 byte b stands for: the letters, and the signs the texts
// use (Ё, ё, °, ·, №, ¤, «, », the no-break space, the em dash); '?' for any other byte from
// 80h to BFh.
char16_t Win1251ToUnicode(unsigned char b);

// The character that a code page 866 console shows for byte b.
char16_t Cp866ToUnicode(unsigned char b);

// The code page 866 byte that shows code point cp, or -1 when the code page has none.
int Cp866FromUnicode(unsigned cp);

// Encodes a character of the basic plane as UTF-8 into out (3 bytes at most); returns the length.
int EncodeUtf8(char16_t c, char* out);

// Converts NUL-terminated UTF-8 text from outside the program (a path, an argument, a device's
// name) to code page 866, NUL-terminated within size bytes. A character the code page lacks, a
// control character and a malformed byte become '?', so nothing can reach the terminal as a
// control sequence. Returns the length.
int Utf8ToCp866(const char* utf8, char* out, int size);
