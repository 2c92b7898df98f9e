// The environment a test gives a GL program it starts in a shell command (the
// player, the test host): under the sanitizers the child's leak check is off.
// Mesa's driver is unloaded when the display closes, and its few leaks can then
// no longer be told from ours; the child's other checks stay on.
#pragma once

inline constexpr const char* kGlChildEnvironment = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" ";
