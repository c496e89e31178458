// The live page: its HTML, script and style, built into the program (nothing is fetched from
// anywhere else, so it works on a lab network without the internet). The page asks /api/view
// for what it shows; every text from a device is put in as text, never as markup.
#pragma once

extern const char PAGE_HTML[];
extern const char PAGE_SCRIPT[];
extern const char PAGE_STYLE[];
