// A light's contribution to a point cloud with four shadow maps (dropped where any map shadows the
// point): vertex light =
// clamp(Attenuation.x / distance x fall-off of Range, 0, 1) x Color x vertex colour, added.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0
[DEFINES]
    TEXTURE Tex;
    TEXTURE Shd1;
    TEXTURE Shd2;
    TEXTURE Shd3;
    TEXTURE Shd4;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    MATRIX WORLDVIEW;
    MATRIX REFLEC;
    MATRIX REF1;
    MATRIX REF2;
    MATRIX REF3;
    MATRIX REF4;
    VECTOR PSIZE;
    VECTOR Light;
    VECTOR Color;
    VECTOR Attenuation;
    VECTOR Range;
    VECTOR LIGHTPOS;
    VECTOR MULTI;
    CONST med=0.5,0.5,0.5,0.0;
    VECTOR VSParams;
    PSVECTOR PSParams;
[TECHNIQUE]
    Model3
[PASS0]
    [POSITION]
        p = iPos *4 WORLD;
        q = p *4 REFLEC;
        c = q *4 VIEWPROJ;
        v = iPos *4 WORLDVIEW;
        c.xyz = c.xyz / c.w;
        o.xy = iTexture0.xy - med.xy;
        o.xy = o.xy * PSIZE.xy;
        o.xy = o.xy / v.z;
        c.xy = c.xy + o.xy;
        c.w = 1.0;
        oPos = c;
    [DIFFUSE]
        p = iPos *4 WORLD;
        l = Light - p;
        l.w = 0.0;
        f.w = norm(l.xyz);
        f = FallOffRange(Range);
        a.x = Attenuation.x / f.w;
        a.x = a.x * f.z;
        a.x = clamp(a.x,0.0,1.0);
        c = Color * iDiffuse;
        c = c * a.xxxx;
        c.w = 1.0;
        oDiffuse = c;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [MAPPING1]
        p = iPos *4 WORLD;
        oTexture1 = p *4 REF1;
    [MAPPING2]
        p = iPos *4 WORLD;
        oTexture2 = p *4 REF2;
    [MAPPING3]
        p = iPos *4 WORLD;
        oTexture3 = p *4 REF3;
    [MAPPING4]
        p = iPos *4 WORLD;
        oTexture4 = p *4 REF4;
    [MAPPING5]
        p = iPos *4 WORLD;
        dl = LIGHTPOS - p;
        dl.w = 0.0;
        dd.x = norm(dl.xyz);
        dd.x = dd.x * MULTI.x;
        dd.x = dd.x - MULTI.z;
        oTexture5 = dd.x;
    [SHADER]
        if (Tex0.x < 0.0) { discard; }
        if (Tex0.x > 1.0) { discard; }
        if (Tex0.y < 0.0) { discard; }
        if (Tex0.y > 1.0) { discard; }
        t = sample(0,Tex0.xy);
        if (t.w < 0.5) { discard; }
        sc1 = ProcessShadowCoord(Tex1);
        s1.x = CalculateShadowMapping(sc1,Tex5.x,1);
        if (s1.x > 0.5) { discard; }
        sc2 = ProcessShadowCoord(Tex2);
        s2.x = CalculateShadowMapping(sc2,Tex5.x,2);
        if (s2.x > 0.5) { discard; }
        sc3 = ProcessShadowCoord(Tex3);
        s3.x = CalculateShadowMapping(sc3,Tex5.x,3);
        if (s3.x > 0.5) { discard; }
        sc4 = ProcessShadowCoord(Tex4);
        s4.x = CalculateShadowMapping(sc4,Tex5.x,4);
        if (s4.x > 0.5) { discard; }
        Out = Diffuse;
[RENDER_STATE]
    TEXTURE[0] Tex
    TEXTURE[1] Shd1
    TEXTURE[2] Shd2
    TEXTURE[3] Shd3
    TEXTURE[4] Shd4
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
    TextureCoordinate[0] TexCoo0
    Blend True
    SrcBlend One
    DstBlend One
    ZBufferWrite False
[END]
