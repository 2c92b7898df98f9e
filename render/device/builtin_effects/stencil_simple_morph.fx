// As stencil_simple.fx on two key frames blended by Interpolant.
[VERTEXFORMAT]
    XYZ NORMAL TEX0 MORPH
[DEFINES]
    VECTOR Light;
    VECTOR VAR;
    MATRIX VIEWPROJ;
    MATRIX WORLD;
    CONST zero=0.0,0.0,0.0,0.0;
    VECTOR Interpolant;
[TECHNIQUE]
[PASS0]
    [POSITION]
        dp = iPos2 - iPos;
        q = iPos + dp * Interpolant.xxxx;
        p = q *4 WORLD;
        dn.xyz = iNorm2.xyz - iNorm.xyz;
        m.xyz = iNorm.xyz + dn.xyz * Interpolant.xxx;
        n = m.xyz *3 WORLD;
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
