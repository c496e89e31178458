#include "app/query_table.h"

#include "console/texts.h"

const QueryRow QueryTable[QUERY_ROWS] = {
    {0x00, 0x00, CAPTION_NAME.c_str(), false},  // the name, already read by the search
    {0x10, 0x10, CAPTION_EMF.c_str(), true},    // EMF of the first channel
    {0x10, 0x30, CAPTION_PX.c_str(), true},     // pX/pH of the first channel
    {0xA0, 0x20, CAPTION_TEMPERATURE.c_str(), true},
};
