// Conditionals with and without braces, else, nesting and discard.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0
[DEFINES]
    MATRIX MODEL;
    VECTOR VAR;
    PSCONST black=0.0,0.0,0.0,1.0;
    PSVECTOR CUT;
[TECHNIQUE]
[PASS0]
    [POSITION]
        s = iPos *4 MODEL;
        if (s.z > VAR.z) { p = s; } else { p = s * VAR.w; }
        if (p.w < 0.001) p.w = 1.0;
        oPos = p;
    [DIFFUSE]
        oDiffuse = iDiffuse;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [SHADER]
        c = Diffuse;
        if (c.a < 0.0625) discard;
        if ((Tex0.x > CUT.x) && (Tex0.y > CUT.y))
        {
            if (c.r >= 0.5) { c = black; }
            else c.g = 1.0;
        }
        else
        {
            c.b = 0.0;
        }
        Out = c;
[END]
