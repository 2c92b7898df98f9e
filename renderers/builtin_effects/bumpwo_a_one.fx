// World objects lit by a point light shadowed by one map (hard):
// output = min(Tex x light x max(dot(bump, light vector) x attenuation, 0), 1), added (ONE/ONE).
[VERTEXFORMAT]
    XYZ NORMAL TEX0
[DEFINES]
    TEXTURE Tex;
    TEXTURE Bump;
    TEXTURE Shd;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    MATRIX REFLEC;
    VECTOR Light;
    VECTOR Attenuation;
    PSVECTOR Range;
    PSVECTOR Color;
    VECTOR LIGHTPOS;
    VECTOR MULTI;
    CONST med=0.5,0.5,0.5,0.0;
    CONST value_zero=0.0,0.0,0.0,0.0;
    PSCONST one=1.0,1.0,1.0,1.0;
    PSCONST psmed=0.5,0.5,0.5,0.0;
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
    [DIFFUSE]
        p = iPos *4 WORLD;
        n = iNorm *3 WORLD;
        l = Light - p;
        l.w = 0.0;
        ln = normalize(l);
        w = RelativeToNormal(ln,n);
        w = w * 0.5;
        oDiffuse = w + med;
    [MAPPING0]
        oTexture0.xy = iTexture0.xy;
    [MAPPING1]
        p = iPos *4 WORLD;
        d = Light - p;
        d.w = 0.0;
        e.x = norm(d.xyz);
        e.y = Attenuation.x;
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
        b = samplehalf(1,Tex0.xy);
        w = HalfScaleNorm(Diffuse);
        if (Tex2.z < 0.0) { discard; }
        sc = ProcessShadowCoord(Tex2);
        s.x = CalculateShadowMappingIntegrate(sc,Tex1.z,2);
        if (s.x < 0.5) { discard; }
        a.x = Tex1.y / Tex1.x;
        a = CompleteFallOffRangeValue(Tex1.x,Range,a.x);
        k.x = dot(b.xyz,w.xyz);
        k.x = k.x * a.x;
        k.x = max(k.x,0.0);
        o = t * Color;
        o = o * k.xxxx;
        o = min(o,one);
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
    Blend True
    SrcBlend One
    DstBlend One
    AlphaTest True
    AlphaRef 0x0F
    AlphaFunc Greater
[END]
