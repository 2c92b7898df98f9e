// A light's contribution to a point cloud with one shadow map (kept where the map lights the point):
// vertex light =
// clamp(Attenuation.x / distance x fall-off of Range, 0, 1) x Color x vertex colour, added.
[VERTEXFORMAT]
    XYZ DIFFUSE TEX0
[DEFINES]
    TEXTURE Tex;
    TEXTURE Shd;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    MATRIX WORLDVIEW;
    MATRIX REFLEC;
    MATRIX REF;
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
        oTexture1 = p *4 REF;
    [MAPPING2]
        p = iPos *4 WORLD;
        dl = LIGHTPOS - p;
        dl.w = 0.0;
        dd.x = norm(dl.xyz);
        dd.x = dd.x * MULTI.x;
        dd.x = dd.x - MULTI.z;
        oTexture2 = dd.x;
    [SHADER]
        if (Tex0.x < 0.0) { discard; }
        if (Tex0.x > 1.0) { discard; }
        if (Tex0.y < 0.0) { discard; }
        if (Tex0.y > 1.0) { discard; }
        t = sample(0,Tex0.xy);
        if (t.w < 0.5) { discard; }
        sc = ProcessShadowCoord(Tex1);
        s.x = CalculateShadowMappingIntegrate(sc,Tex2.x,1);
        if (s.x < 0.5) { discard; }
        Out = Diffuse;
[RENDER_STATE]
    TEXTURE[0] Tex
    TEXTURE[1] Shd
    Mip[0] Linear
    Mag[0] Linear
    Min[0] Linear
    Mip[1] Linear
    Mag[1] Linear
    Min[1] Linear
    TextureCoordinate[0] TexCoo0
    Blend True
    SrcBlend One
    DstBlend One
    ZBufferWrite False
[END]
