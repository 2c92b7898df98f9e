// World objects under the daylight (LightDir), shadowed by one map (hard):
// output = Tex x Color x clamp(2 dot(bump, light vector), 0, 1), added (ONE/ONE).
[VERTEXFORMAT]
    XYZ NORMAL TEX0
[DEFINES]
    TEXTURE Tex;
    TEXTURE Bump;
    TEXTURE Shd;
    MATRIX WORLD;
    MATRIX VIEWPROJ;
    MATRIX REFLEC;
    VECTOR LightDir;
    PSVECTOR Color;
    VECTOR LIGHTPOS;
    VECTOR MULTI;
    CONST med=0.5,0.5,0.5,0.0;
    PSCONST one=1.0,1.0,1.0,1.0;
    PSCONST value_one=1.0,1.0,1.0,0.0;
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
        l = LightDir;
        l.w = 0.0;
        ln = normalize(l);
        w = RelativeToNormal(ln,n);
        w = w * 0.5;
        oDiffuse = w + med;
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
        b = samplehalf(1,Tex0.xy);
        w = HalfScaleNorm(Diffuse);
        k.x = dot(b.xyz,w.xyz);
        k.x = k.x * 2.0;
        sc = ProcessShadowCoord(Tex2);
        s.x = CalculateShadowMappingIntegrate(sc,Tex1.z,2);
        if (s.x < 0.5) { discard; }
        k.x = clamp(k.x,0.0,1.0);
        o = t * Color;
        o = o * k.xxxx;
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
    ZBufferWrite True
    AlphaTest True
    AlphaRef 0x0F
    AlphaFunc Greater
[END]
