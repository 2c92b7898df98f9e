// World objects, ambient term where the one shadow map shadows the point (or the point lies outside
// the map); lit pixels are dropped. output = Tex x Ambient.
[VERTEXFORMAT]
    XYZ NORMAL TEX0
[DEFINES]
    TEXTURE Tex;
    TEXTURE Bump;
    TEXTURE Shd;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    MATRIX REFLEC;
    PSVECTOR Ambient;
    VECTOR LIGHTPOS;
    VECTOR MULTI;
    MATRIX REF;
    VECTOR VSParams;
    PSVECTOR PSParams;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        p = iPos *4 WORLD;
        q = p *4 REFLEC;
        oPos = q *4 VIEWPROJ;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [MAPPING1]
        p = iPos *4 WORLD;
        e.x = 0.0;
        e.y = 0.0;
        dl = LIGHTPOS - p;
        dl.w = 0.0;
        dd.x = norm(dl.xyz);
        dd.x = dd.x * MULTI.x;
        dd.x = dd.x - MULTI.z;
        e.z = dd.x;
        e.w = 0.0;
        oTexture1 = e;
    [MAPPING2]
        p = iPos *4 WORLD;
        oTexture2 = p *4 REF;
    [SHADER]
        t = sample(0,frac(Tex0.xy));
        c = Tex2;
        c.xyz = c.xyz / c.w;
        s2 = c;
        s2.xy = ScaleToSecondary(c.xy);
        v = sample(2,s2.xy);
        D = RGBToValue(v);
        s.x = sge(Tex1.z,D.x);
        s.x = BoundsViewIntegrate(s2);
        if (s.x < 0.5) { discard; }
        o = t * Ambient;
        o.w = t.w;
        Out = o;
[RENDER_STATE]
    TEXTURE[0] Tex
    TEXTURE[1] Bump
    TEXTURE[2] Shd
    Mip[0] Linear
    Mag[0] Linear
    Min[0] Linear
    Mip[1] Linear
    Mag[1] Linear
    Min[1] Linear
    Mip[2] Linear
    Mag[2] Linear
    Min[2] Linear
    TextureCoordinate[0] TexCoo0
    AlphaTest True
    AlphaRef 0x0F
    AlphaFunc Greater
[END]
