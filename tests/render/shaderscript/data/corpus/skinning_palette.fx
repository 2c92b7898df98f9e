// modes: -1 0 2
// Two-bone skinning through the palette of a skinned vertex format.
[VERTEXFORMAT]
    XYZ BLEND TEX0
[DEFINES]
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    MATRIX PALETTE[8];
[TECHNIQUE]
[PASS0]
    [POSITION]
        GetPositionMatrix(p, WORLD);
        oPos = p *4 VIEWPROJ;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
        oTexture1 = iWeights;
    [SHADER]
        Out = Tex1;
[END]
