// Shadow volumes: a vertex whose normal faces away from Light (below VAR.y) moves away
// from it by uv0.x x VAR.x; position only.
[VERTEXFORMAT]
    XYZ NORMAL TEX0
[DEFINES]
    VECTOR Light;
    VECTOR VAR;
    MATRIX VIEWPROJ;
    MATRIX WORLD;
    CONST zero=0.0,0.0,0.0,0.0;
[TECHNIQUE]
[PASS0]
    [POSITION]
        p = iPos *4 WORLD;
        n = iNorm *3 WORLD;
        u = p - Light;
        u.w = 0.0;
        u = normalize(u);
        s = zero;
        f = u.xyz|n.xyz;
        if (f.x < VAR.y) { s.x = iTexture0.x * VAR.x; }
        p = p + u * s.xxxx;
        oPos = p *4 VIEWPROJ;
[RENDER_STATE]
    TextureCoordinate[0] TexCoo0
[END]
