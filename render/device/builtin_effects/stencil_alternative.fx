// As stencil_simple.fx; a point not beyond VAR.z in view space goes through PROJNEARPLANE.
[VERTEXFORMAT]
    XYZ NORMAL TEX0
[DEFINES]
    VECTOR Light;
    VECTOR VAR;
    MATRIX VIEWPROJ;
    MATRIX WORLD;
    CONST zero=0.0,0.0,0.0,0.0;
    MATRIX VIEW;
    MATRIX PROJNEARPLANE;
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
        v = p *4 VIEW;
        if (v.z > VAR.z) { q2 = p; } else { q2 = p *4 PROJNEARPLANE; }
        oPos = q2 *4 VIEWPROJ;
[RENDER_STATE]
    TextureCoordinate[0] TexCoo0
[END]
