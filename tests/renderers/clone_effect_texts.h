// The effect text the clone pass tests draw with.
#pragma once

// Clip position = vertex x WORLD x VIEWPROJ, the colour Color; it declares
// every constant the clone drawers bind.
inline const char* const kCloneFlatEffectText = R"FX([VERTEXFORMAT]
    XYZ NORMAL DIFFUSE TEX0
[DEFINES]
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    VECTOR Color;
    VECTOR Light;
    VECTOR Attenuation;
    VECTOR Range;
    VECTOR VSParams;
    VECTOR PSParams;
    MATRIX REFLEC;
    VECTOR Interpolant;
    VECTOR Ambient;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        p = iPos *4 WORLD;
        oPos = p *4 VIEWPROJ;
    [DIFFUSE]
        c = Color;
        c.w = 1.0;
        oDiffuse = c;
    [SHADER]
        Out = Diffuse;
[RENDER_STATE]
    ZBuffer False
[END]
)FX";
