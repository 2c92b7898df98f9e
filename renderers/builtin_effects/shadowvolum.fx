// Shadow volume: a vertex whose normal faces away from Light (N.u below VAR.y) moves away from it by
// TEX0.x x VAR.x; a point whose view depth is not above VAR.z is put on the near plane
// (PROJNEARPLANE). Both faces drawn, flat, no depth write: the stencil does the counting.
[VERTEXFORMAT]
    XYZ NORMAL TEX0
[DEFINES]
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    MATRIX VIEW;
    MATRIX PROJNEARPLANE;
    VECTOR Light;
    VECTOR VAR;
    CONST value_zero=0.0,0.0,0.0,0.0;
    VECTOR VSParams;
    PSVECTOR PSParams;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        p = iPos *4 WORLD;
        n = iNorm *3 WORLD;
        u = p - Light;
        u.w = 0.0;
        u = normalize(u);
        s = value_zero;
        f.x = dot(u.xyz,n.xyz);
        if (f.x < VAR.y) { s.x = iTexture0.x * VAR.x; }
        s = s.xxxx;
        p = p + u * s;
        p.w = 1.0;
        v = p *4 VIEW;
        m = p;
        if (v.z <= VAR.z) { m = p *4 PROJNEARPLANE; }
        oPos = m *4 VIEWPROJ;
    [DIFFUSE]
        oDiffuse = value_zero;
[RENDER_STATE]
    TextureCoordinate[0] TexCoo0
    ColorOp[0] SelectArg1
    ColorArg1[0] Diffuse
    AlphaOp[0] SelectArg1
    AlphaArg1[0] Diffuse
    ShadeMode Flat
    RenderTarget TwoSided
    ZBufferWrite False
[END]
