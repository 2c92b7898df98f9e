// Error messages for the user. The text always goes to the standard error;
// the modal SDL box, which waits for a click, is shown only when the setting
// KRU_MESSAGE_BOX=1 allows it, so that tests and headless runs never block.
#pragma once

// Environment variable that allows the modal box.
constexpr const char* kMessageBoxSetting = "KRU_MESSAGE_BOX";

// An error box titled `title` without a parent window. Returns true when the
// box was shown (and dismissed), false when only the standard error got it.
bool showErrorMessageBox(const char* title, const char* text);
