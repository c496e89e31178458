// --list-ports: one line per serial port, with what is known of it.
#pragma once

// Lists the ports under root ("" for this machine). Returns the number listed.
int PrintPortList(const char* root);
