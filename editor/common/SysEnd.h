// The program's ending, in a unit of its own so that every module can end the
// program without depending on the main window.
#pragma once
#include <functional>

// Ends the program: removes the fonts and exits at once, with `status` (1 when
// the board cannot be used). Tests replace the ending with their own handler
// (then SYS_END returns and callers stop what they do).
void SYS_END(int status = 0);
void SetSysEndHandlerForTest(std::function<void()> handler);  // empty = real ending
