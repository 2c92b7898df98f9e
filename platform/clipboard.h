// The system clipboard: the player only ever writes text to it.
#pragma once

// Places the zero-terminated text on the clipboard, starting the video
// subsystem first when it is not yet up (no window is needed). False when
// the video subsystem cannot start or the clipboard refuses the text.
bool platformSetClipboardText(const char* text);
