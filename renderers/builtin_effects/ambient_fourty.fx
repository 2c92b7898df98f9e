// World objects, ambient term where at least one of the four shadow maps shadows the point; output =
// Tex x Ambient.
[VERTEXFORMAT]
    XYZ NORMAL TEX0
[DEFINES]
    TEXTURE Tex;
    TEXTURE Bump;
    TEXTURE Shd1;
    TEXTURE Shd2;
    TEXTURE Shd3;
    TEXTURE Shd4;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    MATRIX REFLEC;
    PSVECTOR Ambient;
    VECTOR LIGHTPOS;
    VECTOR MULTI;
    MATRIX REF1;
    MATRIX REF2;
    MATRIX REF3;
    MATRIX REF4;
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
        oTexture2 = p *4 REF1;
    [MAPPING3]
        p = iPos *4 WORLD;
        oTexture3 = p *4 REF2;
    [MAPPING4]
        p = iPos *4 WORLD;
        oTexture4 = p *4 REF3;
    [MAPPING5]
        p = iPos *4 WORLD;
        oTexture5 = p *4 REF4;
    [SHADER]
        t = sample(0,frac(Tex0.xy));
        u.x = 0.0;
        c = Tex2;
        c.xyz = c.xyz / c.w;
        s2 = c;
        s2.xy = ScaleToSecondary(c.xy);
        s.x = CalculateShadowMapping(s2,Tex1.z,2);
        u.x = u.x + s.x;
        c = Tex3;
        c.xyz = c.xyz / c.w;
        s2 = c;
        s2.xy = ScaleToSecondary(c.xy);
        s.x = CalculateShadowMapping(s2,Tex1.z,3);
        u.x = u.x + s.x;
        c = Tex4;
        c.xyz = c.xyz / c.w;
        s2 = c;
        s2.xy = ScaleToSecondary(c.xy);
        s.x = CalculateShadowMapping(s2,Tex1.z,4);
        u.x = u.x + s.x;
        c = Tex5;
        c.xyz = c.xyz / c.w;
        s2 = c;
        s2.xy = ScaleToSecondary(c.xy);
        s.x = CalculateShadowMapping(s2,Tex1.z,5);
        u.x = u.x + s.x;
        if (u.x < 0.5) { discard; }
        o = t * Ambient;
        o.w = t.w;
        Out = o;
[RENDER_STATE]
    TEXTURE[0] Tex
    TEXTURE[1] Bump
    TEXTURE[2] Shd1
    TEXTURE[3] Shd2
    TEXTURE[4] Shd3
    TEXTURE[5] Shd4
    Mip[0] Linear
    Mag[0] Linear
    Min[0] Linear
    Mip[1] Linear
    Mag[1] Linear
    Min[1] Linear
    Mip[2] Linear
    Mag[2] Linear
    Min[2] Linear
    Mip[3] Linear
    Mag[3] Linear
    Min[3] Linear
    Mip[4] Linear
    Mag[4] Linear
    Min[4] Linear
    Mip[5] Linear
    Mag[5] Linear
    Min[5] Linear
    TextureCoordinate[0] TexCoo0
    AlphaTest True
    AlphaRef 0x0F
    AlphaFunc Greater
[END]
