// The decoded data of the latest exchange, one record for the whole program.
#pragma once

constexpr int READING_TEXT_SIZE = 1024;

struct Reading {
    int textReady;                 // text holds the latest exchange's text
    char text[READING_TEXT_SIZE];  // NUL-terminated; at most 1019 characters can arrive
    int valueReady;                // value holds the latest exchange's number
    double value;
};

// Exchange clears the flags and sets them when it decodes data; the report prints
// what is flagged and clears the flag.
extern Reading LastReading;
