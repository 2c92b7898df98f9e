// modes: -1 0
// The position and normal pseudo-calls in the plain mode.
[VERTEXFORMAT]
    XYZ NORMAL TEX0
[DEFINES]
    MATRIX WORLD;
    MATRIX VIEWPROJ;
[TECHNIQUE]
[PASS0]
    [POSITION]
        GetPositionMatrix(p, WORLD);
        GetPosition(q);
        oPos = p *4 VIEWPROJ;
        oPos.w = oPos.w + q.w - 1.0;
    [DIFFUSE]
        GetNormalMatrix(n, WORLD);
        GetNormal(m);
        n.w = m.w;
        oDiffuse = n;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        Out = Diffuse;
[END]
