// Render-state values the natives pass that have no name on the device's
// side: the secondary surfaces' option 77 and the alpha test's reference
// and compare functions (the script constants GREATER and ALWAYS).
#pragma once

// Secondary-surface state values: they store option 77 as 1 and as 0 (a
// render to texture passes the first for a scale other than 0).
constexpr int kSurfaceWhole = 36;
constexpr int kSurfaceScaled = 37;
constexpr int kAlphaReference = 16;  // the alpha test's reference
constexpr int kGreater = 257;        // GREATER
constexpr int kAlways = 258;         // ALWAYS
