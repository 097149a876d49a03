// Resource numbers shared by pixmill.rc and the code that loads them.
#pragma once

#define PIXMILL_IDI_APP 1

// Three state images per button kind, in the order normal, hover, pressed:
// the push buttons', and every caption-band button's of the window's table
// at PIXMILL_IDB_TITLE + 3 * its ControlId (listed by make_skin).
#define PIXMILL_IDB_PUSH 120
#define PIXMILL_IDB_TITLE 200
// The same images at 125, 150 and 200 %: one step further per scale.
#define PIXMILL_IDB_SCALE_STEP 1000
