// The simulator's command line.
#pragma once

#include <string>

#include "sim/instrument.h"
#include "sim/network.h"

struct Options {
    InstrumentModel model;
    int baud = 9600;
    const char* link = nullptr;
    const char* device = nullptr;
    const char* tcp = nullptr;  // [HOST:]PORT to listen on instead of a pseudo-terminal
    const char* log = nullptr;
    // A report of the program's to play back: its replies take the model's place.
    const char* replay = nullptr;
    bool logTimes = false;
    // The network between the device server and its client; any --net-* option turns it on
    // (this names the first one given), and only --tcp has a network.
    const char* netOption = nullptr;
    NetworkManners net;
    bool netSeedGiven = false;
    unsigned long netSeed = 0;  // otherwise the clock's
    char** command = nullptr;  // run this with port 1 mapped to the line
};

// Parses the command line; a bad option ends the program with a message and exit code 2.
Options ParseOptions(int argc, char** argv);

// Ends the program with a message and exit code 2: the command line or the set-up is wrong.
[[noreturn]] void Fail(const std::string& message);

// Ends the program with a message and exit code 1: the line failed while serving it.
[[noreturn]] void Die(const std::string& message);
