// The effect the overlay tests compile for both built-in overlay slots: the
// world and view-projection matrices, and white.
#pragma once

namespace overlaytest {

inline const char* const kWhiteEffectText = R"FX([VERTEXFORMAT]
    XYZ NORMAL DIFFUSE TEX0
[DEFINES]
    MATRIX WORLD;
    MATRIX VIEWPROJ;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        p = iPos *4 WORLD;
        oPos = p *4 VIEWPROJ;
    [DIFFUSE]
        c.x = 1.0;
        c.y = 1.0;
        c.z = 1.0;
        c.w = 1.0;
        oDiffuse = c;
    [SHADER]
        Out = Diffuse;
[END]
)FX";

}  // namespace overlaytest
