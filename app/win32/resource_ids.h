// Resource numbers shared by pixmill.rc and the code that loads them.
#pragma once

#define PIXMILL_IDI_APP 1

// Three state images per button kind, in the order normal, hover, pressed.
#define PIXMILL_IDB_CLOSE 100
#define PIXMILL_IDB_MINIMIZE 110
#define PIXMILL_IDB_PUSH 120
