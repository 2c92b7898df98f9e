// Render-state values the natives pass that have no name on the device's
// side: the secondary surfaces' size option and the alpha test's reference
// and compare functions (the script constants GREATER and ALWAYS).
#pragma once

constexpr int kSurfaceWhole = 36;   // secondary surfaces: option 77 on (whole size)
constexpr int kSurfaceScaled = 37;  // secondary surfaces: option 77 off (scaled)
constexpr int kAlphaReference = 16;  // the alpha test's reference
constexpr int kGreater = 257;        // GREATER
constexpr int kAlways = 258;         // ALWAYS
