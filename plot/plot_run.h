// --plot: a log drawn as a picture beside it.
#pragma once

// The log at logPath drawn as SVG beside it (its .csv replaced by .svg); the picture's path on
// standard output. False, with the line and the reason on standard error and no picture
// written, when the log cannot be read.
bool RunPlot(const char* logPath);
